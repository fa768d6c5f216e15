// vexa_jpeg: encodes BMP/PGM/PPM/TIFF images to JPEG and decodes JPEG images back.
#include "app/program.h"

int main(int argc, char** argv) { return vexa::app::runProgram(argc, argv); }

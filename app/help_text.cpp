/*
 * Prints the program's help: a title, the platform and architecture it was compiled for, the
 * hardware requirements, then the parameter list line by line.
 */
#include "app/help_text.h"

#include <cstdio>

namespace vexa::app {
namespace {

#if defined(_WIN32)
// Chosen at compile time from the target's predefined macros; any platform that is neither Windows
// nor Apple is reported as Linux.
constexpr const char* kPlatform = "Windows";
#elif defined(__APPLE__)
constexpr const char* kPlatform = "macOS";
#else
constexpr const char* kPlatform = "Linux";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// Only 64-bit x86 and 64-bit ARM are named; any other target prints "unknown".
constexpr const char* kArchitecture = "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kArchitecture = "arm64";
#else
constexpr const char* kArchitecture = "unknown";
#endif

// Each entry is printed as one line, so an empty string gives a blank line. An entry written as
// two adjacent literals is joined into one string and is still one line.
constexpr const char* kParameters[] = {
    "The vexa_jpeg demonstrates JPEG decoder and encoder functionality.",
    "",
    "Supported parameters",
    " -i <file> - input file in BMP/PGM/PPM/TIFF formats for encoding, JPG for decoding",
    " -maxWidth <unsigned int> - set maximum image width for multiple file processing.",
    " -maxHeight <unsigned int> - set maximum image height for multiple file processing.",
    " -maxPixels <count> - refuse to decode pictures of more pixels (decompression bombs). "
    "Default is 500000000.",
    " -scale <1/2|1/4|1/8> - decode a smaller picture straight from the coefficients.",
    " -minSize <W>x<H> - decode at the smallest scale whose picture is at least that large.",
    " -crop <W>x<H>+<X>+<Y> - decode this rectangle of the (scaled) picture as stored.",
    " -autorotate - turn the decoded picture upright by its EXIF orientation.",
    " -smooth / -nosmooth - interpolate or replicate the chroma of 4:2:2 and 4:2:0 files. "
    "Default is each decoder's own: vexa's replicates, libjpeg-turbo's interpolates.",
    " -o <file> - output file name or mask in JPG format for encoding, BMP/PGM/PPM/TIFF for "
    "decoding.",
    " -q <quality> - quality setting according to JPEG standard. Default is 75.",
    " -s <subsampling> - subsampling 444, 422 or 420 for color images. Default is 444.",
    " -noExif - generate jpeg started by APP0 marker (JFIF). Default format for jpeg is EXIF "
    "(started by APP1 marker).",
    " -thread <value> - number of threads to overlap CPU and GPU processing. Default value is 1.",
    " -repeat <value> - how many times to repeat encoding for one image.",
    " -d <device ID> - GPU device ID. Default is 0.",
    " -info - time / performance output is on. Default is off.",
    " -log <file> - enable log file.",
    "",
    "Performance Note: Application measures time of GPU kernels only. This time does not include "
    "neither times between kernels, nor transfer times.",
    "",
    "",
    "",
    "Command line for vexa_jpeg:",
    "vexa_jpeg -i <input image> -o <output image> -s <subsampling> -q <quality> ",
    "    -repeat <value>  -d <device ID> -info -log <file",
    "",
    "Example of command line for JPEG encoding:",
    "vexa_jpeg -i test.bmp -o final.jpg -s 444 -q 75 -d 0 -info",
    "",
    "Example of command line for JPEG decoding:",
    "vexa_jpeg -i test.jpg -o final.bmp -d 0 -info",
    "",
    "Example of command line for Multithreaded JPEG encoding:",
    "vexa_jpeg -i test.bmp -o final.jpg -s 444 -q 75 -d 0 -info",
    "",
    "Example of command line for Multithreaded JPEG decoding:",
    "vexa_jpeg -i test.jpg -o final.bmp -d 0 -info",
    "",
};

}  // namespace

void printHelp() {
  std::printf("JPEG encoder and decoder (vexa GPU JPEG codec)\n");
  std::printf("Compiled for %s [%s]\n", kPlatform, kArchitecture);
  std::printf(
      "Hardware Requirements\n"
      " - NVIDIA GeForce / Quadro / Tesla GPU with Compute Capability >= 5.0, NVIDIA drivers "
      "528.02 or later.\n"
      "   Drivers: https://www.nvidia.com/Download/index.aspx\n");
  // The loop iterates the array itself, so lines added to kParameters need no separate count.
  for (const char* line : kParameters) std::printf("%s\n", line);
}

}  // namespace vexa::app

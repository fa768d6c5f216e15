/*
 * Turns the command line into option records. The base parse checks for help, reads the input and
 * output paths and the sizes, and replaces out-of-range counts and depths with defaults. Each
 * derived Parse runs the base parse first, then reads its own flags from a new CommandLine over
 * the same arguments. A false result means a required option is missing or a value is unusable.
 */
#include "app/options.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"
#include "app/file_names.h"

namespace vexa::app {
namespace {

// Counts below 2, including 0 and anything that is not a positive number, mean one.
uint32_t atLeastOne(int value) { return value < 2 ? 1u : static_cast<uint32_t>(value); }

// Negative sizes become 0, which the folder check below treats as not set.
uint32_t nonNegative(int value) { return value < 0 ? 0u : static_cast<uint32_t>(value); }

}  // namespace

bool BaseOptions::Parse(int argc, char** argv) { return parseBase(CommandLine(argc, argv)); }

bool BaseOptions::parseBase(const CommandLine& line) {
  // A count() of 1 is treated as a request for help and succeeds without reading any other option.
  if (line.flag("help") || line.count() == 1) {
    Help = true;
    return true;
  }
  MultiProcess = line.flag("multiprocess");
  Async = line.flag("async");

  if (!IgnoreInput) {
    InputPath = line.string("i");
    // -if names the input just as -i does, and its presence also marks the input as a folder
    // further down.
    if (InputPath == nullptr) InputPath = line.string("if");
    if (InputPath == nullptr) {
      std::fprintf(stderr, "Input path parameter is not found\n");
      return false;
    }
  }
  if (!IgnoreOutput) {
    OutputPath = line.string("o");
    if (OutputPath == nullptr) {
      std::fprintf(stderr, "Output file parameter is not found\n");
      return false;
    }
    // Decided by the output name's extension: out.bmp gives true, out.ppm gives false.
    ConvertToBGR = hasExtensionIn(OutputPath, {".bmp", ".jpg"});
  }
  IsFolder = line.flag("if");

  MaxWidth = nonNegative(line.integer("maxWidth"));
  MaxHeight = nonNegative(line.integer("maxHeight"));
  Width = nonNegative(line.integer("w"));
  Height = nonNegative(line.integer("h"));
  // -w and -h raise the maxima, so -w 1920 with -maxWidth 1000 leaves MaxWidth at 1920.
  if (Width > MaxWidth) MaxWidth = Width;
  if (Height > MaxHeight) MaxHeight = Height;
  // Folder input needs both maxima unless IgnoreMaxDimensions is set; either one may come from -w
  // or -h.
  if (IsFolder && !IgnoreMaxDimensions && (MaxWidth == 0 || MaxHeight == 0)) {
    std::fprintf(stderr, "maxWidth or maxHeight option was not set\n");
    return false;
  }

  RepeatCount = line.integer("repeat", 1);
  if (RepeatCount <= 0) RepeatCount = 1;
  NumberOfThreads = atLeastOne(line.integer("thread", 1));
  NumberOfReaderThreads = atLeastOne(line.integer("threadR", 1));
  NumberOfWriterThreads = atLeastOne(line.integer("threadW", 1));

  const int bits = line.integer("bits");
  const bool knownDepth =
      bits == 8 || bits == 10 || bits == 12 || bits == 14 || bits == 16 || bits == 32;
  BitsPerChannel = knownDepth ? static_cast<uint32_t>(bits) : 8;

  Lut = line.string("lut");
  DeviceId = static_cast<uint32_t>(line.integer("d"));  // a negative id is reported as not found
  ExclusiveMode = line.flag("exclusive");
  Info = line.flag("info");
  BriefInfo = line.flag("binfo");
  LogFile = line.string("log");
  Discard = line.flag("discard");

  const int batch = line.integer("b", 1);
  // The notice appears only when -b is present and reads as 0; any batch of 0 or less becomes 1,
  // with or without the notice.
  if (batch == 0 && line.flag("b")) {
    std::printf("The specified batch size is invalid. Setting it to default.\n");
  }
  BatchSize = batch <= 0 ? 1u : static_cast<uint32_t>(batch);
  const int queue = line.integer("queue", 16);
  QueueSize = queue <= 0 ? 16u : static_cast<uint32_t>(queue);
  UseCpu = line.flag("cpu");
  return true;
}

bool JpegEncoderSampleOptions::Parse(int argc, char** argv) {
  if (!BaseOptions::Parse(argc, argv)) return false;
  const CommandLine line(argc, argv);
  Quality = line.integer("q");
  if (Quality < 1 || Quality > 100) Quality = 75;
  RestartInterval = line.integer("r");
  // Only 0 is replaced; a negative interval is kept as given.
  if (RestartInterval == 0) RestartInterval = 16;
  QuantTableFileName = line.string("quantTable");
  switch (line.integer("s")) {
    case 420: SamplingFmt = VEXA_JPEG_420; break;
    case 422: SamplingFmt = VEXA_JPEG_422; break;
    case 444:
    // 0 gives 4:4:4 like 444 does, but without the warning that other values print.
    case 0: SamplingFmt = VEXA_JPEG_444; break;
    default:
      std::fprintf(stderr, "Bad subsampling format, set to default...\n");
      SamplingFmt = VEXA_JPEG_444;
  }
  GrayAsRGB = line.flag("grayasrgb");
  BayerCompression = line.flag("bc");
  // This Async is the derived class's own field and hides BaseOptions::Async; both are set from
  // the same flag.
  Async = line.flag("async");
  NoExif = line.flag("noExif");
  return true;
}

bool JpegDecoderSampleOptions::Parse(int argc, char** argv) {
  if (!BaseOptions::Parse(argc, argv)) return false;
  const CommandLine line(argc, argv);
  BayerCompression = line.flag("bc");
  if (const char* text = line.string("maxPixels")) {
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // The isdigit test on the first character refuses a sign or leading space that strtoull would
    // accept, and *end refuses trailing text, so "-5" and "12ab" both fail.
    if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || value == 0) {
      std::fprintf(stderr, "-maxPixels needs a positive number of pixels\n");
      return false;
    }
    MaxPixels = value;
  }
  return parseDecodeOptions(line, &Decode);
}

}  // namespace vexa::app

#include "app/program.h"

#include <cstdio>
#include <new>
#include <optional>

#include "app/batch_decode.h"
#include "app/batch_encode.h"
#include "app/decode_flow.h"
#include "app/device_selection.h"
#include "app/encode_flow.h"
#include "app/file_names.h"
#include "app/help_text.h"
#include "app/options.h"
#include "app/status_messages.h"

namespace vexa::app {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;

void printBadInput() {
  std::fprintf(stderr,
               "Input file has inappropriate format.\nFor encoding input file should be in bmp, "
               "pgm, ppm, tiff. For decoding input file should be in jpg.\n");
}

void printBadOutput() {
  std::fprintf(stderr,
               "Output file has inappropriate format.\nFor encoding input file should be in jpg. "
               "For decoding output file should be in bmp, pgm, ppm, tiff.\n");
}

// The exit status of a flow that ended with `status`, after its message.
int exitStatusOf(vexaStatus_t status) { return reportStatus(status) ? kSuccess : kFailure; }

// A flow's status, and the files of a mask it named and skipped: either fails the run.
int exitStatusOf(const BatchResult& result) {
  const int exitStatus = exitStatusOf(result.status);
  return result.failedFiles > 0 ? kFailure : exitStatus;
}

int encode(int argc, char** argv) {
  JpegEncoderSampleOptions options;
  options.Parse(argc, argv);
  BatchResult result;
  try {
    if (options.NumberOfThreads > 1) {
      result = runBatchEncode(options);
    } else {
      result.status = runEncodeFlow(options, &result.failedFiles);
    }
  } catch (const std::bad_alloc&) {
    // Page-locked buffers for the largest image did not fit in memory.
    result.status = VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  return exitStatusOf(result);
}

int decode(int argc, char** argv) {
  JpegDecoderSampleOptions options;
  if (!options.Parse(argc, argv)) return kFailure;
  BatchResult result;
  try {
    if (options.NumberOfThreads > 1) {
      result = runBatchDecode(options);
    } else {
      const DecodeResult flow = runDecodeFlow(options);
      result = {flow.status, flow.failedFiles};
    }
  } catch (const std::bad_alloc&) {
    result.status = VEXA_INSUFFICIENT_HOST_MEMORY;
  }
  // The files of a mask that failed have been named with their reasons already.
  return exitStatusOf(result);
}

using Flow = int (*)(int argc, char** argv);

// Runs `flow` when both names fit its direction and prints the message of a name that does not;
// nothing when neither fits.
std::optional<int> tryDirection(Direction direction, Flow flow, int argc, char** argv) {
  switch (direction) {
    case Direction::kAcceptable: return flow(argc, argv);
    case Direction::kBadInput: printBadInput(); return kFailure;
    case Direction::kBadOutput: printBadOutput(); return kFailure;
    case Direction::kNeither: break;
  }
  return std::nullopt;
}

// Decides the direction from the file names, encoding first, and runs its flow.
int dispatch(const BaseOptions& options, int argc, char** argv) {
  const char* input = options.InputPath;
  const char* output = options.OutputPath;
  if (auto status =
          tryDirection(checkDirection(input, kUncompressedExtensions, output, kJpegExtensions),
                       encode, argc, argv)) {
    return *status;
  }
  if (auto status =
          tryDirection(checkDirection(input, kJpegExtensions, output, kUncompressedExtensions),
                       decode, argc, argv)) {
    return *status;
  }
  std::fprintf(stderr,
               "Input and output file has inappropriate format.\nInput and output files should be "
               "ppm, bmp, ppm, jpg, tiff\n");
  return kFailure;
}

}  // namespace

int runProgram(int argc, char** argv) {
  BaseOptions options;
  const bool parsed = options.Parse(argc, argv);
  if (!parsed || options.Help) {
    printHelp();
    return parsed ? kSuccess : kFailure;
  }
  if (options.UseCpu) vexaSelectBackend(VEXA_BACKEND_HOST);
  if (!reportStatus(SelectDevice(static_cast<int>(options.DeviceId)))) return kFailure;

  if (options.LogFile != nullptr) {
    if (vexaTraceCreate(options.LogFile) != VEXA_OK) {
      std::fprintf(stderr, "%s: cannot create the log file\n", options.LogFile);
      return kFailure;
    }
    vexaTraceSetMode(1);
  }
  const int exitStatus = dispatch(options, argc, argv);
  if (options.LogFile != nullptr) vexaTraceClose();
  return exitStatus;
}

}  // namespace vexa::app

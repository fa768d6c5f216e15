// The program's option records: the base options every run parses, and the encoder's and the
// decoder's additions.
#pragma once

#include <cstdint>

#include "app/decode_options.h"
#include "vexa/vexa.h"

namespace vexa::app {

class CommandLine;

class BaseOptions {
 public:
  virtual ~BaseOptions() = default;
  // True when the command line is usable; the caller prints the help text when it is not, or when
  // Help is set.
  virtual bool Parse(int argc, char** argv);

  char* InputPath = nullptr;
  char* OutputPath = nullptr;
  bool IsFolder = false;
  bool Async = false;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BitsPerChannel = 0;
  char* Lut = nullptr;
  bool Info = false;
  bool BriefInfo = false;
  bool Help = false;
  bool ConvertToBGR = false;
  bool ExclusiveMode = false;
  uint32_t DeviceId = 0;
  uint32_t MaxWidth = 0;
  uint32_t MaxHeight = 0;
  vexaSurfaceFormat_t SurfaceFmt = VEXA_I8;
  int32_t RepeatCount = 0;
  uint32_t NumberOfThreads = 1;
  uint32_t NumberOfReaderThreads = 1;
  uint32_t NumberOfWriterThreads = 1;
  bool MultiProcess = false;
  char* LogFile = nullptr;
  bool IgnoreInput = false;
  bool IgnoreOutput = false;
  bool IgnoreMaxDimensions = false;
  bool Discard = false;
  uint32_t BatchSize = 1;
  uint32_t QueueSize = 16;
  bool UseCpu = false;

 private:
  bool parseBase(const CommandLine& line);
};

class JpegEncoderSampleOptions : public BaseOptions {
 public:
  bool Parse(int argc, char** argv) override;

  int32_t Quality = 75;
  int32_t RestartInterval = 16;
  vexaJpegFormat_t SamplingFmt = VEXA_JPEG_444;
  bool GrayAsRGB = false;
  bool BayerCompression = false;
  bool Async = false;
  char* QuantTableFileName = nullptr;
  bool NoExif = false;
};

class JpegDecoderSampleOptions : public BaseOptions {
 public:
  bool Parse(int argc, char** argv) override;

  bool BayerCompression = false;
  // Pictures of more pixels are refused before memory is committed for them.
  uint64_t MaxPixels = VEXA_DEFAULT_MAX_PIXELS;
  DecodeOptions Decode;
};

}  // namespace vexa::app

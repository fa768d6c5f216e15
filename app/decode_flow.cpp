#include "app/decode_flow.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "app/bayer_unfold.h"
#include "app/cpu_decode_context.h"
#include "app/decode_context.h"
#include "app/decode_report.h"
#include "app/file_listing.h"
#include "app/host_decode_context.h"
#include "app/image_files/image_io.h"
#include "app/memory/allocators.h"
#include "app/memory/host_timer.h"
#include "app/memory/image.h"
#include "app/status_messages.h"
#include "core/surface_format.h"
#include "korvex_jpeg/file/file_info.h"
#include "korvex_jpeg/file/file_route.h"

namespace vexa::app {
namespace {

// Why one file was not decoded and written.
struct FileFailure {
  vexaStatus_t status = VEXA_OK;
  // Set when the flow itself refused the file; otherwise the status's message says it.
  std::string reason;
  // The components could not be created: no later file can be decoded either.
  bool fatal = false;

  explicit operator bool() const { return status != VEXA_OK; }
};

FileFailure failedWith(vexaStatus_t status, std::string reason = {}) {
  return {status, std::move(reason)};
}

class DecodeFlow {
 public:
  explicit DecodeFlow(JpegDecoderSampleOptions& options)
      : options_(options), report_(options.Info) {}
  ~DecodeFlow() {
    if (fileDecoder_ != nullptr) vexaJpegFileDecoderDestroy(fileDecoder_);
  }
  DecodeFlow(const DecodeFlow&) = delete;
  DecodeFlow& operator=(const DecodeFlow&) = delete;

  FileFailure decodeFile(const std::string& input, std::string output);
  void printSummary() const { report_.printSummary(); }
  size_t warnedFiles() const { return warnedFiles_; }

 private:
  void announceMemory(uint64_t bytes) {
    std::printf("Requested GPU memory space: %.2f MB\n\n", double(bytes) / (1 << 20));
  }
  FileFailure decodeLoaded(const std::string& input, double loadMs, std::string output);
  FileFailure readFile(const std::string& path);
  FileFailure pixelLimitFailure(uint32_t width, uint32_t height) const {
    const FileRefusal refusal = checkPixelLimit(width, height, options_.MaxPixels);
    if (refusal.status == VEXA_OK) return {};
    return failedWith(refusal.status, refusal.reason + " (raise it with -maxPixels)");
  }
  // The context in `slot`, created at its first use for images up to the maximum size; the
  // first GPU or CPU decoder's format becomes the flow's surface format.
  template <class Context>
  FileFailure contextIn(std::unique_ptr<Context>& slot, vexaSurfaceFormat_t format,
                        bool namesSurfaceFormat, Context** context) {
    if (slot == nullptr) {
      const bool first = !grey_ && !colour_ && !grey12_ && !colour12_;
      auto created = std::make_unique<Context>();
      uint64_t gpuBytes = 0;
      const vexaStatus_t status =
          created->create(format, options_.MaxWidth, options_.MaxHeight, &gpuBytes);
      if (status != VEXA_OK) return {status, "", true};
      announceMemory(gpuBytes);
      if (namesSurfaceFormat && first) options_.SurfaceFmt = format;
      slot = std::move(created);
    }
    *context = slot.get();
    return {};
  }
  FileFailure decodeOnCpu(const std::string& input, const vexaJfifInfo_t& header,
                          std::string output);
  // `knownDamage`: found before, and the warning when libjpeg-turbo finds none itself;
  // `announced`: the file's lines were printed already.
  FileFailure decodeWithTurbo(const std::string& input, const TurboJpegFrame& frame, double loadMs,
                              std::string output, const std::string& knownDamage, bool announced);
  // A scaled, cropped, turned or otherwise upsampled picture, from the library's file decoder.
  FileFailure decodeWithOptions(const std::string& input, double loadMs, std::string output);
  FileFailure write(const std::string& input, HostView image, vexaSurfaceFormat_t format,
                    std::string output, bool announce);
  // The flow's end for a file whose writing ended with `status`.
  FileFailure saved(vexaStatus_t status, std::string output, bool announce);
  // A picture delivered from damaged data is named on standard error, whatever it looks like.
  void warn(const std::string& input, const std::string& damage) {
    std::fprintf(stderr, "%s: warning: %s\n", input.c_str(), damage.c_str());
    ++warnedFiles_;
  }

  JpegDecoderSampleOptions& options_;
  DecodeReport report_;
  // One buffer for the file being decoded, grown to the largest file so far.
  OwnedBuffer<VexaAllocator> file_;
  uint64_t fileCapacity_ = 0;
  uint64_t fileSize_ = 0;
  // Grey files decode to VEXA_I8 and colour files to VEXA_RGB8; each is created at first need.
  std::unique_ptr<DecodeContext> grey_;
  std::unique_ptr<DecodeContext> colour_;
  // 12-bit grey files decode to VEXA_I12 and colour files to VEXA_RGB12, on the CPU.
  std::unique_ptr<CpuDecodeContext> grey12_;
  std::unique_ptr<CpuDecodeContext> colour12_;
  // 8-bit files the GPU decoder refuses, decoded by libjpeg-turbo.
  std::unique_ptr<HostDecodeContext> hostGrey_;
  std::unique_ptr<HostDecodeContext> hostColour_;
  std::vector<uint8_t> unfolded_;
  // The file decoder and the picture of decodes with options, created at first need; the picture
  // grown to the largest so far.
  vexaJpegFileDecoderHandle_t fileDecoder_ = nullptr;
  std::unique_ptr<uint8_t[]> optionsImage_;
  uint64_t optionsImageBytes_ = 0;
  size_t warnedFiles_ = 0;
  // The file being decoded.
  uint8_t* data_ = nullptr;
};

FileFailure DecodeFlow::readFile(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return failedWith(VEXA_IO_ERROR, "file not found or not readable");
  std::unique_ptr<std::FILE, decltype(&std::fclose)> closer(file, &std::fclose);
  struct stat info {};
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
    return failedWith(VEXA_IO_ERROR, "not a regular file");
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  // The record counts the entropy-coded bytes in 32 bits.
  if (size > std::numeric_limits<uint32_t>::max()) {
    return failedWith(VEXA_UNSUPPORTED_FORMAT, "files of 4 GiB or more are not supported");
  }
  if (size > fileCapacity_) {
    try {
      file_.allocate(size);
    } catch (const std::bad_alloc&) {
      return failedWith(VEXA_INSUFFICIENT_HOST_MEMORY, "no memory for the file");
    }
    fileCapacity_ = size;
  }
  // A decompression bomb is refused from its first bytes: its size is in the frame header, and
  // the rest of the file need not be read (nor the memory under it touched).
  const uint64_t head = std::min<uint64_t>(size, 64 * 1024);
  if (head > 0 && std::fread(file_.get(), 1, head, file) != head) {
    return failedWith(VEXA_IO_ERROR, "read error");
  }
  vexaJpegFileInfo_t frame{};
  if (readFileInfo(file_.get(), head, &frame) == VEXA_OK) {
    FileFailure bomb = pixelLimitFailure(frame.width, frame.height);
    if (bomb) return bomb;
  }
  if (size > head && std::fread(file_.get() + head, 1, size - head, file) != size - head) {
    return failedWith(VEXA_IO_ERROR, "read error");
  }
  fileSize_ = size;
  data_ = file_.get();
  return {};
}

FileFailure DecodeFlow::decodeWithTurbo(const std::string& input, const TurboJpegFrame& frame,
                                        double loadMs, std::string output,
                                        const std::string& knownDamage, bool announced) {
  if (options_.MaxWidth == 0) options_.MaxWidth = frame.width;
  if (options_.MaxHeight == 0) options_.MaxHeight = frame.height;
  HostDecodeContext* context = nullptr;
  const vexaSurfaceFormat_t format = frame.components == 1 ? VEXA_I8 : VEXA_RGB8;
  FileFailure failure =
      contextIn(format == VEXA_I8 ? hostGrey_ : hostColour_, format, false, &context);
  if (failure) return failure;

  if (!announced) {
    std::printf("Input image: %s\nInput image size: %dx%d pixels\n", input.c_str(), frame.width,
                frame.height);
    std::printf("Input sampling format: %s\n", frame.sampling.c_str());
    std::printf("Input restart interval: %d\n", frame.restartInterval);
  }
  std::printf("Decoded on the CPU: %s\n\n", frame.reason.c_str());
  if (frame.width > options_.MaxWidth || frame.height > options_.MaxHeight) {
    return failedWith(VEXA_INVALID_SIZE, "Unsupported image size");
  }
  for (int repeat = 0; repeat < options_.RepeatCount; ++repeat) {
    DecodeTimes times{};
    std::string message;
    const vexaStatus_t status =
        context->decode(data_, fileSize_, frame, options_.ConvertToBGR, &times, &message);
    if (status != VEXA_OK) return failedWith(status, message);
    report_.add(loadMs, times.decodeMs, times.exportMs);
    if (message.empty()) message = knownDamage;
    if (repeat == 0 && !message.empty()) warn(input, message);
  }
  if (options_.Discard) return {};
  return write(input, HostView{context->pixels(), frame.width, frame.height, context->pitch()},
               context->format(), std::move(output), options_.RepeatCount == 1);
}

// libjpeg parses the file again and decodes it whole; a repeat count does not apply.
FileFailure DecodeFlow::decodeOnCpu(const std::string& input, const vexaJfifInfo_t& header,
                                    std::string output) {
  CpuDecodeContext* context = nullptr;
  const bool grey = header.jpegFmt == VEXA_JPEG_GRAYSCALE;
  FileFailure failure =
      contextIn(grey ? grey12_ : colour12_, grey ? VEXA_I12 : VEXA_RGB12, true, &context);
  if (failure) return failure;
  if (header.width > options_.MaxWidth || header.height > options_.MaxHeight) {
    return failedWith(VEXA_INVALID_SIZE, "Unsupported image size");
  }
  vexaJfifInfo_t record{};
  DecodeTimes times{};
  const vexaStatus_t status = context->decode(data_, fileSize_, record, &times);
  if (status != VEXA_OK) return failedWith(status, context->message());
  report_.addCpu(times.decodeMs, times.exportMs);
  const std::string damage = context->warning();
  if (!damage.empty()) warn(input, damage);
  if (options_.Discard) return {};
  return write(input, HostView{context->pixels(), record.width, record.height, context->pitch()},
               context->format(), std::move(output), true);
}

FileFailure DecodeFlow::decodeFile(const std::string& input, std::string output) {
  HostTimer loadTimer;
  loadTimer.start();
  FileFailure failure = readFile(input);
  if (failure) return failure;
  return decodeLoaded(input, loadTimer.elapsedSeconds() * 1000, std::move(output));
}

FileFailure DecodeFlow::decodeLoaded(const std::string& input, double loadMs, std::string output) {
  FileRoute route;
  const FileRefusal refusal = routeFile(data_, fileSize_, &route);
  // Under the file's name: with a mask, other files' lines come in between.
  if (!refusal.parserRefusal.empty()) {
    std::fprintf(stderr, "%s: %s\n", input.c_str(), refusal.parserRefusal.c_str());
  }
  if (refusal.status != VEXA_OK) return failedWith(refusal.status, refusal.reason);
  FileFailure bomb = pixelLimitFailure(route.width, route.height);
  if (bomb) return bomb;
  if (options_.Decode.any()) return decodeWithOptions(input, loadMs, std::move(output));
  if (route.kind == FileRouteKind::kTurbo) {
    return decodeWithTurbo(input, route.frame, loadMs, std::move(output), route.damage, false);
  }
  const vexaJfifInfo_t& record = route.record;
  if (options_.MaxWidth == 0) options_.MaxWidth = record.width;
  if (options_.MaxHeight == 0) options_.MaxHeight = record.height;
  if (route.kind == FileRouteKind::kTwelveBit) {
    return decodeOnCpu(input, record, std::move(output));
  }
  DecodeContext* context = nullptr;
  const bool grey = record.jpegFmt == VEXA_JPEG_GRAYSCALE;
  const FileFailure failure =
      contextIn(grey ? grey_ : colour_, grey ? VEXA_I8 : VEXA_RGB8, true, &context);
  if (failure) return failure;

  std::printf("Input image: %s\nInput image size: %dx%d pixels\n", input.c_str(), record.width,
              record.height);
  std::printf("Input sampling format: %s\n", jpegFormatName(record.jpegFmt));
  std::printf("Input restart interval: %d\n\n", record.restartInterval);
  if (record.width > options_.MaxWidth || record.height > options_.MaxHeight) {
    return failedWith(VEXA_INVALID_SIZE, "Unsupported image size");
  }

  // Where the CPU decodes, a PGM or PPM output takes the rows straight into its pages.
  std::unique_ptr<MappedPnmFile> mapped;
  if (!options_.Discard && !options_.BayerCompression && context->storesAnywhere()) {
    mapped = mapImageFile(output, context->format(), record.width, record.height);
  }
  for (int repeat = 0; repeat < options_.RepeatCount; ++repeat) {
    // The decoder may replace the stream it is given; every repetition starts from the file.
    vexaJfifInfo_t working = record;
    working.bytestream = data_ + record.headerSize;
    working.bytestreamSize = static_cast<uint32_t>(fileSize_ - record.headerSize);
    DecodeTimes times{};
    const vexaStatus_t status = mapped
                                    ? context->decodeInto(working, options_.ConvertToBGR,
                                                          mapped->pixels(), mapped->pitch(), &times)
                                    : context->decode(working, options_.ConvertToBGR, &times);
    // Damage the decoder stops at or gets past: libjpeg-turbo's recovery is what users know.
    const bool corrupt = status == VEXA_BITSTREAM_CORRUPT || status == VEXA_INVALID_TABLE;
    const std::string damage = corrupt ? "corrupt entropy-coded data" : context->warning();
    if (!damage.empty()) {
      TurboJpegFrame frame = turboFrameOf(route);
      frame.reason = "damaged data";
      return decodeWithTurbo(input, frame, loadMs, std::move(output), damage, true);
    }
    if (status != VEXA_OK) return failedWith(status);
    report_.add(loadMs, times.decodeMs, times.exportMs);
  }
  if (options_.Discard) return {};
  if (mapped) {
    const vexaStatus_t status = commitImageFile(output, *mapped);
    return saved(status, std::move(output), options_.RepeatCount == 1);
  }
  return write(input, HostView{context->pixels(), record.width, record.height, context->pitch()},
               context->format(), std::move(output), options_.RepeatCount == 1);
}

FileFailure DecodeFlow::decodeWithOptions(const std::string& input, double loadMs,
                                          std::string output) {
  vexaJpegFileInfo_t info{};
  vexaStatus_t status = vexaJpegFileGetInfo(data_, fileSize_, &info);
  if (status != VEXA_OK) return failedWith(status);
  const vexaSurfaceFormat_t format = nativeOutputFormat(info);
  const vexaJpegFileDecodeParameters_t parameters = options_.Decode.parameters(
      format, options_.ConvertToBGR && format == VEXA_RGB8, options_.MaxPixels);
  uint32_t width = 0, height = 0;
  if (vexaJpegFileOutputSize(&info, &parameters, &width, &height) != VEXA_OK) {
    // Only a crop can leave the picture: name it and the scaled picture it leaves.
    vexaJpegFileDecodeParameters_t whole = parameters;
    whole.regionWidth = whole.regionHeight = 0;
    whole.applyOrientation = false;
    vexaJpegFileOutputSize(&info, &whole, &width, &height);
    const DecodeOptions& crop = options_.Decode;
    char reason[160];
    std::snprintf(reason, sizeof reason, "the crop %ux%u+%u+%u leaves the %ux%u picture",
                  crop.cropWidth, crop.cropHeight, crop.cropX, crop.cropY, width, height);
    return failedWith(VEXA_INVALID_VALUE, reason);
  }
  if (fileDecoder_ == nullptr) {
    status = vexaJpegFileDecoderCreate(&fileDecoder_, 0, 0);
    if (status != VEXA_OK) return {status, "", true};
  }
  std::printf("Input image: %s\nInput image size: %dx%d pixels\n", input.c_str(), info.width,
              info.height);
  std::printf("Output image size: %ux%u pixels\n\n", width, height);
  const uint32_t pitch = static_cast<uint32_t>(surfacePitch(format, width));
  const SurfaceFormatInfo sample = surfaceFormatInfo(format);
  const uint64_t rowBytes = uint64_t{width} * sample.channels * sample.bytesPerChannel;
  if (uint64_t{pitch} * height > optionsImageBytes_) {
    // Not zeroed: the decode writes every pixel, and zeroing first wrote the picture twice.
    optionsImage_.reset(new uint8_t[uint64_t{pitch} * height]);
    optionsImageBytes_ = uint64_t{pitch} * height;
  }
  // The writers may store whole padded rows.
  for (uint32_t y = 0; y < height && pitch > rowBytes; ++y) {
    std::fill_n(optionsImage_.get() + uint64_t{y} * pitch + rowBytes, pitch - rowBytes, 0);
  }
  for (int repeat = 0; repeat < options_.RepeatCount; ++repeat) {
    HostTimer timer;
    timer.start();
    status =
        vexaJpegFileDecode(fileDecoder_, data_, fileSize_, &parameters, optionsImage_.get(), pitch);
    if (status != VEXA_OK) {
      const char* why = "";
      vexaJpegFileDecoderGetMessage(fileDecoder_, &why);
      return failedWith(status, why);
    }
    report_.add(loadMs, timer.elapsedSeconds() * 1000, 0);
    const char* damage = "";
    vexaJpegFileDecoderGetWarning(fileDecoder_, &damage);
    if (repeat == 0 && *damage != '\0') warn(input, damage);
  }
  if (options_.Discard) return {};
  return write(input, HostView{optionsImage_.get(), width, height, pitch}, format,
               std::move(output), options_.RepeatCount == 1);
}

FileFailure DecodeFlow::write(const std::string& input, HostView image, vexaSurfaceFormat_t format,
                              std::string output, bool announce) {
  if (options_.BayerCompression) {
    if (image.width < 2) {
      std::fprintf(stderr, "%s: Bayer unfolding needs an image at least 2 pixels wide\n",
                   input.c_str());
    } else {
      image = unfoldBayerRows(image, format, unfolded_);
    }
  }
  const vexaStatus_t status =
      WriteImage(output, image.pixels, format, 0, image.height, image.width, image.pitch);
  return saved(status, std::move(output), announce);
}

FileFailure DecodeFlow::saved(vexaStatus_t status, std::string output, bool announce) {
  if (status != VEXA_OK) return failedWith(status, "could not write " + output);
  if (announce) std::printf("Output image: %s\n\n", output.c_str());
  return {};
}

}  // namespace

DecodeResult runDecodeFlow(JpegDecoderSampleOptions& options) {
  std::vector<std::string> inputs;
  if (options.IsFolder) {
    inputs = listInputFiles(options.InputPath);
    if (inputs.empty()) {
      std::fprintf(stderr, "No input files found\n");
      return {VEXA_IO_ERROR};
    }
  } else {
    inputs.emplace_back(options.InputPath);
  }

  DecodeFlow flow(options);
  DecodeResult result;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const char* input = inputs[i].c_str();
    const FileFailure failure = flow.decodeFile(
        inputs[i], options.IsFolder ? outputNameFor(options.OutputPath, i) : options.OutputPath);
    if (!failure) continue;
    if (!failure.reason.empty()) std::fprintf(stderr, "%s: %s\n", input, failure.reason.c_str());
    if (!options.IsFolder || failure.fatal) {
      result.status = failure.status;
      return result;
    }
    if (failure.reason.empty())
      std::fprintf(stderr, "%s: %s", input, statusMessage(failure.status));
    ++result.failedFiles;
  }
  flow.printSummary();
  if (options.IsFolder && flow.warnedFiles() > 0) {
    std::fprintf(stderr, "%zu of %zu files decoded with warnings\n", flow.warnedFiles(),
                 inputs.size());
  }
  if (result.failedFiles > 0) {
    std::fprintf(stderr, "%zu of %zu files failed\n", result.failedFiles, inputs.size());
  }
  return result;
}

}  // namespace vexa::app

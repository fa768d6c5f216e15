/*
 * Reads a single-image TIFF into a RawImage, or probes its size and sample layout without reading
 * pixels. ReadTiff opens the file with libtiff's console messages off and gathers the shape. It
 * asks meaningOf how the samples are to be taken, then reads strips or tiles through readSamples;
 * each decoded row goes through copySamples, which unpacks samples narrower than a byte and
 * interleaves separate planes. Grey samples are then inverted or stretched in place, while palette
 * images go through readPalette into 8-bit RGB. Every libtiff call goes through libtiff(), which
 * relies on openQuietly having found the library loaded.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "app/image_files/tiff.h"
#include "app/image_files/tiff_library.h"

namespace vexa::app {
namespace {

// Every call below is made once the library is loaded (openQuietly).
const TiffLibrary& libtiff() { return *tiffLibrary(); }

// Closes the handle through the loaded library, so a Tiff releases it on every return path.
struct TiffCloser {
  void operator()(TIFF* tiff) const { libtiff().close(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Returns buffers to libtiff's own free, matching the allocate they came from.
struct TiffBufferFree {
  void operator()(void* buffer) const { libtiff().free(buffer); }
};
using TiffBuffer = std::unique_ptr<uint8_t, TiffBufferFree>;

// Our readers report failures themselves; libtiff's own console messages would only add noise.
Tiff openQuietly(const char* path) {
  // Checked first because libtiff() dereferences the pointer, so no other call may run until the
  // library is known to be loaded.
  if (tiffLibrary() == nullptr) return nullptr;
  // Null handlers switch libtiff's warning and error messages off.
  libtiff().setWarningHandler(nullptr);
  libtiff().setErrorHandler(nullptr);
  // Wraps whatever TIFFOpen returns, so a file it cannot open gives an empty Tiff.
  return Tiff(libtiff().open(path, "r"));
}

// The file's layout as ReadTiff gathers it: bits per sample, samples per pixel, and whether each
// kind of sample is stored as its own plane.
struct Shape {
  uint32_t width;
  uint32_t height;
  uint32_t samples;
  uint32_t bits;
  bool separatePlanes;
};

// Sample `index` of a row of packed samples of `bits` each, most significant bit first.
uint32_t sampleAt(const uint8_t* row, uint64_t index, uint32_t bits) {
  // 8- and 16-bit samples are read directly, the 16-bit ones as two bytes in host order.
  if (bits == 8) return row[index];
  if (bits == 16) {
    uint16_t value;
    std::memcpy(&value, row + 2 * index, 2);
    return value;
  }
  uint32_t value = 0;
  // Other depths are gathered bit by bit. With bits = 4 and index 3, the sample starts at bit 12,
  // which is the low nibble of row[1].
  uint64_t bit = index * bits;
  for (uint32_t i = 0; i < bits; ++i, ++bit) {
    value = value << 1 | ((row[bit >> 3] >> (7 - (bit & 7))) & 1u);
  }
  return value;
}

// Copies `count` samples of one decoded row (or tile row) into an image row. `stride` is 1 for
// interleaved data, or the sample count when one plane of separate planes is copied.
void copySamples(const uint8_t* source, uint32_t count, const Shape& shape, uint8_t* target,
                 uint32_t firstSample, uint32_t stride) {
  const uint32_t sampleBytes = bytesPerSample(shape.bits);
  // Interleaved 8- or 16-bit samples already have the target's layout, so the whole run is one
  // memcpy.
  if (stride == 1 && (shape.bits == 8 || shape.bits == 16)) {
    std::memcpy(target + uint64_t{firstSample} * sampleBytes, source,
                uint64_t{count} * sampleBytes);
    return;
  }
  // Otherwise each sample is unpacked and placed `stride` samples apart from firstSample. With
  // three separate planes, plane 1 of a row lands at samples 1, 4, 7 and so on.
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t value = sampleAt(source, i, shape.bits);
    const uint64_t at = uint64_t{firstSample} + uint64_t{i} * stride;
    // A one-byte sample size stores the value directly; any other size stores it as two bytes in
    // host order.
    if (sampleBytes == 1) {
      target[at] = static_cast<uint8_t>(value);
    } else {
      const uint16_t sample = static_cast<uint16_t>(value);
      std::memcpy(target + 2 * at, &sample, 2);
    }
  }
}

// Bytes needed for `samples` packed at `bits` each, rounded up: 10 one-bit samples need 2 bytes.
uint64_t packedBytes(uint64_t samples, uint32_t bits) { return (samples * bits + 7) / 8; }

// Reads a stripped image one scanline at a time into rows `pitch` bytes apart.
bool readStrips(TIFF* tiff, const Shape& shape, uint8_t* pixels, uint64_t pitch) {
  // With separate planes each scanline holds one kind of sample for `width` pixels, so there is
  // one pass per sample. Interleaved data takes a single pass of width * samples values.
  const uint32_t planes = shape.separatePlanes ? shape.samples : 1;
  const uint32_t samplesPerRow = shape.width * (shape.separatePlanes ? 1 : shape.samples);
  const tmsize_t scanlineBytes = libtiff().scanlineSize(tiff);
  // A scanline shorter than the samples it must hold is refused, so copySamples never reads past
  // the buffer.
  if (scanlineBytes <= 0 ||
      static_cast<uint64_t>(scanlineBytes) < packedBytes(samplesPerRow, shape.bits)) {
    return false;
  }
  TiffBuffer scanline(static_cast<uint8_t*>(libtiff().allocate(scanlineBytes)));
  if (!scanline) return false;
  // Separate planes are stored plane after plane, and compressed strips read front to back.
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t row = 0; row < shape.height; ++row) {
      // A negative result from libtiff ends the read as a failure.
      if (libtiff().readScanline(tiff, scanline.get(), row, static_cast<uint16_t>(plane)) < 0) {
        return false;
      }
      // `plane` doubles as the first sample index. Each plane's values are spread across the image
      // row at `stride` samples, and for interleaved data that is plane 0 with stride 1.
      copySamples(scanline.get(), samplesPerRow, shape, pixels + row * pitch, plane,
                  shape.separatePlanes ? shape.samples : 1);
    }
  }
  return true;
}

// Reads a tiled image tile by tile, clipping tiles that run past the right or bottom edge.
bool readTiles(TIFF* tiff, const Shape& shape, uint8_t* pixels, uint64_t pitch) {
  uint32_t tileWidth = 0;
  uint32_t tileLength = 0;
  // A missing tag leaves 0, which the check below turns into a failure.
  libtiff().getField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
  libtiff().getField(tiff, TIFFTAG_TILELENGTH, &tileLength);
  const uint32_t planes = shape.separatePlanes ? shape.samples : 1;
  const uint32_t samplesPerPixel = shape.separatePlanes ? 1 : shape.samples;
  const tmsize_t tileBytes = libtiff().tileSize(tiff);
  const tmsize_t tileRowBytes = libtiff().tileRowSize(tiff);
  // A tile row must hold a full tile width of samples, and the tile must hold tileLength such
  // rows, so every row copied below stays inside the buffer.
  if (tileWidth == 0 || tileLength == 0 || tileBytes <= 0 || tileRowBytes <= 0 ||
      static_cast<uint64_t>(tileRowBytes) <
          packedBytes(uint64_t{tileWidth} * samplesPerPixel, shape.bits) ||
      static_cast<uint64_t>(tileBytes) < static_cast<uint64_t>(tileRowBytes) * tileLength) {
    return false;
  }
  TiffBuffer tile(static_cast<uint8_t*>(libtiff().allocate(tileBytes)));
  if (!tile) return false;
  for (uint32_t plane = 0; plane < planes; ++plane) {
    for (uint32_t y = 0; y < shape.height; y += tileLength) {
      for (uint32_t x = 0; x < shape.width; x += tileWidth) {
        if (libtiff().readTile(tiff, tile.get(), x, y, 0, static_cast<uint16_t>(plane)) < 0) {
          return false;
        }
        // Edge tiles copy only the columns inside the image: with width 100 and tiles 64 wide, the
        // tile at x = 64 copies 36.
        const uint32_t columns = std::min(tileWidth, shape.width - x);
        // Rows of a bottom tile that lie past the image height are skipped.
        for (uint32_t i = 0; i < tileLength && y + i < shape.height; ++i) {
          const uint8_t* tileRow = tile.get() + static_cast<uint64_t>(i) * tileRowBytes;
          // A separate-plane tile row holds one sample per column. Those samples are spread
          // `shape.samples` apart, starting at this plane's offset within pixel x.
          if (shape.separatePlanes) {
            copySamples(tileRow, columns, shape, pixels + (y + i) * pitch,
                        x * shape.samples + plane, shape.samples);
          } else {
            copySamples(tileRow, columns * shape.samples, shape, pixels + (y + i) * pitch,
                        x * shape.samples, 1);
          }
        }
      }
    }
  }
  return true;
}

// What the samples mean: the photometric interpretations we can turn into grey or RGB samples.
enum class Meaning { kGrey, kInvertedGrey, kRgb, kPalette };

// The meaning of the file's samples, or a sentence saying why they cannot be encoded as they are.
const char* meaningOf(TIFF* tiff, const Shape& shape, Meaning* meaning) {
  uint16_t photometric = 0;
  // Without a photometric tag, three samples are taken as RGB and any other count as min-is-black.
  if (!libtiff().getField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
    photometric = shape.samples == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  }
  uint16_t sampleFormat = SAMPLEFORMAT_UINT;
  // A defaulted read gives libtiff's default when the tag is absent.
  libtiff().getFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
  uint16_t extraSamples = 0;
  uint16_t* extraKinds = nullptr;
  libtiff().getFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraSamples, &extraKinds);
  // VOID (unspecified) sample data is accepted as unsigned.
  if (sampleFormat != SAMPLEFORMAT_UINT && sampleFormat != SAMPLEFORMAT_VOID) {
    return "signed or floating-point samples are not supported";
  }
  // Any extra sample is refused, so `samples` counts only grey or colour channels.
  if (extraSamples != 0) return "extra samples (such as alpha) are not supported";
  const bool grey = shape.samples == 1;
  constexpr const char* kNotOneSample = "a grey image of more than one sample";
  switch (photometric) {
    // Our own writer marks grey (possibly Bayer) images as a colour filter array.
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_CFA: *meaning = Meaning::kGrey; return grey ? nullptr : kNotOneSample;
    // Min-is-white is grey with 0 meaning white; normaliseGrey turns it round after reading.
    case PHOTOMETRIC_MINISWHITE:
      *meaning = Meaning::kInvertedGrey;
      return grey ? nullptr : kNotOneSample;
    case PHOTOMETRIC_RGB:
      *meaning = Meaning::kRgb;
      return shape.samples == 3 ? nullptr : "an RGB image of other than three samples";
    case PHOTOMETRIC_PALETTE:
      *meaning = Meaning::kPalette;
      // A palette image needs one index sample of at most 8 bits, which readPalette reads as one
      // byte per pixel.
      return grey && shape.bits <= 8 ? nullptr : "a palette of more than 8 bits";
    // Every other interpretation is refused here, before any pixels are read.
    default: return "only grey, RGB and palette images are supported";
  }
}

// Picks the tile or strip reader by how the file is stored; both fill rows `pitch` bytes apart.
bool readSamples(TIFF* tiff, const Shape& shape, uint8_t* pixels, uint64_t pitch) {
  return libtiff().isTiled(tiff) ? readTiles(tiff, shape, pixels, pitch)
                                 : readStrips(tiff, shape, pixels, pitch);
}

// Min-is-white samples turned round, and grey samples of fewer than 8 bits (a 1-bit scan)
// stretched to 8 bits, which they occupy already, so that neither encodes as another picture.
void normaliseGrey(const Shape& shape, bool inverted, uint8_t* pixels, uint64_t pitch) {
  // The largest sample value: 1 for 1-bit, 255 for 8-bit, 65535 for 16-bit.
  const uint32_t maximum = (1u << shape.bits) - 1;
  for (uint32_t row = 0; row < shape.height; ++row) {
    uint8_t* samples = pixels + row * pitch;
    for (uint32_t x = 0; x < shape.width; ++x) {
      // Wider samples are only inverted. They are clamped first, so a 12-bit sample above 4095
      // gives 0 rather than wrapping.
      if (shape.bits > 8) {
        uint16_t value;
        std::memcpy(&value, samples + 2 * x, 2);
        if (inverted) value = static_cast<uint16_t>(maximum - std::min<uint32_t>(value, maximum));
        std::memcpy(samples + 2 * x, &value, 2);
      } else {
        // Narrow samples are inverted when needed, then passed to stretchedToEightBits with their
        // maximum, so 1-bit values are scaled against a maximum of 1.
        const uint32_t value = inverted ? maximum - samples[x] : samples[x];
        samples[x] = stretchedToEightBits(value, maximum);
      }
    }
  }
}

// A palette image expanded through its colour map into 8-bit RGB.
bool readPalette(TIFF* tiff, const Shape& shape, BaseAllocator& allocator, RawImage* image) {
  uint16_t* map[3] = {};
  // The map is three arrays of 16-bit entries (red, green, blue); without it the indices cannot be
  // expanded.
  if (!libtiff().getField(tiff, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2])) return false;
  // Indices are read one byte each with a pitch of `width`, then expanded into a separate RGB
  // buffer.
  std::vector<uint8_t> indices(uint64_t{shape.width} * shape.height);
  if (!readSamples(tiff, shape, indices.data(), shape.width)) return false;
  const uint64_t pitch = readerPitch(shape.width, 3, 1);
  PendingBuffer buffer(allocator);
  uint8_t* pixels = buffer.allocate(pitch * shape.height);
  // libtiff sizes the map by the depth, so every index of `bits` bits has an entry.
  for (uint32_t row = 0; row < shape.height; ++row) {
    const uint8_t* in = indices.data() + uint64_t{row} * shape.width;
    uint8_t* out = pixels + row * pitch;
    for (uint32_t x = 0; x < shape.width; ++x) {
      // Each 16-bit map entry keeps its high byte: 65535 gives 255 and 32768 gives 128.
      for (int c = 0; c < 3; ++c) out[3 * x + c] = static_cast<uint8_t>(map[c][in[x]] >> 8);
    }
  }
  *image = {buffer.release(), shape.width, shape.height, static_cast<uint32_t>(pitch), 8, 3};
  return true;
}

}  // namespace

// Returns false if the file cannot be opened, holds more than one image, has an out-of-range size,
// has samples it cannot encode, or fails to read. Refusals about the content are explained on
// standard error.
bool ReadTiff(const char* path, BaseAllocator& allocator, RawImage* image) {
  Tiff tiff = openQuietly(path);
  if (!tiff) return false;
  const int directories = libtiff().numberOfDirectories(tiff.get());
  // Only single-image files are read; a multi-page file is refused as a whole.
  if (directories > 1) {
    std::fprintf(stderr, "%s: Number of directories more than 1 (%d)\n", path, directories);
    return false;
  }
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t samples = 1;
  uint16_t bits = 1;
  uint16_t planarConfig = PLANARCONFIG_CONTIG;
  // Width and height stay 0 when their tags are missing, and the size check below refuses that.
  libtiff().getField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
  libtiff().getField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
  libtiff().getFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  libtiff().getFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  libtiff().getFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planarConfig);
  // Zero sizes, and sizes beyond kMaxImageDimension, are refused before any buffer is sized from
  // them.
  if (width == 0 || height == 0 || width > kMaxImageDimension || height > kMaxImageDimension) {
    return false;
  }
  const Shape shape{width, height, samples, bits, planarConfig == PLANARCONFIG_SEPARATE};
  Meaning meaning = Meaning::kGrey;
  const char* refusal = meaningOf(tiff.get(), shape, &meaning);
  // The depth check runs after meaningOf, so a palette's own refusal is reported first; bits of 0
  // or above 16 are refused here.
  if (refusal == nullptr && (bits < 1 || bits > 16)) refusal = "more than 16 bits per sample";
  if (refusal != nullptr) {
    std::fprintf(stderr, "%s: TIFF samples cannot be encoded: %s\n", path, refusal);
    return false;
  }
  // Palette images take their own path and allocate their own RGB buffer.
  if (meaning == Meaning::kPalette) return readPalette(tiff.get(), shape, allocator, image);
  const uint64_t pitch = readerPitch(width, samples, bytesPerSample(bits));
  PendingBuffer buffer(allocator);
  uint8_t* pixels = buffer.allocate(pitch * height);
  if (!readSamples(tiff.get(), shape, pixels, pitch)) return false;
  const bool inverted = meaning == Meaning::kInvertedGrey;
  // Only inverted grey, or grey below 8 bits, is rewritten; min-is-black at 8 bits or more, and
  // RGB, stay as read.
  if (inverted || (meaning == Meaning::kGrey && bits < 8)) {
    normaliseGrey(shape, inverted, pixels, pitch);
  }
  // Grey below 8 bits now fills whole bytes, so it is reported as 8 bits; RGB keeps its file
  // depth.
  const uint32_t bitsLoaded = meaning != Meaning::kRgb && bits < 8 ? 8 : bits;
  *image = {buffer.release(), width, height, static_cast<uint32_t>(pitch), bitsLoaded, samples};
  return true;
}

// Fills in size and sample layout without reading pixels. When the file cannot be opened nothing
// is written, so the caller's values stand.
void ProbeTiff(const char* path, uint32_t* width, uint32_t* height, uint32_t* samplesPerPixel,
               uint32_t* bitsPerSample) {
  Tiff tiff = openQuietly(path);
  if (!tiff) return;
  uint16_t samples = 1;
  uint16_t bits = 1;
  libtiff().getField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
  libtiff().getField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
  libtiff().getFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  libtiff().getFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  *samplesPerPixel = samples;
  *bitsPerSample = bits;
}

}  // namespace vexa::app

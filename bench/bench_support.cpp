/*
 * Loads pictures into packed, padded rows, writes them back out as PGM or PPM, and derives new
 * pictures from them. JPEG paths are decoded by TurboJPEG and other paths by the program's own
 * image reader; both fill a Picture whose rows are pitch bytes apart. mirrored and crops build
 * fresh pictures with pitchOf rows from a loaded one. writePnm drops the row padding again before
 * the file is written.
 */
#include "bench/bench_support.h"

#include <sched.h>
#include <turbojpeg.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/image_files/image_io.h"
#include "app/memory/allocators.h"

namespace vexa::bench {

namespace {

// A path with no dot has no extension. The comparison ignores case, so "A.JPG" and "b.Jpeg" both
// count as JPEG.
bool hasJpegExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "jpg" || extension == "jpeg";
}

bool loadJpeg(const std::string& path, Picture* picture) {
  std::vector<uint8_t> bytes;
  if (!readFile(path, &bytes)) return false;
  // The handle is freed by tjDestroy on every return path, including the early ones.
  std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
  if (decoder == nullptr) return false;
  int width, height, subsampling, colourspace;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colourspace) != 0) {
    return false;
  }
  // A grey JPEG stays at one component; any other colourspace is converted to RGB by the decoder.
  picture->components = colourspace == TJCS_GRAY ? 1 : 3;
  picture->width = width;
  picture->height = height;
  picture->pitch = pitchOf(width, picture->components);
  // Sizing the buffer by pitch rather than width keeps rows at vexa's 4-byte padding, because the
  // same pitch is passed to tjDecompress2.
  picture->pixels.resize(size_t(picture->pitch) * height);
  return tjDecompress2(decoder.get(), bytes.data(), bytes.size(), picture->pixels.data(), width,
                       picture->pitch, height, picture->components == 1 ? TJPF_GRAY : TJPF_RGB,
                       0) == 0;
}

}  // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  // The size is learnt by seeking to the end, so a file that cannot be opened or sought is
  // reported as unreadable.
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  bytes->resize(static_cast<size_t>(size));
  return std::fread(bytes->data(), 1, bytes->size(), file.get()) == bytes->size();
}

bool writeFile(const std::string& path, const void* data, size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  // The file is closed even when the write fell short, and success needs both a full write and a
  // clean close.
  return std::fclose(file) == 0 && written;
}

bool writePnm(const std::string& path, const uint8_t* pixels, int width, int height, int pitch,
              int components) {
  const std::string header = std::string(components == 1 ? "P5\n" : "P6\n") +
                             std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = pixels + size_t(y) * pitch;
    // Only width times components bytes of each row are copied, so the padding never reaches the
    // file. The header reads, for example, "P6\n4 3\n255\n".
    bytes.insert(bytes.end(), row, row + size_t(width) * components);
  }
  return writeFile(path, bytes.data(), bytes.size());
}

bool loadPicture(const std::string& path, Picture* picture) {
  // With no '/' in the path, rfind gives npos, npos + 1 wraps to 0, and the whole path becomes the
  // name.
  picture->name = path.substr(path.rfind('/') + 1);
  if (hasJpegExtension(path)) return loadJpeg(path, picture);
  app::Image<app::VexaAllocator> image;
  if (app::LoadImage(path.c_str(), "", image) != VEXA_OK) return false;
  // Only 8-bit grey and 8-bit RGB surfaces are accepted.
  if (image.SurfaceFmt != VEXA_I8 && image.SurfaceFmt != VEXA_RGB8) return false;
  picture->components = image.SurfaceFmt == VEXA_I8 ? 1 : 3;
  picture->width = int(image.Width);
  picture->height = int(image.Height);
  picture->pitch = int(image.Pitch);
  picture->pixels.assign(image.data(), image.data() + size_t(image.Pitch) * image.Height);
  return true;
}

std::string gainMapPath() { return VEXA_TESTDATA_DIR "/large/gain-map_3840x2160.jpg"; }
std::string grizdavePath() { return VEXA_TESTDATA_DIR "/large/grizdave_2725x2225.jpg"; }

Picture mirrored(const Picture& source, int width, int height) {
  // The stem is the name up to its first '_': "grizdave_2725x2225.jpg" gives
  // "grizdave-mirrored_4608x3456".
  const std::string stem = source.name.substr(0, source.name.find('_'));
  Picture picture{stem + "-mirrored_" + std::to_string(width) + "x" + std::to_string(height),
                  width,
                  height,
                  source.components,
                  {},
                  pitchOf(width, source.components)};
  picture.pixels.resize(size_t(picture.pitch) * height);
  // Reflection repeats the edge pixel. With size 4 the period is 8, so at = 5 folds to 8 - 1 - 5 =
  // 2, and positions 0..11 read 0 1 2 3 3 2 1 0 0 1 2 3. at must not be negative.
  auto reflect = [](int at, int size) {
    const int period = 2 * size;
    const int folded = at % period;
    return folded < size ? folded : period - 1 - folded;
  };
  const int components = source.components;
  for (int y = 0; y < height; ++y) {
    const uint8_t* from = source.pixels.data() + size_t(reflect(y, source.height)) * source.pitch;
    uint8_t* to = picture.pixels.data() + size_t(y) * picture.pitch;
    for (int x = 0; x < width; ++x) {
      std::memcpy(to + x * components, from + reflect(x, source.width) * components, components);
    }
  }
  return picture;
}

std::vector<Picture> crops(const std::vector<Picture>& sources, int count, int size) {
  std::vector<Picture> result;
  for (int i = 0; i < count && !sources.empty(); ++i) {
    const Picture& source = sources[i % sources.size()];
    const int columns = std::max(1, source.width / size);
    const int cells = columns * std::max(1, source.height / size);
    // Sources take turns, and each one steps through its own grid of cells. With two sources, crop
    // i = 3 comes from source 1, cell 1.
    const int cell = int(i / sources.size()) % cells;
    const int x = cell % columns * size;
    const int y = cell / columns * size;
    // A source smaller than size gives a crop clipped to it, taken at offset 0.
    const int width = std::min(size, source.width);
    const int height = std::min(size, source.height);
    Picture crop{source.name + "@" + std::to_string(x) + "," + std::to_string(y),
                 width,
                 height,
                 source.components,
                 {},
                 pitchOf(width, source.components)};
    crop.pixels.resize(size_t(crop.pitch) * height);
    for (int row = 0; row < height; ++row) {
      std::memcpy(crop.pixels.data() + size_t(row) * crop.pitch,
                  source.pixels.data() + size_t(y + row) * source.pitch + x * source.components,
                  size_t(width) * source.components);
    }
    result.push_back(std::move(crop));
  }
  return result;
}

int usableCpus() {
  cpu_set_t cpus;
  // 0 means the affinity could not be read.
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 0;
  return CPU_COUNT(&cpus);
}

}  // namespace vexa::bench

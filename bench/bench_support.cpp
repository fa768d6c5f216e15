#include "bench/bench_support.h"

#include <turbojpeg.h>

#include <cctype>
#include <cstdio>
#include <memory>

#include "app/image_files/image_io.h"
#include "app/memory/allocators.h"

namespace vexa::bench {

namespace {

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
  std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), &tjDestroy);
  if (decoder == nullptr) return false;
  int width, height, subsampling, colourspace;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                          &colourspace) != 0) {
    return false;
  }
  picture->components = colourspace == TJCS_GRAY ? 1 : 3;
  picture->width = width;
  picture->height = height;
  picture->pitch = pitchOf(width, picture->components);
  picture->pixels.resize(size_t(picture->pitch) * height);
  return tjDecompress2(decoder.get(), bytes.data(), bytes.size(), picture->pixels.data(), width,
                       picture->pitch, height, picture->components == 1 ? TJPF_GRAY : TJPF_RGB,
                       0) == 0;
}

}  // namespace

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (file == nullptr || std::fseek(file.get(), 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return false;
  bytes->resize(static_cast<size_t>(size));
  return std::fread(bytes->data(), 1, bytes->size(), file.get()) == bytes->size();
}

bool loadPicture(const std::string& path, Picture* picture) {
  picture->name = path.substr(path.rfind('/') + 1);
  if (hasJpegExtension(path)) return loadJpeg(path, picture);
  app::Image<app::VexaAllocator> image;
  if (app::LoadImage(path.c_str(), "", image) != VEXA_OK) return false;
  if (image.SurfaceFmt != VEXA_I8 && image.SurfaceFmt != VEXA_RGB8) return false;
  picture->components = image.SurfaceFmt == VEXA_I8 ? 1 : 3;
  picture->width = int(image.Width);
  picture->height = int(image.Height);
  picture->pitch = int(image.Pitch);
  picture->pixels.assign(image.data(), image.data() + size_t(image.Pitch) * image.Height);
  return true;
}

}  // namespace vexa::bench

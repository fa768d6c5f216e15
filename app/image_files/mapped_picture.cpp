/*
 * Maps an 8-bit binary PGM or PPM read-only and registers its sample bytes with the library, so
 * the picture is used where it lies in the file. open finds the sample offset with
 * findPlainPnmSamples, maps the header and samples in one mapping, and only then registers the
 * part past the header. The destructor undoes the registration before unmapping.
 */
#include "app/image_files/mapped_picture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/image_files/pnm.h"
#include "vexa/vexa.h"

namespace vexa::app {

std::unique_ptr<MappedPicture> MappedPicture::open(const char* path) {
  PnmHeader header;
  uint64_t offset = 0;
  if (!findPlainPnmSamples(path, &header, &offset)) return nullptr;
  const uint64_t pitch = uint64_t{header.width} * header.channels;
  const uint64_t samples = pitch * header.height;
  // The packed pitch must fit the 32-bit accessor, and the mapped length must fit size_t where
  // that type is narrower than 64 bits.
  if (pitch > UINT32_MAX || offset + samples > SIZE_MAX) return nullptr;
  const int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  // Read-only, the pages are the file's own cached ones; populated, they are mapped in one call
  // rather than faulted in one by one.
  void* mapping =
      mmap(nullptr, offset + samples, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor, 0);
  // A mapping keeps its own reference to the file, so the descriptor is not needed after mmap.
  close(descriptor);
  if (mapping == MAP_FAILED) return nullptr;
  std::unique_ptr<MappedPicture> picture(new MappedPicture);
  picture->mapping_ = mapping;
  picture->mappedBytes_ = offset + samples;
  const uint8_t* pixels = static_cast<const uint8_t*>(mapping) + offset;
  // pixels_ is set only after registration succeeds. On failure the returned null destroys the
  // picture, whose destructor then unmaps without unregistering.
  if (vexaHostRegister(pixels, samples) != VEXA_OK) return nullptr;
  picture->pixels_ = pixels;
  picture->width_ = header.width;
  picture->height_ = header.height;
  picture->channels_ = header.channels;
  return picture;
}

MappedPicture::~MappedPicture() {
  if (pixels_ != nullptr) vexaHostUnregister(pixels_);
  munmap(mapping_, mappedBytes_);
}

}  // namespace vexa::app

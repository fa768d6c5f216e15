/*
 * Stages a PGM or PPM output file, reserves its full size, writes its header and maps it shared
 * and writable, so a decoder's stores through pixels() land in the file. open must succeed before
 * pixels() is usable. commit then drops the mapping and commits the staged file. unmap clears
 * every field whenever no mapping is held.
 */
#include "app/image_files/mapped_pnm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "app/image_files/pnm.h"

namespace vexa::app {

bool MappedPnmFile::open(uint32_t width, uint32_t height, uint32_t channels) {
  // A second open first drops any earlier mapping.
  unmap();
  if ((channels != 1 && channels != 3) || width == 0 || height == 0) return false;
  const std::string header = pnmHeader(width, height, 8, channels);
  // Example: 640x480 with 3 channels gives the 15-byte header "P6\n640\n480\n255\n", a pitch of
  // 1920 and 15 + 921600 = 921615 bytes reserved and mapped.
  const uint64_t pitch = uint64_t{width} * channels;
  const uint64_t bytes = header.size() + pitch * height;
  if (pitch > UINT32_MAX || bytes > static_cast<uint64_t>(SIZE_MAX) || !file_.create()) {
    return false;
  }
  const int descriptor = file_.descriptor();
  // posix_fallocate emulates the reservation by writing where the file system has none; only a
  // real one is of use here.
  if (fallocate(descriptor, 0, 0, static_cast<off_t>(bytes)) != 0 ||
      pwrite(descriptor, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
    file_.discard();
    return false;
  }
  void* mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (mapping == MAP_FAILED) {
    file_.discard();
    return false;
  }
  mapping_ = mapping;
  mappedBytes_ = bytes;
  pixels_ = static_cast<uint8_t*>(mapping) + header.size();
  pitch_ = static_cast<uint32_t>(pitch);
  return true;
}

bool MappedPnmFile::commit() {
  // With no successful open, or after an earlier commit, there is nothing to commit.
  if (mapping_ == nullptr) return false;
  unmap();
  return file_.commit();
}

// Resets every field, so pixels() is null afterwards and a repeated call, such as the destructor's
// after commit, does nothing.
void MappedPnmFile::unmap() {
  if (mapping_ != nullptr) munmap(mapping_, mappedBytes_);
  mapping_ = nullptr;
  mappedBytes_ = 0;
  pixels_ = nullptr;
  pitch_ = 0;
}

}  // namespace vexa::app

#include "app/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vexa::app {

bool StagedFile::create() {
  static std::atomic<unsigned> counter{0};
  discard();
  const size_t slash = path_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  // The process id and a counter keep other threads and processes of ours apart, and O_EXCL
  // anyone else's file of that name.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "." + name + "." + std::to_string(getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + ".part";
    // 0666 lets the umask decide, as it does for the files written directly.
    descriptor_ = open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor_ >= 0) {
      temporary_ = candidate;
      return true;
    }
    if (errno != EEXIST) break;
  }
  return false;
}

bool StagedFile::commit() {
  if (temporary_.empty()) return false;
  const bool closed = descriptor_ < 0 || close(descriptor_) == 0;
  descriptor_ = -1;
  if (closed && std::rename(temporary_.c_str(), path_.c_str()) == 0) {
    temporary_.clear();
    return true;
  }
  discard();
  return false;
}

void StagedFile::discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (!temporary_.empty()) std::remove(temporary_.c_str());
  temporary_.clear();
}

bool writeViaTemporary(const std::string& path, const std::function<bool(const char*)>& write) {
  StagedFile staged(path);
  // The writers open the file by its name, as they open any other.
  return staged.create() && write(staged.temporaryPath().c_str()) && staged.commit();
}

}  // namespace vexa::app

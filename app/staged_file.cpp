#include "app/staged_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace vexa::app {
namespace {

// A name beside `path` that no other thread or process of ours is using: the process id and a
// counter, and O_EXCL for anyone else's file of that name.
std::string createTemporaryBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = folder + "." + name + "." + std::to_string(getpid()) + "." +
                                  std::to_string(counter.fetch_add(1)) + ".part";
    // 0666 lets the umask decide, as it does for the files written directly.
    const int descriptor = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor >= 0) {
      close(descriptor);
      return candidate;
    }
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

bool writeViaTemporary(const std::string& path, const std::function<bool(const char*)>& write) {
  const std::string temporary = createTemporaryBeside(path);
  if (temporary.empty()) return false;
  if (write(temporary.c_str()) && std::rename(temporary.c_str(), path.c_str()) == 0) return true;
  std::remove(temporary.c_str());
  return false;
}

}  // namespace vexa::app

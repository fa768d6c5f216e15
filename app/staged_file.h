// Output files appear whole or not at all: each is written under a temporary name in its own
// folder and renamed over the output name only once complete, so that a write that fails part-way
// (a full disk, a file size limit) never leaves a truncated file under the output name.
#pragma once

#include <functional>
#include <string>

namespace vexa::app {

// A new temporary file beside its output name, open for reading and writing; removed unless
// committed. The temporary name is hidden (it starts with a dot), so a mask never lists it.
class StagedFile {
 public:
  explicit StagedFile(std::string path) : path_(std::move(path)) {}
  ~StagedFile() { discard(); }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  // Creates the temporary file; false when none could be created.
  bool create();
  int descriptor() const { return descriptor_; }
  const std::string& temporaryPath() const { return temporary_; }
  // Closes the file and renames it over the output name; false, and the temporary file removed,
  // when either fails.
  bool commit();
  // Closes and removes the temporary file, if any.
  void discard();

 private:
  std::string path_;
  std::string temporary_;
  int descriptor_ = -1;
};

// Runs `write` on a new temporary file beside `path` and renames it to `path` when `write`
// succeeds; otherwise, or when the rename fails, the temporary file is removed and the result is
// false.
bool writeViaTemporary(const std::string& path, const std::function<bool(const char*)>& write);

}  // namespace vexa::app

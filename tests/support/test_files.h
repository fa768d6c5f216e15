// Paths of the shared test data and scratch files of a test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexa::testing {

// A file of the shared test data, by its path below the data folder ("bmp/g_rgb24.bmp").
std::string testData(const std::string& relative);
// A fixture of our own, below tests/data ("fuzz_regressions/....jpg").
std::string ownData(const std::string& relative);

// A fresh scratch directory, removed with everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  std::string path(const std::string& name) const { return directory_ + "/" + name; }
  // Writes `bytes` to `name` and returns its path.
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
  std::string write(const std::string& name, const std::string& text) const;

 private:
  std::string directory_;
};

std::vector<uint8_t> readFile(const std::string& path);
// The names of what a folder holds ("." and ".." aside), none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

}  // namespace vexa::testing

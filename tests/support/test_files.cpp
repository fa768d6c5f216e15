#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexa::testing {
namespace {

// Without the shared data every test reading it would fail in its own way; instead the program
// stops before the first test with one message naming the folder. (A failure here would make
// GoogleTest report every test as skipped, which CTest counts as passing.) Linked into the suites
// that use this file's helpers.
class SharedTestDataCheck : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::filesystem::path folder =
        std::filesystem::path(VEXA_TESTDATA_DIR).lexically_normal();
    if (!std::filesystem::is_directory(folder)) {
      std::fprintf(stderr,
                   "The shared test data folder %s is missing; the tests read it beside the "
                   "checkout (../shared/testdata).\n",
                   folder.c_str());
      std::exit(1);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const sharedTestDataCheck =
    ::testing::AddGlobalTestEnvironment(new SharedTestDataCheck);

}  // namespace

std::string testData(const std::string& relative) {
  return std::string(VEXA_TESTDATA_DIR) + "/" + relative;
}

std::string ownData(const std::string& relative) {
  return std::string(VEXA_OWN_DATA_DIR) + "/" + relative;
}

ScratchDirectory::ScratchDirectory() {
  char pattern[] = "/tmp/vexa-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("cannot create a scratch directory");
  directory_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string ScratchDirectory::write(const std::string& name,
                                    const std::vector<uint8_t>& bytes) const {
  const std::string file = path(name);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return file;
}

std::string ScratchDirectory::write(const std::string& name, const std::string& text) const {
  return write(name, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

}  // namespace vexa::testing

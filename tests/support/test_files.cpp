#include "tests/support/test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexa::testing {

std::string testData(const std::string& relative) {
  return std::string(VEXA_TESTDATA_DIR) + "/" + relative;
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

}  // namespace vexa::testing

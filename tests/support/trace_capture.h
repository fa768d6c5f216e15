// Opens the library's trace on a temporary file for one test and reads back what it wrote.
#pragma once

#include <string>
#include <vector>

namespace vexa::testing {

class TraceCapture {
 public:
  TraceCapture();
  ~TraceCapture();

  // Closes the trace and returns its lines, without their newlines.
  std::vector<std::string> lines();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool open_ = true;
};

// The lines of `text`, without their newlines.
std::vector<std::string> splitLines(const std::string& text);

// Expects `actual` to start with the `expected` lines; an expected line ending in '*' only has
// to begin with what stands before the '*'.
void expectLinesStartWith(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected);

}  // namespace vexa::testing

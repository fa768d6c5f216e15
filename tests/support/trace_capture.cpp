#include "tests/support/trace_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vexa/vexa.h"

namespace vexa::testing {

TraceCapture::TraceCapture() {
  char pattern[] = "/tmp/vexa-trace-XXXXXX";
  const int descriptor = mkstemp(pattern);
  if (descriptor < 0) throw std::runtime_error("cannot create a trace file");
  ::close(descriptor);
  path_ = pattern;
  if (vexaTraceCreate(path_.c_str()) != VEXA_OK) throw std::runtime_error("cannot open trace");
}

TraceCapture::~TraceCapture() {
  if (open_) vexaTraceClose();
  std::remove(path_.c_str());
}

std::vector<std::string> TraceCapture::lines() {
  if (open_) vexaTraceClose();
  open_ = false;
  std::ifstream file(path_);
  std::stringstream text;
  text << file.rdbuf();
  return splitLines(text.str());
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void expectLinesStartWith(const std::vector<std::string>& actual,
                          const std::vector<std::string>& expected) {
  ASSERT_GE(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string& want = expected[i];
    if (!want.empty() && want.back() == '*') {
      EXPECT_EQ(actual[i].rfind(want.substr(0, want.size() - 1), 0), 0u)
          << "line " << i << ": " << actual[i];
    } else {
      EXPECT_EQ(actual[i], want) << "line " << i;
    }
  }
}

}  // namespace vexa::testing

// Runs that fail say so: a non-zero exit status, the file named, no NaN or infinity in a report,
// and never a truncated file under an output name.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "app/image_files/image_io.h"
#include "app/program.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The exit status of runProgram, with the stdout and stderr captured during the run.
struct ProgramRun {
  int exitStatus;
  std::string out;
  std::string err;
};

ProgramRun runVexaJpeg(std::vector<std::string> arguments) {
  // Each run in this file gets the program name and -cpu ahead of the caller's arguments.
  arguments.insert(arguments.begin(), {"vexa_jpeg", "-cpu"});
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int exitStatus = runProgram(static_cast<int>(argv.size()), argv.data());
  ProgramRun run{exitStatus, ::testing::internal::GetCapturedStdout(),
                 ::testing::internal::GetCapturedStderr()};
  return run;
}

void expectNoNotANumber(const std::string& report) {
  // The lowercase strings are looked for anywhere in the report.
  for (const char* word : {"nan", "inf"}) EXPECT_EQ(report.find(word), std::string::npos) << report;
}

TEST(FailureReports, OversizedImageFailsTheRunWithAReportOfZeros) {
  testing::ScratchDirectory scratch;
  const std::string input = testing::testData("pnm/hopper_8bit.pgm");
  for (const char* info : {"-info", "-repeat"}) {
    std::vector<std::string> arguments = {
        "-i", input, "-o", scratch.path("h.jpg"), "-maxWidth", "64", "-maxHeight", "64", info};
    // -repeat takes a count, so 2 is appended after it.
    if (std::string(info) == "-repeat") arguments.push_back("2");
    const ProgramRun run = runVexaJpeg(arguments);
    EXPECT_EQ(run.exitStatus, 1) << info;
    EXPECT_NE(run.err.find(input + ": Unsupported image size\n"), std::string::npos) << run.err;
    expectNoNotANumber(run.out);
    EXPECT_TRUE(testing::readFile(scratch.path("h.jpg")).empty());
  }
}

TEST(FailureReports, LogFileThatCannotBeCreatedStopsTheRun) {
  testing::ScratchDirectory scratch;
  // The directory "missing" is never created, so the log file cannot be opened and the run stops
  // before h.jpg exists.
  const std::string log = scratch.path("missing/trace.txt");
  const ProgramRun run = runVexaJpeg(
      {"-i", testing::testData("pnm/hopper_8bit.pgm"), "-o", scratch.path("h.jpg"), "-log", log});
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find(log + ": cannot create the log file\n"), std::string::npos) << run.err;
  EXPECT_TRUE(testing::readFile(scratch.path("h.jpg")).empty());
}

// Writes under a file size limit, as a full disk would stop them part-way.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    // SIGXFSZ is ignored, so a write past the limit fails with an error instead of ending the test
    // process.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved_;
    // Only the soft limit is lowered; the hard limit stays as saved.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    // The saved limit and handler are put back when the object leaves scope, so later tests write
    // without limit.
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  rlimit saved_{};
  void (*previousHandler_)(int) = nullptr;
};

TEST(FailureReports, WriteStoppedPartWayLeavesTheOutputNameAlone) {
  testing::ScratchDirectory scratch;
  const std::string jpeg = scratch.write("photo.jpg", std::string("the previous photo"));
  {
    // The quality-100 encoding is expected to exceed 4096 bytes, so its write is stopped part-way.
    FileSizeLimit limit(4096);
    const ProgramRun run =
        runVexaJpeg({"-i", testing::testData("pnm/testorig.ppm"), "-o", jpeg, "-q", "100"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(jpeg + ": Could not save to file\n"), std::string::npos) << run.err;
  }
  const std::vector<uint8_t> kept = testing::readFile(jpeg);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "the previous photo");

  // 300 x 100 RGB pixels of value 77, 90000 bytes in all.
  std::vector<uint8_t> pixels(300 * 100 * 3, 77);
  for (const char* name : {"p.ppm", "p.bmp", "p.tif"}) {
    std::string path = scratch.path(name);
    FileSizeLimit limit(4096);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WriteImage(path, pixels.data(), VEXA_RGB8, 0, 100, 300, 900), VEXA_IO_ERROR);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), path + ": Could not save to file\n");
  }
  // A decoded picture is stored straight into its file where it can be reserved, and written
  // otherwise: either way the limit stops it.
  const std::string decoded = scratch.write("decoded.ppm", std::string("the previous picture"));
  {
    FileSizeLimit limit(4096);
    const ProgramRun run =
        runVexaJpeg({"-i", testing::testData("jpeg/testorig.jpg"), "-o", decoded});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find(decoded + ": Could not save to file\n"), std::string::npos) << run.err;
  }
  const std::vector<uint8_t> previous = testing::readFile(decoded);
  EXPECT_EQ(std::string(previous.begin(), previous.end()), "the previous picture");
  // Neither a truncated output nor a temporary file is left behind.
  std::vector<std::string> names = testing::namesIn(scratch.path(""));
  std::sort(names.begin(), names.end());
  // Only the two files written by the test remain: no truncated output and no temporary file.
  EXPECT_EQ(names, (std::vector<std::string>{"decoded.ppm", "photo.jpg"}));

  std::string path = scratch.path("whole.ppm");
  ASSERT_EQ(WriteImage(path, pixels.data(), VEXA_RGB8, 0, 100, 300, 900), VEXA_OK);
  // 90000 pixel bytes plus a 15-byte header.
  EXPECT_EQ(testing::readFile(path).size(), 90000u + 15u);
}

}  // namespace
}  // namespace vexa::app

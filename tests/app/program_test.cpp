// The whole program run in-process: exit statuses and messages.
#include "app/program.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/status_messages.h"

namespace vexa::app {
namespace {

struct ProgramRun {
  int status;
  std::string out;
  std::string err;
};

ProgramRun run(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "vexa_jpeg");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int status = runProgram(static_cast<int>(argv.size()), argv.data());
  ProgramRun result{status, ::testing::internal::GetCapturedStdout(),
                    ::testing::internal::GetCapturedStderr()};
  return result;
}

// The architecture the help names: the one this test is built for.
#if defined(__aarch64__)
constexpr const char* kCompiledFor = "\nCompiled for Linux [arm64]\n";
#else
constexpr const char* kCompiledFor = "\nCompiled for Linux [x64]\n";
#endif

TEST(Program, HelpIsSuccess) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"-help"}}) {
    const ProgramRun result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("JPEG encoder and decoder", 0), 0u);
    EXPECT_NE(result.out.find(kCompiledFor), std::string::npos);
    EXPECT_NE(result.out.find("\nvexa_jpeg -i test.jpg -o final.bmp -d 0 -info\n"),
              std::string::npos);
    EXPECT_EQ(result.err, "");
  }
}

TEST(Program, FailedParseShowsItsMessageAndHelpAndFails) {
  const ProgramRun result = run({"-i", "in.bmp"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Output file parameter is not found\n");
  EXPECT_EQ(result.out.rfind("JPEG encoder and decoder", 0), 0u);
}

TEST(Program, DeviceReportThenDirectionMessages) {
  struct Case {
    const char* input;
    const char* output;
    const char* message;
  };
  const Case cases[] = {
      {"in.bmp", "out.png",
       "Output file has inappropriate format.\nFor encoding input file should be in jpg. For "
       "decoding output file should be in bmp, pgm, ppm, tiff.\n"},
      {"in.png", "out.bmp",
       "Input file has inappropriate format.\nFor encoding input file should be in bmp, pgm, ppm, "
       "tiff. For decoding input file should be in jpg.\n"},
      {"in.png", "out.png",
       "Input and output file has inappropriate format.\nInput and output files should be ppm, "
       "bmp, ppm, jpg, tiff\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun result = run({"-cpu", "-i", c.input, "-o", c.output});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.message);
    EXPECT_EQ(result.out.rfind("Processing unit: ", 0), 0u);
    EXPECT_NE(result.out.find("(device id = 0)\nAvailable GPU memory size: "), std::string::npos);
    EXPECT_NE(result.out.find("PCI-Express bandwidth test (host to device): "), std::string::npos);
  }
}

TEST(Program, MissingDeviceIdFallsBackToDeviceZero) {
  const ProgramRun result = run({"-cpu", "-d", "5", "-i", "in.png", "-o", "out.png"});
  EXPECT_EQ(result.err.rfind("Device id 5 is not found. Set to default\n", 0), 0u);
  EXPECT_NE(result.out.find("(device id = 0)"), std::string::npos);
}

TEST(StatusMessages, TableAndUnknownValues) {
  EXPECT_EQ(statusMessage(VEXA_OK), nullptr);
  EXPECT_STREQ(statusMessage(VEXA_INCOMPATIBLE_DEVICE),
               "Incompatible device or no CUDA-capable devices present\n");
  EXPECT_STREQ(statusMessage(VEXA_TIMEOUT), "Free buffer item waiting error\n");
  EXPECT_STREQ(statusMessage(VEXA_UNRECOGNIZED_ERROR), "Unrecognized error\n");
  for (int unknown : {15, 24, -1, 1}) {
    EXPECT_STREQ(statusMessage(static_cast<vexaStatus_t>(unknown)), "Unknown statement\n");
  }
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(reportStatus(VEXA_OK));
  EXPECT_FALSE(reportStatus(VEXA_UNSUPPORTED_SURFACE));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unknown statement\n");
}

}  // namespace
}  // namespace vexa::app

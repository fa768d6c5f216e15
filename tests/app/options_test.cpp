#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vexa::app {
namespace {

// Owns writable copies of the arguments, as the process's argv would be.
class Arguments {
 public:
  Arguments(std::initializer_list<const char*> arguments) {
    storage_.emplace_back("vexa_jpeg");
    for (const char* argument : arguments) storage_.emplace_back(argument);
    for (std::string& argument : storage_) pointers_.push_back(argument.data());
  }
  int argc() { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Parses "-i in.bmp -o out.jpg" followed by `extra`; the options only read plain fields here.
JpegEncoderSampleOptions parseEncoder(std::initializer_list<const char*> extra) {
  std::vector<std::string> storage = {"vexa_jpeg", "-i", "in.bmp", "-o", "out.jpg"};
  storage.insert(storage.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& argument : storage) argv.push_back(argument.data());
  JpegEncoderSampleOptions options;
  EXPECT_TRUE(options.Parse(static_cast<int>(argv.size()), argv.data()));
  options.InputPath = options.OutputPath = nullptr;  // they pointed into `storage`
  return options;
}

TEST(Options, NoArgumentsOrHelpAsksForHelp) {
  Arguments none({});
  BaseOptions empty;
  EXPECT_TRUE(empty.Parse(none.argc(), none.argv()));
  EXPECT_TRUE(empty.Help);
  Arguments help({"-i", "x.bmp", "--HELP"});
  BaseOptions asked;
  EXPECT_TRUE(asked.Parse(help.argc(), help.argv()));
  EXPECT_TRUE(asked.Help);
  EXPECT_EQ(asked.InputPath, nullptr);
}

TEST(Options, DefaultsAfterAMinimalCommandLine) {
  const JpegEncoderSampleOptions options = parseEncoder({});
  EXPECT_TRUE(options.ConvertToBGR);
  EXPECT_EQ(options.Quality, 75);
  EXPECT_EQ(options.RestartInterval, 16);
  EXPECT_EQ(options.SamplingFmt, VEXA_JPEG_444);
  EXPECT_EQ(options.RepeatCount, 1);
  EXPECT_EQ(options.NumberOfThreads, 1u);
  EXPECT_EQ(options.BatchSize, 1u);
  EXPECT_EQ(options.QueueSize, 16u);
  EXPECT_EQ(options.BitsPerChannel, 8u);
  EXPECT_FALSE(options.UseCpu);
}

TEST(Options, LookupRules) {
  EXPECT_EQ(parseEncoder({"--Q", "90"}).Quality, 90);
  EXPECT_EQ(parseEncoder({"-q=90"}).Quality, 75);
  EXPECT_TRUE(parseEncoder({"-grayasrgb=1"}).GrayAsRGB);
  EXPECT_EQ(parseEncoder({"-q", "60", "-q", "90"}).Quality, 60);
  EXPECT_EQ(parseEncoder({"-q"}).Quality, 75);  // last argument without a value
  EXPECT_EQ(parseEncoder({"-q", " 42abc"}).Quality, 42);
  EXPECT_EQ(parseEncoder({"-q", "99999999999"}).Quality, 75);
  EXPECT_TRUE(parseEncoder({"-CPU"}).UseCpu);
}

TEST(Options, OutOfRangeValuesFallBackToDefaults) {
  for (const char* quality : {"0", "101", "abc", "-5"}) {
    EXPECT_EQ(parseEncoder({"-q", quality}).Quality, 75) << quality;
  }
  EXPECT_EQ(parseEncoder({"-thread", "0"}).NumberOfThreads, 1u);
  EXPECT_EQ(parseEncoder({"-thread", "4"}).NumberOfThreads, 4u);
  EXPECT_EQ(parseEncoder({"-repeat", "0"}).RepeatCount, 1);
  EXPECT_EQ(parseEncoder({"-bits", "9"}).BitsPerChannel, 8u);
  EXPECT_EQ(parseEncoder({"-bits", "12"}).BitsPerChannel, 12u);
  EXPECT_EQ(parseEncoder({"-queue", "0"}).QueueSize, 16u);
  EXPECT_EQ(parseEncoder({"-r", "0"}).RestartInterval, 16);
  EXPECT_EQ(parseEncoder({"-s", "420"}).SamplingFmt, VEXA_JPEG_420);
  EXPECT_EQ(parseEncoder({"-s", "422"}).SamplingFmt, VEXA_JPEG_422);
}

TEST(Options, MessagesForSubsamplingAndBatchSize) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(parseEncoder({"-s", "411"}).SamplingFmt, VEXA_JPEG_444);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Bad subsampling format, set to default...\n");
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(parseEncoder({"-b", "0"}).BatchSize, 1u);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "The specified batch size is invalid. Setting it to default.\n");
  ::testing::internal::CaptureStdout();
  parseEncoder({});
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST(Options, SizesRaiseTheMaximum) {
  const JpegEncoderSampleOptions raised = parseEncoder({"-w", "4000", "-maxWidth", "2000"});
  EXPECT_EQ(raised.MaxWidth, 4000u);
  const JpegEncoderSampleOptions kept = parseEncoder({"-w", "1000", "-maxWidth", "2000"});
  EXPECT_EQ(kept.MaxWidth, 2000u);
  EXPECT_EQ(kept.Width, 1000u);
}

TEST(Options, MissingMandatoryItemsFailWithTheirMessage) {
  struct Case {
    std::initializer_list<const char*> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"-o", "out.jpg"}, "Input path parameter is not found\n"},
      {{"-i", "in.bmp"}, "Output file parameter is not found\n"},
      {{"-if", "dir/*.bmp", "-o", "out*.jpg"}, "maxWidth or maxHeight option was not set\n"},
      {{"-if", "dir/*.bmp", "-o", "out*.jpg", "-maxWidth", "64"},
       "maxWidth or maxHeight option was not set\n"},
  };
  for (const Case& c : cases) {
    Arguments arguments(c.arguments);
    BaseOptions options;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(options.Parse(arguments.argc(), arguments.argv()));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.message);
  }
  Arguments folder({"-if", "dir/*.bmp", "-o", "o*.jpg", "-maxWidth", "64", "-maxHeight", "48"});
  BaseOptions options;
  EXPECT_TRUE(options.Parse(folder.argc(), folder.argv()));
  EXPECT_TRUE(options.IsFolder);
  EXPECT_STREQ(options.InputPath, "dir/*.bmp");
}

TEST(Options, TrailingWhiteSpaceOfAValueIsRemovedInPlace) {
  Arguments arguments({"-i", "in.bmp \t", "-o", "out.jpg\n"});
  BaseOptions options;
  ASSERT_TRUE(options.Parse(arguments.argc(), arguments.argv()));
  EXPECT_STREQ(options.InputPath, "in.bmp");
  EXPECT_STREQ(options.OutputPath, "out.jpg");
}

}  // namespace
}  // namespace vexa::app

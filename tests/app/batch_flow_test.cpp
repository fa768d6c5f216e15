// The batch pipeline run in-process on a mask with broken files: every good file is written
// byte-identical to the single-thread flow's output, every bad one is named, and the run fails
// with their count. Also the statistics report's lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/batch_pipeline.h"
#include "app/file_listing.h"
#include "app/options.h"
#include "app/program.h"
#include "tests/support/test_files.h"

namespace vexa::app {
namespace {

// The lines of a text, sorted: the same whatever order threads wrote them in.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> all;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    all.push_back(text.substr(start, end - start));
  }
  std::sort(all.begin(), all.end());
  return all;
}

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

// One mask of copies of a shared image, about one in ten cut short or not an image at all.
struct Mask {
  std::string source;  // below the shared data folder
  const char* extension;
  int files;
  std::string width, height;
};

constexpr int kBadEvery = 10;

class BatchEncode : public ::testing::Test {
 protected:
  static void build(const Mask& mask, const std::string& folder) {
    const std::vector<uint8_t> image = testing::readFile(testing::testData(mask.source));
    for (int i = 0; i < mask.files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "%s/in/f%03d.%s", folder.c_str(), i, mask.extension);
      std::vector<uint8_t> bytes = image;
      if (i % kBadEvery == 3) bytes.resize(bytes.size() / 3);
      if (i % kBadEvery == 7) bytes.assign(40, 'x');
      scratch_->write(name, bytes);
    }
  }

  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchDirectory;
    for (const char* folder : {"ppm", "ppm/in", "bmp", "bmp/in"}) {
      std::system(("mkdir -p " + scratch_->path(folder)).c_str());
    }
    build(kPpm, "ppm");
    build(kBmp, "bmp");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static std::vector<std::string> arguments(const Mask& mask, const std::string& folder,
                                            const std::string& output) {
    return {"-if",        scratch_->path(folder + "/in/*." + mask.extension),
            "-o",         scratch_->path(output + "/*.jpg"),
            "-maxWidth",  mask.width,
            "-maxHeight", mask.height,
            "-noexif"};
  }

  // The single-thread flow's outputs, made once per mask.
  static void singleThread(const Mask& mask, const std::string& folder) {
    const std::string output = folder + "/single";
    if (std::system(("test -d " + scratch_->path(output)).c_str()) == 0) return;
    std::system(("mkdir -p " + scratch_->path(output)).c_str());
    const ProgramRun single = run(arguments(mask, folder, output));
    // One broken file no longer loses the others: they are written, the broken ones counted.
    EXPECT_EQ(single.status, 1) << single.err;
    EXPECT_NE(single.err.find(" files failed"), std::string::npos) << single.err;
  }

  static void expectSameAsSingleThread(const Mask& mask, const std::string& folder,
                                       std::vector<std::string> options) {
    singleThread(mask, folder);
    const std::string output = folder + "/batch";
    std::system(
        ("rm -rf " + scratch_->path(output) + " && mkdir -p " + scratch_->path(output)).c_str());
    std::vector<std::string> all = arguments(mask, folder, output);
    all.insert(all.end(), options.begin(), options.end());
    const ProgramRun batch = run(all);
    EXPECT_EQ(batch.status, 1);
    const int bad =
        2 * (mask.files / kBadEvery) + (mask.files % kBadEvery > 3) + (mask.files % kBadEvery > 7);
    EXPECT_NE(
        batch.err.find(std::to_string(bad) + " of " + std::to_string(mask.files) + " files failed"),
        std::string::npos)
        << batch.err;
    EXPECT_NE(batch.out.find("Total encode time including all transfers for " +
                             std::to_string(mask.files - bad) + " images"),
              std::string::npos)
        << batch.out;
    for (int i = 0; i < mask.files; ++i) {
      char input[64];
      std::snprintf(input, sizeof input, "f%03d.%s", i, mask.extension);
      const std::string single = scratch_->path(folder + "/single/" + std::to_string(i) + ".jpg");
      const std::string ours = scratch_->path(output + "/" + std::to_string(i) + ".jpg");
      if (i % kBadEvery == 3 || i % kBadEvery == 7) {
        EXPECT_NE(batch.err.find(input), std::string::npos) << input;
        EXPECT_NE(std::system(("test -e " + ours).c_str()), 0) << ours;
        continue;
      }
      const std::vector<uint8_t> expected = testing::readFile(single);
      ASSERT_FALSE(expected.empty()) << single;
      EXPECT_EQ(testing::readFile(ours), expected) << ours;
    }
  }

  static inline testing::ScratchDirectory* scratch_ = nullptr;
  static inline const Mask kPpm{"pnm/testorig.ppm", "ppm", 200, "227", "149"};
  // 24-bit BMP: B, G, R rows that must keep their colours.
  static inline const Mask kBmp{"bmp/g_rgb24.bmp", "bmp", 24, "127", "64"};
};

struct Combination {
  const char* threads;
  const char* readers;
  const char* writers;
  const char* batch;
  const char* queue;
};

std::string combinationName(const ::testing::TestParamInfo<Combination>& info) {
  const Combination& c = info.param;
  return std::string("t") + c.threads + "r" + c.readers + "w" + c.writers + "b" + c.batch + "q" +
         c.queue;
}

class BatchEncodeCombinations : public BatchEncode,
                                public ::testing::WithParamInterface<Combination> {};

TEST_P(BatchEncodeCombinations, WritesEveryGoodFileAsTheSingleThreadFlow) {
  const Combination c = GetParam();
  expectSameAsSingleThread(kPpm, "ppm",
                           {"-thread", c.threads, "-threadR", c.readers, "-threadW", c.writers,
                            "-b", c.batch, "-queue", c.queue});
}

// Queue lengths that are not multiples of some thread count among them (20 slots for 7 readers,
// 5 slots for 3 threads, one slot for everyone).
INSTANTIATE_TEST_SUITE_P(ThreadsBatchesQueues, BatchEncodeCombinations,
                         ::testing::Values(Combination{"2", "1", "1", "1", "16"},
                                           Combination{"3", "2", "2", "3", "5"},
                                           Combination{"5", "7", "1", "1", "16"},
                                           Combination{"4", "3", "3", "5", "1"},
                                           Combination{"2", "2", "2", "7", "3"}),
                         combinationName);

TEST_F(BatchEncode, BmpKeepsItsColours) {
  expectSameAsSingleThread(kBmp, "bmp", {"-thread", "2", "-threadR", "2", "-b", "2"});
}

TEST_F(BatchEncode, UnwritableFolderIsReportedAndCounted) {
  std::vector<std::string> all = arguments(kBmp, "bmp", "no/such/folder");
  all.insert(all.end(), {"-thread", "2"});
  const ProgramRun batch = run(all);
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("0.jpg: could not be written"), std::string::npos) << batch.err;
  EXPECT_NE(batch.err.find(std::to_string(kBmp.files) + " of " + std::to_string(kBmp.files) +
                           " files failed"),
            std::string::npos)
      << batch.err;
}

// The single-thread encode's JPEG files, with a truncated one and one that is no JPEG at all,
// decoded by both flows: the same images, the same two failures.
class BatchDecodeCombinations : public BatchEncode,
                                public ::testing::WithParamInterface<Combination> {};

TEST_P(BatchDecodeCombinations, WritesEveryGoodFileAsTheSingleThreadFlow) {
  singleThread(kPpm, "ppm");
  const std::string folder = "ppm/single";
  const std::vector<uint8_t> good = testing::readFile(scratch_->path(folder + "/0.jpg"));
  scratch_->write(folder + "/0_cut.jpg",
                  std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 4));
  scratch_->write(folder + "/0_text.jpg", std::string("not a JPEG file"));
  const std::vector<std::string> inputs = listInputFiles(scratch_->path(folder + "/*.jpg"));
  auto decode = [&](const std::string& output, std::vector<std::string> options) {
    std::system(
        ("rm -rf " + scratch_->path(output) + " && mkdir -p " + scratch_->path(output)).c_str());
    std::vector<std::string> all = {"-if",        scratch_->path(folder + "/*.jpg"),
                                    "-o",         scratch_->path(output + "/*.ppm"),
                                    "-maxWidth",  kPpm.width,
                                    "-maxHeight", kPpm.height};
    all.insert(all.end(), options.begin(), options.end());
    return run(all);
  };
  const ProgramRun single = decode("ppm/decoded_single", {});
  EXPECT_EQ(single.status, 1);
  const Combination c = GetParam();
  const ProgramRun batch =
      decode("ppm/decoded_batch", {"-thread", c.threads, "-threadR", c.readers, "-threadW",
                                   c.writers, "-b", c.batch, "-queue", c.queue});
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("2 of " + std::to_string(inputs.size()) + " files failed"),
            std::string::npos)
      << batch.err;
  for (const char* bad : {"0_cut.jpg", "0_text.jpg"}) {
    EXPECT_NE(batch.err.find(bad), std::string::npos) << bad;
  }
  int missing = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "/" + std::to_string(i) + ".ppm";
    const std::vector<uint8_t> expected =
        testing::readFile(scratch_->path("ppm/decoded_single" + name));
    missing += expected.empty();
    EXPECT_EQ(testing::readFile(scratch_->path("ppm/decoded_batch" + name)), expected) << name;
  }
  EXPECT_EQ(missing, 2);
}

INSTANTIATE_TEST_SUITE_P(ThreadsBatchesQueues, BatchDecodeCombinations,
                         ::testing::Values(Combination{"2", "1", "1", "1", "16"},
                                           Combination{"3", "2", "3", "2", "7"},
                                           Combination{"4", "5", "1", "3", "1"}),
                         combinationName);

// Every shared JPEG file: 12-bit ones take the CPU decoder and progressive ones libjpeg-turbo in
// the batch as in the single-thread flow, and the refused ones fail with the same messages.
TEST_F(BatchEncode, SharedJpegFilesDecodeAsInTheSingleThreadFlow) {
  auto decode = [&](const std::string& output, std::vector<std::string> options) {
    std::system(("mkdir -p " + scratch_->path(output)).c_str());
    std::vector<std::string> all = {"-if",        testing::testData("jpeg/*.jpg"),
                                    "-o",         scratch_->path(output + "/*.tif"),
                                    "-maxWidth",  "2048",
                                    "-maxHeight", "2048"};
    all.insert(all.end(), options.begin(), options.end());
    return run(all);
  };
  const ProgramRun single = decode("shared_single", {});
  const ProgramRun batch = decode("shared_batch", {"-thread", "3", "-threadR", "2", "-b", "2"});
  EXPECT_EQ(batch.status, single.status);
  // The same lines, whatever order the threads finished in.
  EXPECT_EQ(sortedLines(batch.err), sortedLines(single.err));
  const std::vector<std::string> inputs = listInputFiles(testing::testData("jpeg/*.jpg"));
  int written = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string name = "/" + std::to_string(i) + ".tif";
    const std::vector<uint8_t> expected = testing::readFile(scratch_->path("shared_single" + name));
    written += !expected.empty();
    EXPECT_EQ(testing::readFile(scratch_->path("shared_batch" + name)), expected) << inputs[i];
  }
  EXPECT_GT(written, 0);
}

// Damaged files are written in the batch as in the single-thread flow, each named once with its
// warning and counted; with no failure the run succeeds.
// The decode options apply in the batch as in the single-thread flow: the same scaled, cropped,
// upright and smoothed files.
TEST(BatchDecode, DecodeOptionsGiveTheSingleThreadFlowsFiles) {
  testing::ScratchDirectory scratch;
  scratch.write("a.jpg", testing::readFile(testing::testData("jpeg/testorig.jpg")));
  scratch.write("b.jpg", testing::readFile(testing::testData("jpeg/hopper_orientation_6.jpg")));
  scratch.write("c.jpg", testing::readFile(testing::testData("jpeg/testimgp.jpg")));
  std::system(("mkdir -p " + scratch.path("single") + " " + scratch.path("batch")).c_str());
  auto decode = [&](const std::string& output, std::vector<std::string> options) {
    std::vector<std::string> all = {"-if",         scratch.path("*.jpg"),
                                    "-o",          scratch.path(output + "/*.ppm"),
                                    "-maxWidth",   "256",
                                    "-maxHeight",  "256",
                                    "-scale",      "1/2",
                                    "-crop",       "40x30+3+5",
                                    "-autorotate", "-smooth"};
    all.insert(all.end(), options.begin(), options.end());
    return run(all);
  };
  EXPECT_EQ(decode("single", {}).status, 0);
  EXPECT_EQ(decode("batch", {"-thread", "2"}).status, 0);
  for (int i = 0; i < 3; ++i) {
    const std::string name = "/" + std::to_string(i) + ".ppm";
    const std::vector<uint8_t> expected = testing::readFile(scratch.path("single" + name));
    EXPECT_FALSE(expected.empty()) << name;
    EXPECT_EQ(testing::readFile(scratch.path("batch" + name)), expected) << name;
  }
}

TEST(BatchDecode, DamagedFilesAreWrittenWithWarningsAndCounted) {
  testing::ScratchDirectory scratch;
  std::vector<uint8_t> garbage = testing::readFile(testing::testData("jpeg/testorig.jpg"));
  garbage.insert(garbage.end() - 2, 16, 0x5A);  // bytes between the last block and the EOI
  scratch.write("a.jpg", testing::readFile(testing::testData("jpeg/testorig.jpg")));
  scratch.write("b.jpg", testing::readFile(testing::testData("jpeg/extraneous-data.jpg")));
  scratch.write("c.jpg", testing::readFile(testing::ownData("compat/cmyk_adobe.jpg")));
  scratch.write("d.jpg", garbage);
  scratch.write("e.jpg", testing::readFile(testing::testData("jpeg/testimgari.jpg")));
  std::system(("mkdir -p " + scratch.path("single") + " " + scratch.path("batch")).c_str());
  auto decode = [&](const std::string& output, std::vector<std::string> options) {
    std::vector<std::string> all = {
        "-if", scratch.path("*.jpg"), "-o", scratch.path(output + "/*.ppm"), "-maxWidth",
        "256", "-maxHeight",          "256"};
    all.insert(all.end(), options.begin(), options.end());
    return run(all);
  };
  const ProgramRun single = decode("single", {});
  const ProgramRun batch = decode("batch", {"-thread", "2", "-threadR", "2", "-b", "2"});
  EXPECT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(batch.status, 0) << batch.err;
  for (const char* warned : {"b.jpg", "d.jpg"}) {
    const std::string line = scratch.path(warned) + ": warning: ";
    const size_t at = batch.err.find(line);
    EXPECT_NE(at, std::string::npos) << warned << "\n" << batch.err;
    EXPECT_EQ(batch.err.find(line, at + 1), std::string::npos) << warned << " named twice";
  }
  const std::string count = "2 of 5 files decoded with warnings\n";
  ASSERT_GE(batch.err.size(), count.size());
  EXPECT_EQ(batch.err.substr(batch.err.size() - count.size()), count) << batch.err;
  EXPECT_EQ(batch.err.find("failed"), std::string::npos) << batch.err;
  // The same lines as the single-thread flow's, whatever order the threads finished in.
  EXPECT_EQ(sortedLines(batch.err), sortedLines(single.err));
  for (int i = 0; i < 5; ++i) {
    const std::string name = "/" + std::to_string(i) + ".ppm";
    const std::vector<uint8_t> expected = testing::readFile(scratch.path("single" + name));
    EXPECT_FALSE(expected.empty()) << name;
    EXPECT_EQ(testing::readFile(scratch.path("batch" + name)), expected) << name;
  }
}

struct ReportCase {
  bool info;
  bool brief;
  std::string expected;
};

class BatchReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(BatchReport, Lines) {
  std::vector<BatchStatistics> statistics(2);
  statistics[0] = {1.5, 0.5, 0, 3, 0.25, 0.125, 0.0625, 0.0625, 0.1};
  statistics[1] = {1.0, 0.25, 0, 1, 0.125, 0.0625, 0.03125, 0.03125, 0.2};
  BaseOptions options;
  options.Info = GetParam().info;
  options.BriefInfo = GetParam().brief;
  options.NumberOfReaderThreads = 1;
  options.NumberOfWriterThreads = 3;
  ::testing::internal::CaptureStdout();
  printBatchReport(statistics, options, "encode");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    InfoBriefPlain, BatchReport,
    ::testing::Values(
        ReportCase{false, true,
                   "Requested GPU memory size: 2.50 MB\n"
                   "Process time for 4 images without HDD I/O and excluding device-to-host "
                   "transfer = 200.00 ms; 20 FPS\n"},
        ReportCase{true, false,
                   "Requested GPU memory size: 2.50 MB\n"
                   "Processed 4 images on 2 processor threads.\n"
                   "Max/Avg Total Time per thread 500.0/375.0 ms; 8.0/10.7 FPS\n"
                   "Max/Avg Pipleline Time per thread 250.0/187.5 ms; 16.0/21.3 FPS\n"
                   "Avg Reader wait time per thread 93.8 ms for 1 reader thread\n"
                   "Avg Writer wait time per thread 46.9 ms for 3 writer threads\n"
                   "Avg Allocation time per thread 46.9 ms\n"},
        ReportCase{false, false,
                   "Requested GPU memory size: 2.50 MB\n"
                   "Total encode time including all transfers for 4 images per 2 threads = "
                   "250.0 ms; 16.0 FPS;\n"}));

}  // namespace
}  // namespace vexa::app

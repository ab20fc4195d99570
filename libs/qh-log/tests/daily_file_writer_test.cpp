/*
 * Checks how the writer picks, creates and appends to the daily log file, and how it reports a
 * file it can't open. Each case works in its own scratch folder and passes in a clock, so the day
 * is fixed or moved by hand and the file names are known in advance.
 */
#include <qh_log/daily_file_writer.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The order of the members matters: path is initialized from scratch, which must be constructed
// first.
struct TempDir {
  qh_testkit::ScratchDir scratch{"qh-log-test"};
  fs::path path = scratch.path();
};

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A UTC time in January 2025, at noon unless an hour is given.
qh_log::TimePoint day(int d, int h = 12) { return sys_days{year{2025} / 1 / d} + hours{h}; }

TEST(DailyFileWriter, AppendsToTheFileOfTheCurrentUtcDay) {
  TempDir dir;
  qh_log::TimePoint now = day(30, 23);
  // The clock reads now by reference, so assigning to now moves the writer to another day.
  qh_log::DailyFileWriter writer(dir.path, qh_log::EchoToStdout::No, [&] { return now; });

  // The value is the number of bytes written: a letter and a line feed make 2.
  ASSERT_EQ(writer.write("a\n").value(), 2u);
  ASSERT_EQ(writer.write("b\n").value(), 2u);
  now = day(31, 0);  // midnight passed: the next line goes to the new day's file
  ASSERT_EQ(writer.write("c\n").value(), 2u);

  EXPECT_EQ(read(dir.path / "2025-01-30.log"), "a\nb\n");
  EXPECT_EQ(read(dir.path / "2025-01-31.log"), "c\n");
}

TEST(DailyFileWriter, KeepsExistingContentAndCreatesPrivateFiles) {
  TempDir dir;
  // The temporary stream is closed at the end of this statement, so its text is on disk before the
  // writer opens the file.
  std::ofstream(dir.path / "2025-01-30.log") << "earlier run\n";
  qh_log::DailyFileWriter writer(dir.path, qh_log::EchoToStdout::No, [] { return day(30); });
  ASSERT_TRUE(writer.write("next\n").has_value());
  EXPECT_EQ(read(dir.path / "2025-01-30.log"), "earlier run\nnext\n");

  // Another day, because the mode has to be checked on a file the writer creates itself; the one
  // above was made by the test.
  qh_log::DailyFileWriter other(dir.path, qh_log::EchoToStdout::No, [] { return day(29); });
  ASSERT_TRUE(other.write("x\n").has_value());
  struct stat st{};
  ASSERT_EQ(::stat((dir.path / "2025-01-29.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(DailyFileWriter, AnOpenFailureIsReturnedAndTheNextWriteTriesAgain) {
  TempDir dir;
  fs::create_directory(dir.path / "2025-01-30.log");  // a folder where the file belongs
  qh_log::DailyFileWriter writer(dir.path, qh_log::EchoToStdout::No, [] { return day(30); });

  auto failed = writer.write("lost\n");
  ASSERT_FALSE(failed.has_value());
  // The error is the system's own code, so callers can tell the reasons apart.
  EXPECT_EQ(failed.error(), std::errc::is_a_directory);

  fs::remove(dir.path / "2025-01-30.log");
  ASSERT_TRUE(writer.write("kept\n").has_value());
  // The failed line is not kept for later: only the second one is in the file.
  EXPECT_EQ(read(dir.path / "2025-01-30.log"), "kept\n");
}

TEST(DailyFileWriter, DoesNotFollowASymbolicLink) {
  TempDir dir;
  std::ofstream(dir.path / "target") << "";
  fs::create_symlink(dir.path / "target", dir.path / "2025-01-30.log");
  qh_log::DailyFileWriter writer(dir.path, qh_log::EchoToStdout::No, [] { return day(30); });
  EXPECT_FALSE(writer.write("x\n").has_value());
  // The write must fail and also leave the file behind the link empty.
  EXPECT_EQ(read(dir.path / "target"), "");
}

}  // namespace

}  // namespace QH_TEST_FILE

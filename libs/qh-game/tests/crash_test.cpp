/*
 * Checks how a crash is turned into text for the user. Captured stderr goes into a StderrText, and
 * build_crash_summary picks the error text from it, adds an excerpt of the latest crash report if
 * there is one, and ends with the runtime and exit code. The expected strings are compared whole,
 * so a change in wording, blank lines or order fails here. Every test has its own Scratch as the
 * game folder, because the summary also looks there for reports.
 */
#include <qh_game/crash.hpp>

#include <gtest/gtest.h>

#include "support.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_game::crash;
using namespace std::chrono_literals;
using game_test::Scratch;
using game_test::write;

TEST(CrashSummary, ErrorLineTable) {
  Scratch game;
  const struct {
    const char* name;
    std::string stderr_text;
    std::optional<std::uint32_t> code;
    // Shown in whole seconds, rounded to the nearest: 150499ms gives 150s and 150500ms gives 151s.
    std::chrono::milliseconds runtime;
    std::string expected;
  } cases[] = {
      {"exception line wins over Caused by",
       "Exception in thread \"main\" java.lang.IllegalStateException: boom\nCaused by: x\n", 1, 3000ms,
       "boom\n\nRuntime: 3s, Exit code: 1"},
      {"no pattern: the last three lines", "l1\nl2\n\n  \nl3\nl4\nl5\n", 1, 150499ms, "l3\nl4\nl5\n\nRuntime: 150s, Exit code: 1"},
      {"rounding half away from zero", "Fatal: gl\n", 1, 150500ms, "gl\n\nRuntime: 151s, Exit code: 1"},
      {"empty and code 1", "", 1, 0ms,
       "Game crashed with exit code 1, signal: none\n\nNo stderr output — likely a native crash (GPU driver, out of "
       "memory, or system kill).\n\nRuntime: 0s, Exit code: 1"},
      {"absent code", "Error: x\n", std::nullopt, 1000ms, "x\n\nRuntime: 1s, Exit code: null"},
      {"large code", "Error: x\n", 3221225477u, 1000ms, "x\n\nRuntime: 1s, Exit code: 3221225477"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The game folder holds no crash reports here, so no report section stands between the error
    // text and the runtime.
    EXPECT_EQ(build_crash_summary(StderrText(c.stderr_text), c.code, c.runtime, game.path()), c.expected);
  }
}

TEST(CrashSummary, ExceptionLineKeepsTextAfterTheFirstColon) {
  Scratch game;
  // Group 1 of the exception pattern: after the first ":" that follows the words.
  EXPECT_EQ(build_crash_summary(StderrText("Exception in thread \"main\" a.B: boom: deeper\n"), 1, 0ms, game.path()),
            "boom: deeper\n\nRuntime: 0s, Exit code: 1");
}

TEST(CrashReport, LatestByNameAndSection) {
  Scratch game;
  write(game / "crash-reports/crash-2024-01-01_10.00.00-client.txt", "old");
  // The excerpt starts at the report header, which drops the junk line, and ends before the blank
  // line ahead of the next section.
  write(game / "crash-reports/crash-2024-01-02_09.00.00-client.txt",
        "junk\n---- Minecraft Crash Report ----\nDescription: x\n\n-- Head --\nmore");
  // This name sorts after both crash- names, so it would be picked if names were not filtered.
  write(game / "crash-reports/report.txt", "ignored");
  EXPECT_EQ(find_latest_crash_report(game.path()), "---- Minecraft Crash Report ----\nDescription: x\n");
  // Sorts after the 2024 names and so becomes the latest. It has no report header, and 500 of its
  // 600 characters are returned.
  write(game / "crash-reports/crash-2025.txt", std::string(600, 'r'));
  EXPECT_EQ(find_latest_crash_report(game.path()), std::string(500, 'r'));
  Scratch empty;
  EXPECT_EQ(find_latest_crash_report(empty.path()), std::nullopt);
  EXPECT_EQ(build_crash_summary(StderrText("Error: e\n"), 2, 0ms, game.path()),
            "e\n\nCrash report: " + std::string(500, 'r') + "\n\nRuntime: 0s, Exit code: 2");
}

TEST(StderrText, PastTheCapKeepsFirstMatchesAndTail) {
  Scratch game;
  StderrText text(4096);
  text.append("start\n");
  text.append("Caused by: early cause\n");
  // These 400 lines come to 5890 bytes, which takes the input past the 4096 given above.
  for (int i = 0; i < 400; ++i) text.append("noise line " + std::to_string(i) + "\n");
  text.append("Error: split ");  // a line split between two pieces
  text.append("across pieces\n");
  text.append("last one\n");
  ASSERT_TRUE(text.capped());
  EXPECT_LE(text.text().size(), 64u * 1024);
  // Pattern order decides: "Error:" (2) before "Caused by:" (3).
  EXPECT_EQ(text.first_matches()[1], "split across pieces");
  EXPECT_EQ(text.first_matches()[2], "early cause");
  EXPECT_EQ(build_crash_summary(text, 1, 0ms, game.path()), "split across pieces\n\nRuntime: 0s, Exit code: 1");

  StderrText plain(4096);
  // No line here matches an error pattern, so the summary falls back to the last three lines.
  for (int i = 0; i < 300; ++i) plain.append("noise " + std::to_string(i) + "\n");
  EXPECT_EQ(build_crash_summary(plain, 1, 0ms, game.path()), "noise 297\nnoise 298\nnoise 299\n\nRuntime: 0s, Exit code: 1");
}

}  // namespace

}  // namespace QH_TEST_FILE

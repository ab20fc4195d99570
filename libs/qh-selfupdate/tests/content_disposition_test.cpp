/*
 * Pins down how a file name is taken from a Content-Disposition header and which header bytes are
 * acceptable. The first test walks a table and compares both the name and the log, since a refused
 * name must leave one warning and the other rows none. The second test calls the byte check
 * directly.
 */
#include <qh_selfupdate/content_disposition.hpp>

#include <string>
#include <vector>

#include <qh_log/capture.hpp>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

TEST(ContentDisposition, FileNames) {
  // A name that is there but cannot name a file of its own is refused with a
  // WARN line quoting it; a header without a readable name is not worth one.
  struct Case {
    const char* value;
    std::optional<std::string> name;
    // Null expects no warning, while "" expects a warning that quotes an empty name.
    const char* unsafe = nullptr;  // the name quoted by the WARN line
  };
  // Both slash kinds separate folders and trailing ones are dropped, so "dir/" gives "dir" but
  // "a\.." ends in ".." and is refused. Single quotes vanish wherever they stand, percent escapes
  // stay undecoded, and the parameter name is matched in lower case only, though "filenames"
  // passes too.
  const Case cases[] = {
      {R"(attachment; filename="Setup.exe")", "Setup.exe"},
      {R"(attachment; filename=Setup.exe; size=3)", "Setup.exe"},
      {R"(attachment; filename='Setup.exe')", "Setup.exe"},
      {R"(attachment; filename="..\..\Setup.exe")", "Setup.exe"},
      {R"(attachment; filename="a/b/Setup.exe/")", "Setup.exe"},
      {R"(attachment; filename="..")", std::nullopt, ".."},
      {R"(attachment; filename=".")", std::nullopt, "."},
      {R"(attachment; filename="")", std::nullopt, ""},
      {R"(attachment; filename="dir/")", "dir"},
      {R"(attachment; filename="/")", std::nullopt, "/"},
      {R"(attachment; filename="a\..")", std::nullopt, "a\\.."},
      {R"(attachment; filename*=UTF-8''Setup%20X.exe)", "UTF-8Setup%20X.exe"},
      {R"(attachment; filename="unterminated)", std::nullopt},
      {R"(attachment; filename="it's.exe")", "its.exe"},
      {R"(attachment; filename=" spaced .exe")", " spaced .exe"},
      {R"(attachment; filename= Setup.exe)", " Setup.exe"},
      {R"(attachment; filename; other=x)", std::nullopt},
      {"attachment; filename\n=x", std::nullopt},
      {R"(attachment; FILENAME="Setup.exe")", std::nullopt},
      {R"(attachment; name="x")", std::nullopt},
      {R"(attachment; filename)", std::nullopt},
      {R"(inline; filenames="a.exe")", "a.exe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A capture for each row keeps one row's warning out of the next row's count.
    qh_log::LogCapture log;
    EXPECT_EQ(qh_selfupdate::filename_from_content_disposition(c.value), c.name);
    std::vector<std::string> warnings;
    if (c.unsafe != nullptr) {
      warnings.push_back(std::string("[Download] Ignoring unsafe Content-Disposition filename '") + c.unsafe +
                         "': Небезопасное имя файла: " + c.unsafe);
    }
    EXPECT_EQ(log.messages(qh_log::Level::Warn), warnings);
    // The total equals the warnings, so nothing was logged at another level either.
    EXPECT_EQ(log.lines().size(), warnings.size()) << log.text();
  }
}

TEST(ContentDisposition, OnlyVisibleAsciiHeadersAreRead) {
  // A tab is accepted among the visible characters; bytes above ASCII, DEL and a newline are not.
  EXPECT_TRUE(qh_selfupdate::is_visible_ascii_header("attachment;\tfilename=\"a b.exe\""));
  EXPECT_FALSE(qh_selfupdate::is_visible_ascii_header("attachment; filename=\"\xD0\xAF.exe\""));
  EXPECT_FALSE(qh_selfupdate::is_visible_ascii_header("a\x7f"));
  EXPECT_FALSE(qh_selfupdate::is_visible_ascii_header("a\nb"));
}

}  // namespace

}  // namespace QH_TEST_FILE

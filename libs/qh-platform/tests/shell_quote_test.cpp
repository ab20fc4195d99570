/*
 * Checks the quoting for POSIX shells against fixed texts and then with a real /bin/sh. A value is
 * wrapped in single quotes, inside which a shell interprets nothing.
 */
#include <qh_platform/shell_quote.hpp>

#include <sys/wait.h>

#include <cstdio>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_platform::shell_quote;

// A quote within the value closes the quoting, adds an escaped quote and opens it again, so it's
// becomes 'it'\''s'. Empty text still gives a pair of quotes, or the argument would vanish.
TEST(ShellQuote, QuotesAsTheRulesSay) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"it's", R"('it'\''s')"},
      {"", "''"},
      {"plain", "'plain'"},
      {"''", R"(''\'''\''')"},
      {"$(rm -rf ~) `x` \"y\" \\ \n", "'$(rm -rf ~) `x` \"y\" \\ \n'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shell_quote(c.in), c.out);
  }
  EXPECT_EQ(shell_quote(std::uint32_t{4242}), "'4242'");
  EXPECT_EQ(shell_quote(-7), "'-7'");
  EXPECT_EQ(shell_quote(std::filesystem::path("/a b/it's")), R"('/a b/it'\''s')");
}

TEST(ShellQuote, ARealShellReadsTheValueBackUnchanged) {
  const std::string nasty = "a'b\"c$(echo x)`d`\\e\tf;g|h&i*";
  // Quoted once as the argument of printf and again as the script for -c, since popen runs a shell
  // of its own.
  const std::string script = "printf '%s' " + shell_quote(nasty);
  FILE* sh = ::popen(("/bin/sh -c " + shell_quote(script)).c_str(), "r");
  ASSERT_NE(sh, nullptr);
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, sh)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(sh), 0);
  EXPECT_EQ(out, nasty);
}

}  // namespace

}  // namespace QH_TEST_FILE

/*
 * Checks the pure functions that choose libraries, match natives to a system and build the text
 * that tells whether the natives changed. No files or server are involved. The expectations built
 * on kOsName and kArchName are those of a Linux x86_64 build.
 */
#include "qh_sync/libraries.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_sync::LibraryFile;
namespace natives = qh_sync::natives;

// Sets only the name and platform, the rest stays at its default. No platform means that the
// library is for every system.
LibraryFile lib(std::string name, std::optional<std::string> platform = std::nullopt) {
  LibraryFile f;
  f.name = std::move(name);
  f.platform = std::move(platform);
  return f;
}

TEST(SelectLibraries, PlatformAndNatives) {
  // The platform is compared exactly, so "Linux" is dropped. The natives entry is dropped too
  // although its platform fits: this selection leaves natives out.
  const std::vector<LibraryFile> list = {lib("a:any:1"), lib("a:linux:1", "linux"), lib("a:win:1", "windows"),
                                         lib("a:Linux:1", "Linux"), lib("a:n:1:natives-linux", "linux")};
  std::vector<std::string> names;
  for (const auto& l : qh_sync::libraries::select_libraries(list)) names.push_back(l.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a:any:1", "a:linux:1"}));
}

TEST(MatchesPlatform, X86_64NeverTakesOtherArchitectures) {
  // A name without an architecture fits; one that gives an architecture must give exactly this
  // one, so "x86_64-arm64" is refused although it begins with the right one.
  const std::pair<const char*, bool> cases[] = {
      {"g:a:1:natives-linux", true},          {"g:a:1:natives-linux-x86_64", true},
      {"g:a:1:natives-linux-x86", false},     {"g:a:1:natives-linux-arm64", false},
      {"g:a:1:natives-linux-arm32", false},   {"g:a:1:natives-linux-aarch64", false},
      {"g:a:1:natives-windows", false},       {"g:a:1:natives-windows-x86_64", false},
      {"g:a:1:", false},                      {"natives-linux", true},
      {"g:a:1:natives-", false},              {"g:a:1:linux", false},
      {"g:a:1:natives-linux-x86_64-arm64", false}};
  for (const auto& [name, want] : cases) {
    EXPECT_EQ(natives::matches_platform(name, natives::kOsName, natives::kArchName), want) << name;
  }
  EXPECT_TRUE(natives::matches_platform("g:a:1:natives-linux-arm64", "linux", "arm64"));
  EXPECT_FALSE(natives::matches_platform("g:a:1:natives-linux-x86_64", "linux", "arm64"));
}

TEST(NativesManifest, SortedLowerCaseLines) {
  LibraryFile b = lib("g:b:1:natives-linux");
  b.file_name = "b.jar";
  b.sha1 = "FF";
  LibraryFile a = lib("g:a:1:natives-linux");
  a.file_name = "a.jar";
  a.sha256 = "AB12";
  a.sha1 = "00";
  LibraryFile c = lib("g:c:1:natives-linux");
  c.file_name = "c.jar";
  c.sha256 = "";
  // Lines are sorted by file name. The SHA-256 wins over the SHA-1, so a.jar gives ab12 and not
  // 00; b.jar falls back to its SHA-1, and c.jar, with neither, keeps an empty value after the
  // colon.
  const std::string text = natives::natives_manifest_text({b, a, c});
  EXPECT_EQ(text, "a.jar:ab12\nb.jar:ff\nc.jar:");
  // A line break at the end makes no difference, but missing lines do.
  EXPECT_TRUE(natives::fingerprint_unchanged(text + "\n", text));
  EXPECT_FALSE(natives::fingerprint_unchanged("a.jar:ab12", text));
  EXPECT_EQ(natives::natives_manifest_text({}), "");
}

}  // namespace

}  // namespace QH_TEST_FILE

/*
 * Checks how the environment of the game process is prepared: which temp folder is used, whether
 * it can be written to, and which variables the game gets. probe_temp_dir gives nullopt when the
 * folder works, a replacement path when it does not, or an error when no replacement can be made.
 * game_environment takes such an optional path together with the starting variables and a GPU
 * choice, and returns the new list. The probe tests work on real folders inside a Scratch, while
 * the others pass plain lists.
 */
#include <qh_game/env.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>
#include <string>

#include "qh_testkit/refused_removal.hpp"
#include "qh_testkit/skip.hpp"
#include "support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace qh_game::env;
using game_test::Log;
using game_test::Scratch;
using game_test::write;

TEST(SystemTempDir, TmpdirElseTmp) {
  EXPECT_EQ(system_temp_dir({{"TMPDIR", "/var/tmp"}}), "/var/tmp");
  EXPECT_EQ(system_temp_dir({{"TMPDIR", ""}}), "/tmp");
  EXPECT_EQ(system_temp_dir({}), "/tmp");
}

TEST(ProbeTempDir, WritableFolderNeedsNoOverride) {
  Scratch s;
  auto r = probe_temp_dir(s.path(), s / "home");
  // The result has two layers: an error stops the launch, while a success holding nullopt means
  // the folder can be used as it is.
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_TRUE(fs::is_empty(s.path()));  // the probe file is gone
}

TEST(ProbeTempDir, UnusableFolderFallsBack) {
  Scratch s;
  write(s / "a-file", "x");
  // One path does not exist and the other is a regular file, so a probe file cannot be created in
  // either.
  for (const fs::path& tmp : {s / "missing", s / "a-file"}) {
    SCOPED_TRACE(tmp.string());
    // Marks the place in the log so that the search below sees this pass only; otherwise the
    // message of the first pass would satisfy the second.
    const auto at = Log::mark();
    auto r = probe_temp_dir(tmp, s / "home");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s / "home/tmp");
    // On the second pass the fallback folder is already there from the first, so making it again
    // has to succeed too.
    EXPECT_TRUE(fs::is_directory(s / "home/tmp"));
    EXPECT_NE(Log::since(at).find("System TEMP is not writable, using fallback tmpdir: " + (s / "home/tmp").string()),
              std::string::npos);
  }
  // A fallback that cannot be made stops the launch with "mkdir".
  write(s / "filehome", "x");
  // The parent is a regular file, so no folder can be made below it. The error names the folder
  // that was to be made, not the parent.
  auto bad = probe_temp_dir(s / "missing", s / "filehome");
  ASSERT_FALSE(bad);
  const auto* io = std::get_if<qh_game::GameError::Io>(&bad.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->op, "mkdir");
  EXPECT_EQ(io->path, s / "filehome/tmp");
}

// A probe that is written but cannot be removed counts against the folder, and
// stays as written: named by the time in milliseconds, holding "test".
TEST(ProbeTempDir, AProbeThatCannotBeRemovedFallsBack) {
  Scratch s;
  fs::create_directories(s / "tmp");
  const auto millis = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // The clock is read on both sides of the probe, so the time in the file name must lie between
  // the two values.
  const auto before = millis();
  const auto said = qh_testkit::with_removal_refused([&] {
    // The two-layer result is flattened into one string, which keeps a failure, no override and a
    // fallback path apart in a single comparison.
    auto r = probe_temp_dir(s / "tmp", s / "home");
    if (!r) return std::string("failed");
    return r->has_value() ? (*r)->string() : std::string("no override");
  });
  const auto after = millis();
  // Where the refusal cannot be set up, the test is skipped with the reason instead of failing.
  if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
  EXPECT_EQ(*said, (s / "home/tmp").string());

  // The fallback lies under home, so this folder can hold nothing but what the probe left behind.
  const std::vector<fs::path> left(fs::directory_iterator(s / "tmp"), fs::directory_iterator{});
  ASSERT_EQ(left.size(), 1u);
  const std::string name = left[0].filename().string();
  const std::string prefix = ".launcher-tmp-test-";
  ASSERT_TRUE(name.starts_with(prefix)) << name;
  const auto time = std::stoll(name.substr(prefix.size()));
  EXPECT_GE(time, before) << name;
  EXPECT_LE(time, after) << name;
  EXPECT_EQ(game_test::slurp(left[0]), "test");
}

TEST(GameEnvironment, Table) {
  // A UTF-8 locale: nothing is added for it (see GameEnvironment.Locale).
  const EnvList base = {
      {"HOME", "/root"}, {"DXGI_GPU_PREFERENCE", "7"}, {"LD_LIBRARY_PATH", "/opt/lib"}, {"LANG", "ru_RU.UTF-8"}};
  const struct {
    const char* name;
    EnvList env;
    // A path replaces TMPDIR where it stands and appends TEMP and TMP; with nullopt none of them
    // is added.
    std::optional<fs::path> tmp;
    // 0 leaves the GPU variables as they came, 1 asks for the integrated GPU and larger values for
    // the discrete one: 9 ends up as DXGI_GPU_PREFERENCE 2.
    std::uint8_t gpu;
    // Order counts in the comparison: a variable that exists is changed in its place and new ones
    // go to the end. In the AppImage row APPDIR goes, PATH loses its entry under /m, and
    // LD_LIBRARY_PATH, whose one entry lay under /m, is removed altogether.
    EnvList expected;
  } cases[] = {
      {"system default keeps everything", base, std::nullopt, 0, base},
      {"integrated", base, std::nullopt, 1,
       {{"HOME", "/root"},
        {"DXGI_GPU_PREFERENCE", "1"},
        {"LD_LIBRARY_PATH", "/opt/lib"},
        {"LANG", "ru_RU.UTF-8"},
        {"DRI_PRIME", "0"}}},
      {"discrete (any value above 2 too)", base, std::nullopt, 9,
       {{"HOME", "/root"},
        {"DXGI_GPU_PREFERENCE", "2"},
        {"LD_LIBRARY_PATH", "/opt/lib"},
        {"LANG", "ru_RU.UTF-8"},
        {"__NV_PRIME_RENDER_OFFLOAD", "1"},
        {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
        {"DRI_PRIME", "1"}}},
      {"fallback temp folder", {{"TMPDIR", "/nope"}, {"LC_ALL", "C.UTF-8"}}, fs::path("/h/tmp"), 0,
       {{"TMPDIR", "/h/tmp"}, {"LC_ALL", "C.UTF-8"}, {"TEMP", "/h/tmp"}, {"TMP", "/h/tmp"}}},
      {"inside an AppImage",
       {{"APPDIR", "/m"}, {"PATH", "/m/bin:/bin"}, {"LD_LIBRARY_PATH", "/m/lib"}, {"HOME", "/r"}, {"LANG", "C.utf8"}},
       std::nullopt, 0, {{"PATH", "/bin"}, {"HOME", "/r"}, {"LANG", "C.utf8"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(game_environment(c.env, c.tmp, c.gpu), c.expected);
  }
}

// The JVM decodes its arguments in the character set of LC_ALL, else
// LC_CTYPE, else LANG: a UTF-8 one is kept, anything else gets C.UTF-8.
TEST(GameEnvironment, Locale) {
  const struct {
    const char* name;
    EnvList env;
    std::optional<std::string> lc_all;  // the game's LC_ALL, nullopt when unset
  } cases[] = {
      {"no locale at all", {{"HOME", "/r"}}, "C.UTF-8"},
      {"LANG names UTF-8", {{"LANG", "ru_RU.UTF-8"}}, std::nullopt},
      {"lower case without a dash, with a modifier", {{"LANG", "de_DE.utf8@euro"}}, std::nullopt},
      {"LANG of another character set", {{"LANG", "ru_RU.KOI8-R"}}, "C.UTF-8"},
      {"the C locale", {{"LANG", "C"}}, "C.UTF-8"},
      {"POSIX in LC_ALL", {{"LC_ALL", "POSIX"}, {"LANG", "ru_RU.UTF-8"}}, "C.UTF-8"},
      {"LC_CTYPE of UTF-8 under a plain LANG", {{"LANG", "C"}, {"LC_CTYPE", "C.UTF-8"}}, std::nullopt},
      {"LC_CTYPE C decides over a UTF-8 LANG", {{"LANG", "en_US.UTF-8"}, {"LC_CTYPE", "C"}}, "C.UTF-8"},
      {"an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, ""},
      {"a UTF-8 LC_ALL is kept", {{"LC_ALL", "ru_RU.UTF-8"}}, "ru_RU.UTF-8"},
      {"UTF-16 is not UTF-8", {{"LANG", "xx.UTF-16"}}, "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no temp folder and GPU choice 0, the locale rule is the only one at work on these rows.
    const EnvList env = game_environment(c.env, std::nullopt, 0);
    // Stays nullopt when the list has no LC_ALL, which tells a variable that was never added from
    // one with a value.
    std::optional<std::string> lc_all;
    for (const auto& [name, value] : env) {
      if (name == "LC_ALL") lc_all = value;
    }
    EXPECT_EQ(lc_all, c.lc_all);
    // Nothing else changes.
    for (const auto& [name, value] : c.env) {
      // This one may be replaced, as when POSIX becomes C.UTF-8, and has been compared above.
      if (name == "LC_ALL") continue;
      // Looks for the name and value as a pair, so a changed value fails as well as a missing
      // variable; the position is not tested here.
      EXPECT_NE(std::find(env.begin(), env.end(), std::pair<std::string, std::string>{name, value}), env.end()) << name;
    }
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

#include <qh_game/env.hpp>

#include <gtest/gtest.h>

#include "support.hpp"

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
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::nullopt);
  EXPECT_TRUE(fs::is_empty(s.path()));  // the probe file is gone
}

TEST(ProbeTempDir, UnusableFolderFallsBack) {
  Scratch s;
  write(s / "a-file", "x");
  for (const fs::path& tmp : {s / "missing", s / "a-file"}) {
    SCOPED_TRACE(tmp.string());
    const auto at = Log::mark();
    auto r = probe_temp_dir(tmp, s / "home");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, s / "home/tmp");
    EXPECT_TRUE(fs::is_directory(s / "home/tmp"));
    EXPECT_NE(Log::since(at).find("System TEMP is not writable, using fallback tmpdir: " + (s / "home/tmp").string()),
              std::string::npos);
  }
  // A fallback that cannot be made stops the launch with "mkdir".
  write(s / "filehome", "x");
  auto bad = probe_temp_dir(s / "missing", s / "filehome");
  ASSERT_FALSE(bad);
  const auto* io = std::get_if<qh_game::GameError::Io>(&bad.error().value);
  ASSERT_NE(io, nullptr);
  EXPECT_EQ(io->op, "mkdir");
  EXPECT_EQ(io->path, s / "filehome/tmp");
}

TEST(GameEnvironment, Table) {
  const EnvList base = {{"HOME", "/root"}, {"DXGI_GPU_PREFERENCE", "7"}, {"LD_LIBRARY_PATH", "/opt/lib"}};
  const struct {
    const char* name;
    EnvList env;
    std::optional<fs::path> tmp;
    std::uint8_t gpu;
    EnvList expected;
  } cases[] = {
      {"system default keeps everything", base, std::nullopt, 0, base},
      {"integrated", base, std::nullopt, 1,
       {{"HOME", "/root"}, {"DXGI_GPU_PREFERENCE", "1"}, {"LD_LIBRARY_PATH", "/opt/lib"}, {"DRI_PRIME", "0"}}},
      {"discrete (any value above 2 too)", base, std::nullopt, 9,
       {{"HOME", "/root"},
        {"DXGI_GPU_PREFERENCE", "2"},
        {"LD_LIBRARY_PATH", "/opt/lib"},
        {"__NV_PRIME_RENDER_OFFLOAD", "1"},
        {"__GLX_VENDOR_LIBRARY_NAME", "nvidia"},
        {"DRI_PRIME", "1"}}},
      {"fallback temp folder", {{"TMPDIR", "/nope"}}, fs::path("/h/tmp"), 0,
       {{"TMPDIR", "/h/tmp"}, {"TEMP", "/h/tmp"}, {"TMP", "/h/tmp"}}},
      {"inside an AppImage", {{"APPDIR", "/m"}, {"PATH", "/m/bin:/bin"}, {"LD_LIBRARY_PATH", "/m/lib"}, {"HOME", "/r"}},
       std::nullopt, 0, {{"PATH", "/bin"}, {"HOME", "/r"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(game_environment(c.env, c.tmp, c.gpu), c.expected);
  }
}

}  // namespace

#include <qh_game/java.hpp>

#include <sys/stat.h>

#include <qh_testkit/fake_game.hpp>

#include <gtest/gtest.h>

#include "support.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace qh_game::java;
using namespace std::chrono_literals;
using game_test::Log;
using game_test::Scratch;
using game_test::write;

// A "java" that answers "--version" as told, counting its runs in <dir>/runs.
fs::path fake_java(const fs::path& dir, const std::string& body) {
  const fs::path java = dir / "java";
  write(java, "#!/bin/sh\necho run >> '" + (dir / "runs").string() + "'\n" + body + "\n");
  ::chmod(java.c_str(), 0755);
  return java;
}

std::size_t runs(const fs::path& dir) {
  const auto text = game_test::slurp(dir / "runs");
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(ParseJavaMajor, Table) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> expected;
  } cases[] = {{"openjdk 21.0.2 2024-01-16\nOpenJDK Runtime", 21},
               {"java 17.0.9 2023-10-17 LTS", 17},
               {"OPENJDK   8", 8},
               {"no version here", std::nullopt},
               {"openjdk 99999999999", std::nullopt},
               {"\nopenjdk 4294967295", 4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_java_major(c.text), c.expected);
  }
}

TEST(ProbeJavaVersion, Outcomes) {
  Scratch s;
  const struct {
    const char* name;
    std::string body;
    std::optional<std::uint32_t> expected;
  } cases[] = {
      {"stdout", "echo 'openjdk 21.0.2 2024-01-16'", 21},
      {"stderr only", "echo 'openjdk 22' >&2", 22},
      {"non-zero exit", "echo 'openjdk 21'; exit 1", std::nullopt},
      {"floods its pipes, then answers", "head -c 300000 /dev/zero; echo 'openjdk 23' >&2", 23},
      {"hangs", "exec sleep 30", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = s / c.name;
    fs::create_directories(dir);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(probe_java_version(fake_java(dir, c.body), qh_platform::process::current_environment(), 500ms),
              c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  EXPECT_EQ(probe_java_version(s / "missing/java", {}, 500ms), std::nullopt);
}

TEST(DetectSystemJava, PlacesInOrder) {
  Scratch s;
  const auto java_in = [&](const std::string& where, const std::string& version) {
    fs::create_directories(s / where);
    return fake_java(s / where, "echo 'openjdk " + version + " 2024'");
  };
  java_in("home17/bin", "17");
  java_in("path21", "21");
  java_in("path11", "11");
  java_in("jvm/a-17/bin", "17");
  java_in("jvm/a0-11/bin", "11");
  write(s / "jvm/a0-11/release", "IMPLEMENTOR=\"Debian\"\nJAVA_VERSION=\"11.0.2\"\n");
  java_in("jvm/b-21/bin", "21");
  java_in("jvm/c-25/bin", "25");
  fs::create_directory_symlink(s / "jvm/b-21", s / "jvm/0-link");
  const std::string quoted_path = "  \"" + (s / "path21").string() + "\"  ";

  const struct {
    const char* name;
    qh_platform::process::EnvList env;
    std::optional<fs::path> expected;
    const char* log;
  } cases[] = {
      {"JAVA_HOME 17 then PATH 21", {{"JAVA_HOME", (s / "home17").string()}, {"PATH", (s / "path21").string()}},
       s / "path21/java", "[JavaDetect] System Java (JavaHome) version 17 is less than required 21"},
      {"only the first java on PATH is probed; then the JVM folders by name",
       {{"PATH", (s / "empty").string() + ":" + (s / "path11").string() + ":" + (s / "path21").string()}},
       s / "jvm/b-21/bin/java", "[JavaDetect] System Java (JvmDir) version 17 is less than required 21"},
      {"quoted PATH entry with spaces", {{"PATH", quoted_path}}, s / "path21/java",
       "[JavaDetect] Found system Java in Path: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JavaCache cache;
    const auto at = Log::mark();
    EXPECT_EQ(detect_system_java(cache, {.env = c.env, .jvm_dir = s / "jvm", .probe_timeout = 2s}), c.expected);
    EXPECT_NE(Log::since(at).find(c.log), std::string::npos);
  }
  EXPECT_EQ(runs(s / "jvm/a-17/bin"), 1u);
  EXPECT_EQ(runs(s / "jvm/a0-11/bin"), 0u);  // its release file says 11
  EXPECT_EQ(runs(s / "jvm/c-25/bin"), 0u);  // the folders stop at the first 21+
  EXPECT_EQ(runs(s / "path11"), 1u);
}

TEST(DetectSystemJava, CacheReusedUntilAPathDisappears) {
  Scratch s;
  fs::create_directories(s / "p");
  fake_java(s / "p", "echo 'openjdk 21'");
  JavaCache cache;
  const JavaSearch search{.env = {{"PATH", (s / "p").string()}}, .jvm_dir = s / "none", .probe_timeout = 2s};
  EXPECT_EQ(detect_system_java(cache, search), s / "p/java");
  EXPECT_EQ(detect_system_java(cache, {.env = {}, .jvm_dir = s / "none"}), s / "p/java");  // environment ignored
  EXPECT_EQ(runs(s / "p"), 1u);
  fs::remove(s / "p/java");
  const auto at = Log::mark();
  EXPECT_EQ(detect_system_java(cache, search), std::nullopt);
  EXPECT_NE(Log::since(at).find("[JavaDetect] Cached Java path no longer exists — re-detecting"), std::string::npos);
}

TEST(DetectSystemJava, DebiansJava17IsRefused) {
  Scratch s;
  JavaCache cache;
  const auto at = Log::mark();
  EXPECT_EQ(detect_system_java(cache, {.env = {{"PATH", qh_testkit::debian_java().parent_path().string()}},
                                       .jvm_dir = s / "none"}),
            std::nullopt);
  EXPECT_NE(Log::since(at).find("[JavaDetect] System Java (Path) version 17 is less than required 21"),
            std::string::npos);
}

}  // namespace

}  // namespace QH_TEST_FILE

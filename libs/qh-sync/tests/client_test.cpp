#include "qh_sync/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include <asio/this_coro.hpp>

#include "qh_rt/runtime.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using qh_sync::client::extract_version_json;
using qh_sync::client::version_json_marker;
using qh_sync::testing::slurp;
using qh_sync::testing::spit;
using qh_sync::testing::TempDir;
using qh_sync::testing::write_raw_zip;

TEST(VersionJsonMarker, RoundsHalfUp) {
  EXPECT_EQ(version_json_marker(22, 12.5), "22:13");
  EXPECT_EQ(version_json_marker(22, 12.4), "22:12");
  EXPECT_EQ(version_json_marker(0, -1.5), "0:-1");
  EXPECT_EQ(version_json_marker(7, std::nan("")), "7:0");
}

class ClientVersionTest : public ::testing::Test {
 protected:
  TempDir m_dir;
  fs::path m_jar = m_dir.path() / "client.jar";
  fs::path m_copy = m_dir.path() / "version.json";
  fs::path m_marker = m_dir.path() / ".version_json_source";

  void make_jar(const std::string& body, fs::file_time_type time) {
    write_raw_zip(m_jar, {{"META-INF/MANIFEST.MF", "x"}, {"version.json", body}});
    fs::last_write_time(m_jar, time);
  }
};

TEST_F(ClientVersionTest, ExtractsAgainExactlyWhenTheJarChanged) {
  const auto t0 = fs::file_time_type::clock::now() - std::chrono::hours(1);
  make_jar("{\"id\":\"1.21\"}", t0);
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21\"}");
  const std::string marker = slurp(m_marker);
  EXPECT_EQ(marker.find('\n'), std::string::npos);

  // Same jar: the copy is current, even a changed copy is not rewritten.
  spit(m_copy, "local edit");
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "local edit");

  // A trailing line end in the marker still matches.
  spit(m_marker, marker + "\n");
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "local edit");

  // Touched jar (same size, new time): extracted again.
  fs::last_write_time(m_jar, t0 + std::chrono::seconds(5));
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21\"}");
  EXPECT_NE(slurp(m_marker), marker);

  // A deleted copy is extracted again although the marker matches.
  fs::remove(m_copy);
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21\"}");

  // A new jar with another size: extracted again.
  make_jar("{\"id\":\"1.21.1\"}", t0 + std::chrono::seconds(5));
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21.1\"}");
}

asio::awaitable<bool> extract_and_wait(fs::path dir) {
  auto extraction = qh_sync::client::spawn_version_json_extraction(co_await asio::this_coro::executor, std::move(dir));
  auto done = co_await extraction.join();
  co_return done.has_value();
}

TEST_F(ClientVersionTest, ExtractionTaskRunsOnTheBlockingPool) {
  make_jar("{\"id\":\"1.21\"}", fs::file_time_type::clock::now() - std::chrono::hours(1));
  qh_rt::Runtime rt;
  EXPECT_TRUE(rt.block_on(extract_and_wait(m_dir.path())));
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21\"}");
  EXPECT_FALSE(slurp(m_marker).empty());
  // A folder in place of the marker: extracted again, and the task still ends normally.
  fs::remove(m_marker);
  fs::create_directories(m_marker);
  spit(m_copy, "stale");
  EXPECT_TRUE(rt.block_on(extract_and_wait(m_dir.path())));
  EXPECT_EQ(slurp(m_copy), "{\"id\":\"1.21\"}");
  // Without client.jar the task ends normally and writes nothing.
  TempDir empty;
  EXPECT_TRUE(rt.block_on(extract_and_wait(empty.path())));
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST_F(ClientVersionTest, BadJarsLeaveTheOldCopy) {
  // No jar: nothing written.
  extract_version_json(m_dir.path());
  EXPECT_FALSE(fs::exists(m_copy));
  EXPECT_FALSE(fs::exists(m_marker));

  spit(m_copy, "old");
  // Only a nested version.json: not found.
  write_raw_zip(m_jar, {{"META-INF/version.json", "{}"}});
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "old");
  EXPECT_FALSE(fs::exists(m_marker));

  // A damaged entry (wrong CRC-32): the old copy and no marker stay.
  write_raw_zip(m_jar, {{"version.json", "{\"id\":\"x\"}", std::nullopt, 1u}});
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "old");
  EXPECT_FALSE(fs::exists(m_marker));

  // Not an archive at all.
  spit(m_jar, "garbage");
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "old");

  // A version.json of 8 MiB is refused before it is read.
  write_raw_zip(m_jar, {{"version.json", std::string(8u << 20, ' ')}});
  extract_version_json(m_dir.path());
  EXPECT_EQ(slurp(m_copy), "old");
  EXPECT_FALSE(fs::exists(m_marker));
}

TEST(RemoveOldDirs, RemovesWhatExists) {
  TempDir dir;
  const auto& d = dir.path();
  spit(d / "libraries/a/b.jar", "x");
  spit(d / "assets/i.json", "x");
  spit(d / "mods/m.jar", "x");
  spit(d / "keep/k", "x");
  qh_sync::version_change::remove_old_dirs(d / "libraries", d / "natives", d / "assets", d / "mods");
  EXPECT_FALSE(fs::exists(d / "libraries"));
  EXPECT_FALSE(fs::exists(d / "assets"));
  EXPECT_FALSE(fs::exists(d / "mods"));
  EXPECT_TRUE(fs::exists(d / "keep/k"));
}

}  // namespace

}  // namespace QH_TEST_FILE

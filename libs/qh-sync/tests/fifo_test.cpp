// A named pipe where a checked file should be: every check answers at once (the file
// is planned again or counted as wrong) instead of waiting for a writer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "qh_rt/rt.hpp"
#include "qh_sync/integrity.hpp"
#include "qh_sync/library_plan.hpp"
#include "qh_sync/overrides.hpp"
#include "zip_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs `work` with a time limit of its own; a hang fails the test and ends the program.
template <class F>
auto within_time_limit(F work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "the check hung on a named pipe";
    std::_Exit(1);
  }
  return done.get();
}

void make_fifo(const fs::path& path) {
  fs::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}

class Fifo : public ::testing::Test {
 protected:
  qh_sync::testing::TempDir m_dir;
  std::shared_ptr<qh_hash::cache::HashCache> m_cache =
      std::make_shared<qh_hash::cache::HashCache>(m_dir.path() / "cache.json");
};

TEST_F(Fifo, LibraryCheckPlansADownload) {
  make_fifo(m_dir.path() / "libraries" / "org" / "x.jar");
  qh_sync::libraries::CheckContext context{m_dir.path() / "libraries", m_cache};
  qh_sync::LibraryFile library;
  library.file_name = "org/x.jar";
  library.sha256 = std::string(64, 'a');
  const auto check = within_time_limit([&] {
    qh_rt::Runtime rt;
    return rt.block_on(qh_sync::libraries::check_library(context, library));
  });
  EXPECT_NE(check.outcome, qh_sync::libraries::LibraryCheck::Outcome::UpToDate);
}

TEST_F(Fifo, OverrideCheckPlansADownload) {
  make_fifo(m_dir.path() / "config" / "a.toml");
  qh_sync::overrides::CheckContext context{qh_sync::OverrideSection::Config, m_dir.path() / "config",
                                           "https://api.example", m_cache};
  const qh_sync::overrides::CheckItem item{"a.toml", std::string(64, 'a')};
  const auto change = within_time_limit([&] {
    qh_rt::Runtime rt;
    return rt.block_on(qh_sync::overrides::check_file(context, item));
  });
  ASSERT_TRUE(change.has_value());
  EXPECT_EQ(change->name, "a.toml");
}

TEST_F(Fifo, IntegrityCheckCountsItAsWrong) {
  const fs::path pipe = m_dir.path() / "home" / "libraries" / "x.jar";
  make_fifo(pipe);
  qh_sync::integrity::IntegrityContext context;
  context.home_dir = m_dir.path() / "home";
  context.game_dir = m_dir.path() / "game";
  context.hash_cache = m_cache.get();
  const auto outcome = within_time_limit([&] {
    qh_rt::Runtime rt;
    return rt.block_on(qh_sync::integrity::check_file({pipe, std::string(64, 'a')}, context));
  });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->status, qh_sync::integrity::CheckStatus::Mismatched);
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
}

}  // namespace

}  // namespace QH_TEST_FILE

/*
 * Checks deletion with retries on real files and, through the detail overload, with a scripted
 * delete that returns chosen errno values. The scripted form makes the number of attempts and the
 * length of pauses exact without having to lock a file. A runtime drives each awaitable to its
 * end, and the tests then read the shared call counter or the recorded pauses.
 */
#include "qh_hash/remove.hpp"

#include "temp_dir.hpp"

#include <qh_rt/runtime.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace QH_TEST_FILE {
using namespace std::chrono_literals;

namespace {

using qh_hash::testing::TempDir;
using qh_paths::IoError;

// A delete that fails with the given errors in turn, then succeeds.
struct ScriptedUnlink {
  // Call n returns errors[n], counted from 0; calls past the end return 0, which means success.
  std::vector<int> errors;
  // Shared, so that each copy of the function made by fn() counts in the same place and the test
  // can read the total afterwards.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

  qh_hash::remove::detail::UnlinkFn fn() const {
    // Captures copies and not this, so the function stays usable after the ScriptedUnlink is gone.
    return [errors = errors, calls = calls](const std::filesystem::path&) {
      int n = (*calls)++;
      return n < static_cast<int>(errors.size()) ? errors[static_cast<std::size_t>(n)] : 0;
    };
  }
};

TEST(RemoveWithRetry, RealFilesMissingFilesAndFolders) {
  TempDir dir;
  qh_rt::Runtime rt;
  auto file = dir.write("rejected.jar", "x");
  EXPECT_TRUE(rt.block_on(qh_hash::remove::remove_with_retry(file, 5, 100ms)));
  EXPECT_FALSE(std::filesystem::exists(file));

  // Already gone, or a folder on the path missing: deleted, no pause.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(rt.block_on(qh_hash::remove::remove_with_retry(file, 5, 10s)));
  EXPECT_TRUE(rt.block_on(qh_hash::remove::remove_with_retry(dir.path() / "no" / "file", 5, 10s)));
  // A single pause would take 10 seconds, so ending within 5 proves that neither call waited.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A folder is not retryable: its error comes back after one attempt.
  std::filesystem::create_directory(dir.path() / "folder");
  auto folder = rt.block_on(qh_hash::remove::remove_with_retry(dir.path() / "folder", 5, 10s));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().raw_os_error(), EISDIR);
}

TEST(RemoveWithRetry, RetriesLockedFilesWithGrowingPauses) {
  qh_rt::Runtime rt;
  struct {
    std::vector<int> errors;
    std::uint32_t attempts;
    // Includes the successful call: four errors followed by a success make five.
    int expected_calls;
    int expected_error;  // 0: success
  } cases[] = {
      {{EBUSY, EACCES}, 5, 3, 0},                    // free at the third attempt
      {{EPERM, EPERM, EPERM, EPERM, EPERM}, 5, 5, EPERM},  // the fifth failure is returned
      {{EBUSY}, 0, 1, EBUSY},                        // 0 attempts means one
      {{EBUSY}, 1, 1, EBUSY},
      {{EINVAL}, 5, 1, EINVAL},                      // not retryable
      {{ETXTBSY, ENOTEMPTY, EMFILE, ENFILE}, 5, 5, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.expected_calls);
    ScriptedUnlink unlink{c.errors};
    // With a base of 1 ms the longest case pauses for only 1 + 2 + 3 + 4 = 10 ms.
    auto result = rt.block_on(qh_hash::remove::detail::remove_with_retry("/x", c.attempts, 1ms, unlink.fn()));
    EXPECT_EQ(unlink.calls->load(), c.expected_calls);
    if (c.expected_error == 0) {
      EXPECT_TRUE(result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().raw_os_error(), c.expected_error);
    }
  }
}

TEST(RemoveWithRetry, PausesGrowByTheBasePauseEachAttempt) {
  qh_rt::Runtime rt;
  struct {
    std::vector<int> errors;
    std::vector<qh_rt::Duration> pauses;
  } cases[] = {
      {std::vector<int>(5, EBUSY), {100ms, 200ms, 300ms, 400ms}},  // no pause after the last attempt
      {{EACCES, EBUSY}, {100ms, 200ms}},                            // none once the delete succeeds
      {{EINVAL}, {}},                                               // none before a final error
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.pauses.size());
    ScriptedUnlink unlink{c.errors};
    std::vector<qh_rt::Duration> pauses;
    // Takes the place of the real pause: it notes the length and completes at once, so the first
    // case does not spend its 1000 ms waiting.
    auto record = [&pauses](qh_rt::Duration d) -> asio::awaitable<void> {
      pauses.push_back(d);
      co_return;
    };
    (void)rt.block_on(qh_hash::remove::detail::remove_with_retry("/x", 5, 100ms, unlink.fn(), record));
    EXPECT_EQ(pauses, c.pauses);
  }
}

TEST(RemoveWithRetry, AbandonedDuringAPauseStopsRetrying) {
  qh_rt::Runtime rt;
  ScriptedUnlink unlink{std::vector<int>(10, EBUSY)};
  // The first attempt fails at once and starts a 50 ms pause; the time-out at 20 ms cancels the
  // awaitable inside it.
  auto result = rt.block_on(
      qh_rt::with_timeout(qh_hash::remove::detail::remove_with_retry("/x", 10, 50ms, unlink.fn()), 20ms));
  EXPECT_FALSE(result);
  // Sleeps well past the moment the second attempt was due, so a retry still alive would have
  // raised the count to 2.
  std::this_thread::sleep_for(120ms);
  EXPECT_EQ(unlink.calls->load(), 1);
}

TEST(RemoveWithRetry, RetryableErrors) {
  for (int e : {EBUSY, ETXTBSY, EACCES, EPERM, ENOTEMPTY, EMFILE, ENFILE}) {
    EXPECT_TRUE(qh_hash::remove::is_retryable(IoError::from_errno(e))) << e;
  }
  for (int e : {ENOENT, EISDIR, EINVAL, EROFS, ENOSPC, EIO}) {
    EXPECT_FALSE(qh_hash::remove::is_retryable(IoError::from_errno(e))) << e;
  }
  // An error without an errno is final; its text is not taken as a sign of a busy file.
  EXPECT_FALSE(qh_hash::remove::is_retryable(IoError::other("busy")));
}

}  // namespace

}  // namespace QH_TEST_FILE

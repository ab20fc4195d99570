#include "qh_net/verified_download.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "download_stand.hpp"
#include "qh_net/secure.hpp"

namespace qh_net::secure {
namespace {

using namespace std::chrono_literals;
using qh_hash::digest::HashAlgorithm;
using qh_testkit::Reply;
using qh_testkit::Request;
using test::count_of;
using test::LogSlice;
using test::read_file;

const auto* const kLog = ::testing::AddGlobalTestEnvironment(new test::LogEnvironment);

const std::string kGood = "the published file\n";
const std::string kBad = "a tampered file!!!\n";
const std::string kGoodSha256 = qh_testkit::sha256_hex(kGood);

std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

class Verified : public test::DownloadStand {
 protected:
  VerifiedDownloadRequest request(std::string url, std::optional<ExpectedDigest> expected) {
    VerifiedDownloadRequest r;
    r.api = m_api;
    r.label = "test file";
    r.url = std::move(url);
    r.path = m_dir / "files" / "f.bin";
    r.expected = std::move(expected);
    r.options = quick(1);
    r.timing = {.pause_unit = 20ms, .remove_pause = 1ms};
    return r;
  }
  std::expected<void, VerifiedDownloadError> run(VerifiedDownloadRequest r) {
    return m_rt.block_on(download_verified(std::move(r)));
  }
};

TEST(VerifiedDownloadErrorText, ShowsEachVariant) {
  using E = VerifiedDownloadError;
  struct {
    E error;
    std::string text;
  } cases[] = {
      {{E::MissingHash{"https://h/a"}},
       "Отказ в загрузке https://h/a: отсутствует ожидаемый хеш (требуется проверка целостности)"},
      {{E::HashMismatch{"https://h/a", "AB", "cd", "sha1"}}, "Hash mismatch for https://h/a (sha1): expected AB, got cd"},
      {{E::VerifyFailed{"x"}}, "Failed to verify x"},
      {{E::Download{{download::DownloadError::HttpStatus{"https://h/a", 500}}}}, "Failed to download https://h/a, status: 500"},
      {{E::Other{"No space left on device (os error 28)"}}, "No space left on device (os error 28)"},
      {{E::Cancelled{}}, "Cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
  EXPECT_TRUE(digest_matches("abcdef", "ABCdef"));
  EXPECT_FALSE(digest_matches("abcdef", "abcde"));
  EXPECT_FALSE(digest_matches("abcdef", "abcdeg"));
}

TEST_F(Verified, ACapitalDigestMatchesAndTheFileIsRecordedInTheCache) {
  m_server->set_handler([](const Request&) { return Reply::text(200, kGood); });
  auto cache = std::make_shared<qh_hash::cache::HashCache>(m_dir / ".hash_cache.json");
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{upper(kGoodSha256), HashAlgorithm::Sha256});
  r.cache = cache;
  std::filesystem::create_directories(r.path.parent_path());
  { std::ofstream(r.path) << "an old file"; }
  LogSlice log;
  auto result = run(r);
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(read_file(r.path), kGood);
  cache->save();
  const std::string saved = read_file(cache->path());
  EXPECT_NE(saved.find(qh_hash::cache::cache_key(r.path)), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"sha256\":\"" + kGoodSha256 + "\""), std::string::npos) << saved;
  EXPECT_NE(log.text().find("[DEBUG] [Security] Verified test file (sha256) on attempt 1"), std::string::npos);
}

TEST_F(Verified, AWrongFileIsDeletedAndFetchedAgain) {
  std::atomic<int> n{0};
  m_server->set_handler([&](const Request&) { return Reply::text(200, n++ == 0 ? kBad : kGood); });
  LogSlice log;
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
  auto result = run(r);
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(read_file(r.path), kGood);
  EXPECT_EQ(m_server->request_count(), 2u);
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "[WARN] [Security] Verify failed for test file attempt 1/3: Hash mismatch for " + r.url +
                               " (sha256): expected " + kGoodSha256 + ", got " + qh_testkit::sha256_hex(kBad)),
            1u) << text;
  EXPECT_EQ(count_of(text, "[WARN] [Security]"), 1u) << text;
  EXPECT_NE(text.find("[DEBUG] [Security] Verified test file (sha256) on attempt 2"), std::string::npos) << text;
}

TEST_F(Verified, ADigestOfTheWrongLengthFailsEveryAttemptAndLeavesNoFile) {
  m_server->set_handler([](const Request&) { return Reply::text(200, kGood); });
  const std::string sha1 = "7b502c3a1f48c8609ae212cdfb639dee39673f5e";
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{sha1, HashAlgorithm::Sha256});
  r.timing.pause_unit = 100ms;
  LogSlice log;
  const auto start = std::chrono::steady_clock::now();
  auto result = run(r);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<VerifiedDownloadError::HashMismatch>(result.error().kind));
  EXPECT_EQ(to_string(result.error()), "Hash mismatch for " + r.url + " (sha256): expected " + sha1 + ", got " + kGoodSha256);
  EXPECT_EQ(m_server->request_count(), 3u);
  EXPECT_GE(elapsed, 300ms);  // pauses of 100 ms and 200 ms
  EXPECT_FALSE(std::filesystem::exists(r.path));
  const std::string text = log.text();
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(count_of(text, fmt::format("attempt {}/3: Hash mismatch", i)), 1u) << text;
}

// The launcher's downloads set their time-outs, attempts, pauses, size and
// write-back and leave the low-speed limit to the options' own: a download made
// so gives up on a body that trickles. Only the limit's span is made shorter
// here than the 30 s it has, so that the test takes a second; the trickle ends
// after some seconds, so that without the limit the file arrives whole and the
// test fails.
TEST_F(Verified, ADownloadAsTheLauncherMakesItGivesUpOnATricklingBody) {
  const std::string content = test::make_content(2048, 7);
  m_server->set_handler([&](const Request&) {
    Reply r = Reply::text(200, content);
    r.trickle_bytes = 32;
    r.trickle_interval = 100ms;  // at most 96 bytes in any 250 ms
    return r;
  });
  auto r = request(url(test::kCdnHost, "/slow.bin"), ExpectedDigest{qh_testkit::sha256_hex(content), HashAlgorithm::Sha256});
  r.options = {.headers_timeout = 30s,
               .body_timeout = 300s,
               .cancel = std::nullopt,
               .attempts = 1,
               .first_pause = 10ms,
               .max_pause = 50ms,
               .expected_size = content.size(),
               .start_writeback = false};
  r.options.low_speed_time = 250ms;
  auto result = run(r);
  ASSERT_FALSE(result);
  EXPECT_EQ(to_string(result.error()), "Low Speed Error: fewer than 256 bytes in 250 ms");
  EXPECT_FALSE(std::filesystem::exists(r.path));
}

// The digest is taken while the body is written, so a transfer that resumes a
// broken-off body must still be judged by the whole file: kept bytes and new ones.
TEST_F(Verified, AResumedTransferIsJudgedByTheWholeFile) {
  const std::string content = test::make_content(3u << 20, 5);
  std::string other = content;
  other[other.size() - 1] = static_cast<char>(other.back() ^ 1);  // differs only in the resumed part
  struct Case {
    const char* name;
    const std::string* rest;  // what the server sends after the break
    bool verified;
    std::size_t requests;
  };
  const Case cases[] = {
      {"the same file", &content, true, 2},
      {"other bytes after the break", &other, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    std::atomic<int> n{0};
    m_server->set_handler([&](const Request& request) {
      if (n++ == 0) {
        Reply first = Reply::ranged(request, content, qh_testkit::RangeMode::Honour);
        first.end_after = 2u << 20;  // cut short: the next attempt resumes
        return first;
      }
      return Reply::ranged(request, *c.rest, qh_testkit::RangeMode::Honour);
    });
    auto cache = std::make_shared<qh_hash::cache::HashCache>(m_dir / ".hash_cache.json");
    auto r = request(url(test::kCdnHost, "/big.bin"), ExpectedDigest{qh_testkit::sha256_hex(content), HashAlgorithm::Sha256});
    r.options = quick(2);
    r.cache = cache;
    auto result = run(r);
    const auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[1].header("Range"), "bytes=2097152-");
    cache->save();
    const std::string saved = std::filesystem::exists(cache->path()) ? read_file(cache->path()) : std::string();
    if (c.verified) {
      ASSERT_TRUE(result) << to_string(result.error());
      EXPECT_EQ(read_file(r.path), content);
      EXPECT_NE(saved.find(qh_testkit::sha256_hex(content)), std::string::npos) << saved;
    } else {
      ASSERT_FALSE(result);
      ASSERT_TRUE(std::holds_alternative<VerifiedDownloadError::HashMismatch>(result.error().kind)) << to_string(result.error());
      EXPECT_EQ(std::get<VerifiedDownloadError::HashMismatch>(result.error().kind).got, qh_testkit::sha256_hex(other));
      EXPECT_FALSE(std::filesystem::exists(r.path));
      EXPECT_EQ(saved.find(qh_hash::cache::cache_key(r.path)), std::string::npos) << saved;
    }
    std::filesystem::remove(cache->path());
  }
}

TEST_F(Verified, NoExpectedDigestDownloadsNothing) {
  m_server->set_handler([](const Request&) { return Reply::text(200, kGood); });
  for (auto expected : {std::optional<ExpectedDigest>(), std::optional<ExpectedDigest>(ExpectedDigest{"", HashAlgorithm::Sha1})}) {
    auto r = request(url(test::kCdnHost, "/f.bin"), expected);
    auto result = run(r);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<VerifiedDownloadError::MissingHash>(result.error().kind));
    EXPECT_NE(to_string(result.error()).find(r.url), std::string::npos);
  }
  EXPECT_EQ(m_server->request_count(), 0u);
}

TEST_F(Verified, ARefusedUrlIsTriedThreeTimes) {
  auto r = request("http://" + std::string(test::kCdnHost) + "/f.bin", ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
  LogSlice log;
  auto result = run(r);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<VerifiedDownloadError::Download>(result.error().kind));
  EXPECT_TRUE(std::holds_alternative<download::DownloadError::Policy>(
      std::get<VerifiedDownloadError::Download>(result.error().kind).error.kind));
  EXPECT_EQ(count_of(log.text(), "[WARN] [Security] Verify failed for test file attempt"), 3u);
}

TEST_F(Verified, AnOldFileThatCannotBeDeletedFailsTheAttempt) {
  m_server->set_handler([](const Request&) { return Reply::text(200, kGood); });
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
  std::filesystem::create_directories(r.path / "inside");  // a folder where the file should be
  auto result = run(r);
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<VerifiedDownloadError::Other>(result.error().kind)) << to_string(result.error());
  EXPECT_EQ(m_server->request_count(), 0u);
}

TEST_F(Verified, CancellingDuringTheTransferEndsAtOnce) {
  const std::string big = test::make_content(2u << 20);
  m_server->set_handler([&](const Request&) {
    Reply reply = Reply::text(200, big);
    reply.trickle_bytes = 32 * 1024;
    reply.trickle_interval = 20ms;
    return reply;
  });
  qh_rt::CancellationToken token;
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
  r.options.cancel = token;
  r.progress = [token](std::uint64_t, std::uint64_t, std::uint32_t) { token.cancel(); };
  LogSlice log;
  auto result = run(r);
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<VerifiedDownloadError::Download>(result.error().kind));
  EXPECT_EQ(to_string(result.error()), "Cancelled");
  EXPECT_EQ(m_server->request_count(), 1u);
  EXPECT_FALSE(std::filesystem::exists(r.path));
  EXPECT_EQ(log.text().find("[WARN]"), std::string::npos);
}

TEST_F(Verified, CancellingDuringAPauseWaitsItOutAndStops) {
  std::atomic<int> n{0};
  qh_rt::CancellationToken token;
  std::atomic<std::chrono::steady_clock::time_point> cancelled_at{};
  std::thread canceller;
  m_server->set_handler([&](const Request&) {
    if (++n == 2) {
      // The second (wrong) file arrives at once; the 800 ms pause after it is cut by nothing.
      canceller = std::thread([&] {
        std::this_thread::sleep_for(200ms);
        cancelled_at = std::chrono::steady_clock::now();
        token.cancel();
      });
    }
    return Reply::text(200, kBad);
  });
  auto r = request(url(test::kCdnHost, "/f.bin"), ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
  r.options.cancel = token;
  r.timing.pause_unit = 400ms;
  auto result = run(r);
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_TRUE(std::holds_alternative<VerifiedDownloadError::Cancelled>(result.error().kind)) << to_string(result.error());
  EXPECT_EQ(m_server->request_count(), 2u);
  EXPECT_GE(ended - cancelled_at.load(), 400ms);  // the rest of the 800 ms pause
  EXPECT_FALSE(std::filesystem::exists(r.path));
}

// A body beyond the configured cap or the signed size is the host's lie: the
// transfer stops there, nothing stays on disk, and no further attempt fetches it
// again. The long body ends a little past the cap, so that a missing cap fails the
// test in a moment (a digest mismatch) instead of filling the disk.
TEST_F(Verified, ABodyBeyondTheCapOrTheSignedSizeStopsThereAndIsNotFetchedAgain) {
  constexpr std::uint64_t kCap = 3u << 20;
  struct {
    const char* name;
    std::function<Reply()> reply;
    std::optional<std::uint64_t> signed_size;
    std::uint64_t limit;  // the size the error names
  } cases[] = {
      {"a body without a length, past the cap", [] {
         Reply r = Reply::generated(kCap + (32u << 20));
         r.chunked = true;
         return r;
       },
       std::nullopt, kCap},
      {"a length announced beyond the signed size", [] { return Reply::text(200, kGood + "and more"); }, kGood.size(),
       kGood.size()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    m_server->set_handler([&](const Request&) { return c.reply(); });
    auto r = request(url(test::kCdnHost, "/long"), ExpectedDigest{kGoodSha256, HashAlgorithm::Sha256});
    r.api.download_size_cap = kCap;
    r.options.attempts = 3;
    r.options.expected_size = c.signed_size;
    LogSlice log;
    auto result = run(r);
    ASSERT_FALSE(result);
    const auto* download = std::get_if<VerifiedDownloadError::Download>(&result.error().kind);
    ASSERT_NE(download, nullptr) << to_string(result.error());
    const auto* mismatch = std::get_if<download::DownloadError::SizeMismatch>(&download->error.kind);
    ASSERT_NE(mismatch, nullptr) << to_string(result.error());
    EXPECT_EQ(mismatch->expected, c.limit);
    EXPECT_FALSE(std::filesystem::exists(r.path));
    EXPECT_EQ(m_server->request_count(), 1u);
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "[WARN] [Security] Verify failed for test file attempt"), 1u) << text;
  }
}

TEST_F(Verified, PreparingTargetsDeletesOldFilesAndMakesTheirFolders) {
  namespace fs = std::filesystem;
  const fs::path old_dir = m_dir / "prep" / "old";
  fs::create_directories(old_dir);
  std::ofstream(old_dir / "stale.bin") << "old bytes";
  fs::create_directories(old_dir / "a-folder");
  const fs::path fresh_dir = m_dir / "prep" / "new" / "deep";
  struct Case {
    const char* name;
    fs::path path;
    bool ready;
  } cases[] = {
      {"an old file in a folder that was there", old_dir / "stale.bin", true},
      {"no file yet in a folder that was there", old_dir / "absent.bin", true},
      {"a folder where the file should be", old_dir / "a-folder", false},
      {"the first file in a new folder", fresh_dir / "one.bin", true},
      {"a second file in the same new folder", fresh_dir / "two.bin", true},
  };
  std::vector<fs::path> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  const std::vector<bool> ready = prepare_targets(paths);
  ASSERT_EQ(ready.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(ready[i], cases[i].ready);
    EXPECT_TRUE(fs::is_directory(cases[i].path.parent_path()));
    if (cases[i].ready) {
      EXPECT_FALSE(fs::exists(cases[i].path));
    }
  }
}

}  // namespace
}  // namespace qh_net::secure

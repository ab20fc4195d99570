#include "qh_net/download.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "download_stand.hpp"
#include "qh_hash/digest.hpp"
#include "qh_paths/files.hpp"

namespace qh_net::download {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;
using qh_testkit::Request;
using test::count_of;
using test::DownloadStand;
using test::LogSlice;
using test::make_content;
using test::read_file;

// The constant exists so that the call runs while the program loads, before the tests start.
// GoogleTest takes ownership of the environment and deletes it.
const auto* const kLog = ::testing::AddGlobalTestEnvironment(new test::LogEnvironment);

constexpr std::uint64_t kMiB = 1u << 20;

// Gives the tests their suite name; all set-up comes from the base class.
class Download : public DownloadStand {};

// A full answer that allows ranges and ends its connection after `sent` bytes: the
// client reads them all and finds the body cut short, with no time-out involved.
Reply partial(const std::string& content, std::uint64_t sent) {
  Reply r;
  // Both headers are needed for a later resume: the first names the version of the content, the
  // second allows byte ranges.
  r.headers = {{"ETag", "\"v1\""}, {"Accept-Ranges", "bytes"}};
  r.body = content;
  // The body stays complete and only the sending stops early, so the client knows the full size
  // and can tell that bytes are missing.
  r.end_after = sent;
  return r;
}

// Records progress reports from the download and marks from the server's handler, which may come
// from different threads; hence the mutex.
struct ProgressLog {
  std::mutex mutex;
  std::vector<std::uint64_t> done;  // UINT64_MAX marks where the next request began
  std::vector<std::uint32_t> percent;
  std::vector<std::uint64_t> totals;
  // A mark goes into done only, so after one the indexes of done no longer line up with those of
  // percent and totals.
  void mark() {
    std::lock_guard lock(mutex);
    done.push_back(UINT64_MAX);
  }
  // The returned function keeps a pointer to this object, which must therefore outlive the
  // download.
  ProgressFn fn() {
    return [this](std::uint64_t d, std::uint64_t t, std::uint32_t p) {
      std::lock_guard lock(mutex);
      done.push_back(d);
      totals.push_back(t);
      percent.push_back(p);
    };
  }
};

TEST_F(Download, StreamsIntoNewFoldersAndReportsProgress) {
  // 3 * 1048576 + 17 = 3145745 bytes, the number expected in the log line below. The odd tail
  // makes the last piece a short one.
  const std::string content = make_content(3 * kMiB + 17);
  m_server->set_handler([&](const Request& r) {
    Reply reply = Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    // 512 KiB pieces give six full ones and a last one of 17 bytes. The gaps between them let
    // progress be reported before the end.
    reply.trickle_bytes = 512 * 1024;
    reply.trickle_interval = 40ms;
    return reply;
  });
  ProgressLog progress;
  LogSlice log;
  // Neither a nor b exists yet, so the download has to create both folders.
  const auto target = m_dir / "a" / "b" / "file.bin";
  auto result = fetch(url(test::kCdnHost, "/f.bin"), target, quick(1), progress.fn());
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(read_file(target), content);
  ASSERT_GE(progress.done.size(), 2u);
  EXPECT_EQ(progress.done.back(), content.size());
  EXPECT_EQ(progress.percent.back(), 100u);
  // Within one attempt the byte count may repeat but must not go back.
  for (std::size_t i = 1; i < progress.done.size(); ++i) EXPECT_LE(progress.done[i - 1], progress.done[i]);
  for (auto t : progress.totals) EXPECT_EQ(t, content.size());
  const std::string text = log.text();
  EXPECT_NE(text.find("[DEBUG] [Client] Downloading file from: " + url(test::kCdnHost, "/f.bin") + " to: " + target.string()),
            std::string::npos) << text;
  EXPECT_NE(text.find("[DEBUG] [Client] Expected file size: 3145745 bytes (3.00 MB)"), std::string::npos) << text;
}

TEST_F(Download, RetriesEveryFailureUpToTheLimit) {
  m_server->set_handler([](const Request&) { return Reply::text(500, "down"); });
  // Zero attempts is treated as one: the server is still asked once.
  for (std::uint32_t attempts : {0u, 1u}) {
    m_server->clear_log();
    auto result = fetch(url(test::kCdnHost, "/x"), m_dir / "x", quick(attempts));
    ASSERT_FALSE(result);
    EXPECT_EQ(m_server->request_count(), 1u) << attempts;
  }

  m_server->clear_log();
  LogSlice log;
  const std::string u = url(test::kCdnHost, "/x");
  // Three attempts have two pauses between them, 10 ms and then 20 ms. The last failure is
  // returned without another pause.
  auto result = fetch(u, m_dir / "x", quick(3));
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<DownloadError::HttpStatus>(result.error().kind));
  EXPECT_EQ(std::get<DownloadError::HttpStatus>(result.error().kind).status, 500);
  EXPECT_EQ(m_server->request_count(), 3u);
  const std::string text = log.text();
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(text.find(fmt::format("[WARN] [Client] Download attempt {}/3 failed for {}: Failed to download {}, status: 500", n, u, u)),
              std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] [Client] Retrying in 10ms..."), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] [Client] Retrying in 20ms..."), std::string::npos) << text;
  EXPECT_EQ(count_of(text, "Retrying in"), 2u) << text;
}

// The resume cases share one 10 MiB file: the first answer stops after some bytes,
// the second answers the range request (or not) as the case says.
TEST_F(Download, ResumesAPartialFileOfAtLeastOneMebibyte) {
  const std::string content = make_content(10 * kMiB, 7);
  ProgressLog progress;
  std::atomic<int> n{0};
  m_server->set_handler([&](const Request& r) {
    // The counter makes the first request the broken one; the requests after it get an answer that
    // honours the range.
    if (n++ == 0) return partial(content, 2 * kMiB);
    // Set before the second answer is sent, so reports after the mark belong to the resumed
    // attempt.
    progress.mark();
    Reply reply = Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    reply.trickle_bytes = 256 * 1024;
    reply.trickle_interval = 40ms;
    return reply;
  });
  LogSlice log;
  const auto target = m_dir / "big.bin";
  const std::string u = url(test::kCdnHost, "/big.bin");
  auto result = fetch(u, target, quick(2), progress.fn());
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(read_file(target), content);
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 2u);
  // A first attempt asks for the whole file.
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_EQ(requests[1].header("Range"), "bytes=2097152-");
  // The ETag of the first answer goes back as If-Range. A server whose content has changed then
  // sends the whole file instead of a range that would not fit the kept bytes.
  EXPECT_EQ(requests[1].header("If-Range"), "\"v1\"");
  // Progress after the resumed request starts from the 2 MiB already there. The
  // pieces of the answer come 40 ms apart, so a report falls before the end (a
  // consumer that falls behind holds at most a few MiB unread, not the 8 MiB of
  // the answer), and the last one tells the whole file.
  auto mark = std::find(progress.done.begin(), progress.done.end(), UINT64_MAX);
  ASSERT_NE(mark, progress.done.end());
  // The mark itself and at least two reports after it.
  ASSERT_GE(progress.done.end() - mark, 3);
  // Each report includes the 2 MiB kept from the first attempt; a count that began at zero again
  // would fail here.
  for (auto it = mark + 1; it != progress.done.end(); ++it) EXPECT_GT(*it, 2 * kMiB);
  EXPECT_LT(*(mark + 1), content.size());
  EXPECT_EQ(progress.done.back(), content.size());
  const std::string text = log.text();
  EXPECT_NE(text.find("[WARN] [Client] Download attempt 1/2 failed for " + u + ": "), std::string::npos) << text;
  EXPECT_NE(text.find("[INFO] [Client] Resuming " + u + " from 2097152 of 10485760 bytes"), std::string::npos) << text;
}

// The digest of download_file is taken while the bytes are written: it must be the
// digest of the whole file as it ends up on disk, kept bytes of a resume included;
// starting the write-back as bytes are stored changes nothing of that.
TEST_F(Download, TheDigestCoversTheWholeFileAlsoWhenResumed) {
  using qh_hash::digest::HashAlgorithm;
  // The five extra bytes keep the end off any round block size, so a tail left out of the digest
  // would show.
  const std::string content = make_content(6 * kMiB + 5, 11);
  struct Case {
    const char* name;
    HashAlgorithm algorithm;
    // Takes the request number because the resumed rows must break off early answers and complete
    // the last one.
    std::function<Reply(int, const Request&)> answer;  // (request number from 0, request)
    int requests;
  };
  const auto ranged = [&](const Request& r) { return Reply::ranged(r, content, qh_testkit::RangeMode::Honour); };
  Case cases[] = {
      {"one whole answer", HashAlgorithm::Sha1, [&](int, const Request& r) { return ranged(r); }, 1},
      {"resumed after 2 MiB", HashAlgorithm::Sha256,
       [&](int i, const Request& r) { return i == 0 ? partial(content, 2 * kMiB) : ranged(r); }, 2},
      {"resumed twice", HashAlgorithm::Sha1,
       [&](int i, const Request& r) {
         if (i == 0) return partial(content, 2 * kMiB);
         Reply reply = ranged(r);
         // The second answer adds 1 MiB + 3 bytes to the 2 MiB already there, so the third request
         // starts at the uneven offset 3145731.
         if (i == 1) reply.end_after = kMiB + 3;
         return reply;
       },
       3},
      {"200 answer to a range request", HashAlgorithm::Sha256,
       [&](int i, const Request& r) {
         // The server ignores the range and sends the file from its start. The file and the
         // running digest must both begin again, or the first 2 MiB would count twice.
         return i == 0 ? partial(content, 2 * kMiB) : Reply::ranged(r, content, qh_testkit::RangeMode::Ignore);
       },
       2},
  };
  // Both settings run the same rows, as starting the write-back early must not change the result.
  for (const bool writeback : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (writeback ? ", write-back started" : ""));
      m_server->clear_log();
      std::atomic<int> n{0};
      m_server->set_handler([&](const Request& r) { return c.answer(n++, r); });
      // The rows share this path, so each download also has to replace the file that the row
      // before it left.
      const auto target = m_dir / "hashed.bin";
      auto options = quick(3);
      options.start_writeback = writeback;
      auto result = fetch_file(url(test::kCdnHost, "/hashed.bin"), target, options, c.algorithm);
      ASSERT_TRUE(result) << to_string(result.error());
      const auto requests = m_server->requests();
      ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
      // Each request after the first must ask for a range; without this check a plain restart
      // would also pass.
      for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].header("Range")) << i;
      ASSERT_EQ(read_file(target), content);
      // Reads the finished file again, which gives a digest that does not depend on the one taken
      // during the download.
      auto on_disk = qh_hash::digest::digest_file_blocking(target, c.algorithm);
      ASSERT_TRUE(on_disk);
      EXPECT_EQ(result->digest, *on_disk);
      EXPECT_EQ(result->length, content.size());
      auto st = qh_paths::node::stat(target);
      ASSERT_TRUE(st);
      // The reported time must be that of the finished file, so it has to be taken after the last
      // write.
      EXPECT_EQ(result->mtime_ms, st->mtime_ms);
    }
  }

  // An empty body is a success: the file is created, its length is 0 and its digest is that of no
  // bytes.
  m_server->set_handler([](const Request&) { return Reply::text(200, ""); });
  auto empty = fetch_file(url(test::kCdnHost, "/empty"), m_dir / "empty", quick(1), HashAlgorithm::Sha1);
  ASSERT_TRUE(empty) << to_string(empty.error());
  EXPECT_EQ(empty->digest, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_TRUE(std::filesystem::exists(m_dir / "empty"));
  EXPECT_EQ(empty->length, 0u);
}

// A body of a known size up to kWholeBody is gathered whole and written at its end;
// larger ones in batches. Around those sizes, in pieces with pauses between them, and
// after a first answer that broke off, the file and its digest are the whole body.
TEST_F(Download, BodiesAroundTheWholeBodySizeArriveWhole) {
  using qh_hash::digest::HashAlgorithm;
  // The sizes sit on both sides of the two limits, where a wrong comparison would lose the last
  // byte or choose the other way of writing.
  struct Case {
    const char* name;
    std::size_t size;
    // When this is empty, the size can only come from the answer's own length.
    std::optional<std::uint64_t> expected;  // the size the caller expects
    // Both break-off points used, 300 KiB and 700 KiB, lie below the 1 MiB from which a partial
    // file is resumed, so the second attempt fetches the body from its start.
    std::uint64_t broken_after;              // 0: the first answer is whole
  };
  const Case cases[] = {
      {"one write batch", kWriteBatch, kWriteBatch, 0},
      {"a byte over one write batch", kWriteBatch + 1, kWriteBatch + 1, 0},
      {"the whole-body size", kWholeBody, kWholeBody, 0},
      {"a byte over the whole-body size", kWholeBody + 1, kWholeBody + 1, 0},
      {"whole body, size not given", 700 * 1024, std::nullopt, 0},
      {"whole body, the first answer broke off", 700 * 1024, 700 * 1024, 300 * 1024},
      {"batches, the first answer broke off", 2 * kMiB + 9, 2 * kMiB + 9, 700 * 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = make_content(c.size, static_cast<unsigned>(c.size % 7));
    m_server->clear_log();
    std::atomic<int> n{0};
    m_server->set_handler([&](const Request& r) {
      if (n++ == 0 && c.broken_after > 0) return partial(content, c.broken_after);
      Reply reply = Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
      // A 700 KiB body comes in eight such pieces, so gathering it takes several reads.
      reply.trickle_bytes = 96 * 1024;
      reply.trickle_interval = 3ms;
      return reply;
    });
    const auto target = m_dir / "whole.bin";
    auto options = quick(2);
    options.expected_size = c.expected;
    auto result = fetch_file(url(test::kCdnHost, "/whole.bin"), target, options, HashAlgorithm::Sha1);
    ASSERT_TRUE(result) << to_string(result.error());
    // A whole first answer must be enough; a second request is right only where the first broke
    // off.
    EXPECT_EQ(m_server->requests().size(), c.broken_after > 0 ? 2u : 1u);
    ASSERT_EQ(read_file(target), content);
    EXPECT_EQ(result->length, content.size());
    auto on_disk = qh_hash::digest::digest_file_blocking(target, HashAlgorithm::Sha1);
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(result->digest, *on_disk);
  }
}

TEST_F(Download, StartsAgainWhenResumeIsNotPossible) {
  const std::string content = make_content(10 * kMiB, 3);
  struct Case {
    const char* name;
    // Decides whether a resume is tried at all: 512 KiB is below the 1 MiB minimum, 2 MiB is above
    // it.
    std::uint64_t first_sent;
    std::function<Reply(const Request&)> second;  // the answer to the second request
    bool second_has_range;
    // An unusable 206 costs an attempt, so those rows need a third request. A 200 can be used at
    // once as the whole file, which ends the row after two.
    int requests;
  };
  // The range is well formed and runs to the end of the file. Only its start is wrong, 1000
  // instead of the 2097152 asked for, so the refusal must come from comparing the two.
  const std::string wrong_range = "bytes 1000-10485759/10485760";
  Case cases[] = {
      {"only 512 KiB received", 512 * 1024,
       [&](const Request& r) { return Reply::ranged(r, content, qh_testkit::RangeMode::Honour); }, false, 2},
      {"206 with a wrong Content-Range start", 2 * kMiB,
       [&](const Request&) {
         Reply r;
         r.status = 206;
         r.headers = {{"Content-Range", wrong_range}};
         // The body matches its header, but storing it behind the kept 2 MiB would damage the
         // file.
         r.body = content.substr(1000);
         return r;
       },
       true, 3},
      {"206 without Content-Range", 2 * kMiB,
       [&](const Request&) {
         Reply r;
         r.status = 206;
         // These are the right bytes, but without Content-Range nothing says where they belong, so
         // they must not be appended.
         r.body = content.substr(2 * kMiB);
         return r;
       },
       true, 3},
      {"200 answer to a range request", 2 * kMiB,
       [&](const Request& r) { return Reply::ranged(r, content, qh_testkit::RangeMode::Ignore); }, true, 2},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    std::atomic<int> n{0};
    m_server->set_handler([&](const Request& r) {
      int i = n++;
      if (i == 0) return partial(content, c.first_sent);
      if (i == 1) return c.second(r);
      // Reached only after a 206 was refused; the request has no Range by then, so this sends the
      // whole file.
      return Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    });
    const auto target = m_dir / "big.bin";
    auto result = fetch(url(test::kCdnHost, "/big.bin"), target, quick(3));
    ASSERT_TRUE(result) << to_string(result.error());
    // Compares the size first, so a file with too many or too few bytes fails with two short
    // numbers.
    EXPECT_EQ(std::filesystem::file_size(target), content.size());
    EXPECT_EQ(read_file(target), content);
    auto requests = m_server->requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.requests));
    EXPECT_EQ(requests[1].header("Range").has_value(), c.second_has_range);
    // After a refused 206 the last request must ask for the whole file. In rows with two requests
    // the condition is already false through the count.
    EXPECT_FALSE(requests.back().header("Range") && c.requests == 3);
  }
}

// A body beyond its size is the host's lie, not a fault of the network: the
// download ends at once, without another attempt, and leaves no file. The long
// bodies end a little past their bound, so that a missing bound fails the test in
// a moment instead of filling the disk.
TEST_F(Download, ABodyBeyondItsSizeFailsAtOnceWithoutAnotherAttemptAndLeavesNothing) {
  const std::string content = make_content(3 * kMiB, 5);
  // 1572864 bytes, above the 1 MiB minimum, so the broken first answer of the last row leads to a
  // resume.
  const std::uint64_t half = 3 * kMiB / 2;
  const auto chunked = [](std::uint64_t size) {
    Reply r = Reply::generated(size);
    r.chunked = true;  // no length announced: only the bound stops it
    return r;
  };
  struct {
    const char* name;
    std::function<Reply(int, const Request&)> reply;  // (request number from 0, request)
    // Without a value here, the cap is what bounds the body.
    std::optional<std::uint64_t> expected_size;
    // The rows that do not test the cap pass the default, which lies above their sizes.
    std::uint64_t size_cap;
    // The caller's size where one is given, otherwise the cap, and in the resumed row the full
    // size of 3 MiB named by Content-Range.
    std::uint64_t limit;    // the size the error names
    std::size_t requests;
  } cases[] = {
      {"a chunked body past the caller's size", [&](int, const Request&) { return chunked(2 * kMiB + 32 * kMiB); },
       2 * kMiB, kDefaultDownloadSizeCap, 2 * kMiB, 1},
      {"an announced length beyond the caller's size", [](int, const Request&) { return Reply::generated(3 * kMiB); },
       2 * kMiB, kDefaultDownloadSizeCap, 2 * kMiB, 1},
      {"a chunked body past the cap, no size given", [&](int, const Request&) { return chunked(3 * kMiB + 32 * kMiB); },
       std::nullopt, 3 * kMiB, 3 * kMiB, 1},
      {"an announced length beyond the cap", [](int, const Request&) { return Reply::generated(4 * kMiB); }, std::nullopt,
       3 * kMiB, 3 * kMiB, 1},
      {"a resumed answer longer than its range", [&](int i, const Request&) {
         // The first answer only breaks off, which is an ordinary failure and is retried; the
         // overrun comes with the second.
         if (i == 0) return partial(content, half);
         Reply reply;
         reply.status = 206;
         reply.headers = {{"Content-Range", fmt::format("bytes {}-{}/{}", half, content.size() - 1, content.size())}};
         // 200 bytes more than the announced range holds, so the file would end up longer than its
         // total.
         reply.body = content.substr(half) + std::string(200, 'x');
         return reply;
       },
       std::nullopt, kDefaultDownloadSizeCap, 3 * kMiB, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    std::atomic<int> n{0};
    m_server->set_handler([&](const Request& r) { return c.reply(n++, r); });
    const auto target = m_dir / "long.bin";
    // Three attempts are allowed, so a count of one or two requests shows that the overrun itself
    // ended the download.
    auto options = quick(3);
    options.expected_size = c.expected_size;
    options.size_cap = c.size_cap;
    LogSlice log;
    auto result = fetch(url(test::kCdnHost, "/long.bin"), target, options);
    ASSERT_FALSE(result);
    const auto* mismatch = std::get_if<DownloadError::SizeMismatch>(&result.error().kind);
    ASSERT_NE(mismatch, nullptr) << to_string(result.error());
    // The error names the bound that was broken, whether the body announced its length or not.
    EXPECT_EQ(mismatch->expected, c.limit);
    EXPECT_GT(mismatch->got, c.limit);
    EXPECT_LE(mismatch->got, c.limit + 8 * kMiB);  // stopped near the size, not at the body's end
    EXPECT_EQ(m_server->request_count(), c.requests);
    EXPECT_FALSE(std::filesystem::exists(target));
    const std::string text = log.text();
    EXPECT_EQ(count_of(text, "[WARN] [Client] Download attempt " + std::to_string(c.requests) + "/3 failed for " +
                                 url(test::kCdnHost, "/long.bin") + ": Downloaded file size mismatch: expected "),
              1u) << text;
    // Only the attempt before an overrun can lead to a pause: none in the rows with one request,
    // one in the resumed row.
    EXPECT_EQ(count_of(text, "Retrying in"), c.requests - 1) << text;
  }
}

// A body that stalls meets the chunk time-out; one that trickles, each piece well
// inside the chunk time-out, meets the low-speed limit. Either fails its attempt as
// a broken connection does, and the attempt is tried again. The trickle ends after
// some seconds, so that without the limit the download succeeds and the test fails
// soon.
TEST_F(Download, ABodyThatStallsOrTricklesFailsItsAttemptAndIsTriedAgain) {
  // Each row tightens one limit and leaves the other at its usual value, so the error text shows
  // which of the two ended the attempt.
  struct {
    const char* name;
    std::function<Reply()> reply;
    Duration body_timeout;
    std::uint64_t low_speed_limit;
    Duration low_speed_time;
    std::string error;
  } cases[] = {
      {"a stalled body", [] {
         Reply r = Reply::generated(4096);
         r.stall_after = 100;  // for a day
         return r;
       },
       200ms, kLowSpeedLimit, kLowSpeedTime, "Body Timeout Error"},
      {"a body of 32 bytes a tenth of a second", [] {
         // 2048 bytes in pieces of 32 are 64 pieces, or about 6.4 s in all. With 4096 bytes a
         // second over 250 ms, 1024 are needed and at most 96 arrive.
         Reply r = Reply::generated(2048);
         r.trickle_bytes = 32;
         r.trickle_interval = 100ms;  // at most 96 bytes in any 250 ms
         return r;
       },
       20s, 4096, 250ms, "Low Speed Error: fewer than 1024 bytes in 250 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_server->clear_log();
    m_server->set_handler([&](const Request&) { return c.reply(); });
    auto options = quick(2);
    options.body_timeout = c.body_timeout;
    options.low_speed_limit = c.low_speed_limit;
    options.low_speed_time = c.low_speed_time;
    LogSlice log;
    const std::string u = url(test::kCdnHost, "/slow.bin");
    auto result = fetch(u, m_dir / "slow.bin", options);
    ASSERT_FALSE(result);
    const auto* network = std::get_if<DownloadError::Network>(&result.error().kind);
    ASSERT_NE(network, nullptr) << to_string(result.error());
    // The connection was made before the body slowed down, so this must not look like an
    // unreachable host.
    EXPECT_FALSE(network->connect);
    EXPECT_EQ(network->message, c.error);
    // Both allowed attempts were used, unlike after a body that is too long.
    EXPECT_EQ(m_server->request_count(), 2u);
    const std::string text = log.text();
    EXPECT_NE(text.find("[WARN] [Client] Download attempt 1/2 failed for " + u + ": " + c.error), std::string::npos) << text;
    EXPECT_NE(text.find("[INFO] [Client] Retrying in 10ms..."), std::string::npos) << text;
  }
}

TEST_F(Download, WithoutContentLengthNeitherProgressNorSizeCheck) {
  // The handler holds this string by reference, so clearing it below changes the next answer
  // without a new handler.
  std::string body = "no length here";
  m_server->set_handler([&](const Request&) {
    Reply r = Reply::text(200, body);
    // With no length there is no total to work out a percentage from, and no size to compare the
    // received bytes with.
    r.send_content_length = false;
    return r;
  });
  ProgressLog progress;
  LogSlice log;
  const auto target = m_dir / "n.txt";
  ASSERT_TRUE(fetch(url(test::kCdnHost, "/n"), target, quick(1), progress.fn()));
  EXPECT_EQ(read_file(target), body);
  // The callback was passed but never called.
  EXPECT_TRUE(progress.done.empty());

  // An empty body without a length is still a success, and the file is created.
  body.clear();
  ASSERT_TRUE(fetch(url(test::kCdnHost, "/n"), target, quick(1), progress.fn()));
  EXPECT_EQ(std::filesystem::file_size(target), 0u);
  EXPECT_TRUE(progress.done.empty());
  const std::string text = log.text();
  // The count covers both downloads, so the one with content must not have logged this line.
  EXPECT_EQ(count_of(text, "[WARN] [Client] Downloaded file is empty (this may be intentional): " + target.string()), 1u) << text;
}

TEST_F(Download, CancellingDuringTheBodyDeletesTheFile) {
  const std::string content = make_content(4 * kMiB);
  m_server->set_handler([&](const Request& r) {
    Reply reply = Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    // 4 MiB in 64 KiB pieces are 64 pieces, about 1.3 s, so a cancel at the first report comes
    // well before the end.
    reply.trickle_bytes = 64 * 1024;
    reply.trickle_interval = 20ms;
    return reply;
  });
  qh_rt::CancellationToken token;
  auto options = quick(3);
  // Copies of a token share one state: cancelling the copy held by the callback below stops the
  // download that was given this one.
  options.cancel = token;
  options.body_timeout = 5s;
  LogSlice log;
  const auto target = m_dir / "c.bin";
  // The progress callback cancels, so the request surely comes while the body is being received.
  auto result = fetch(url(test::kCdnHost, "/c.bin"), target, options,
                      [token](std::uint64_t, std::uint64_t, std::uint32_t) { token.cancel(); });
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  // A cancel in the middle of the body removes what was written, in contrast to a cancel during a
  // pause, tested next.
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(m_server->request_count(), 1u);
  // Cancelling is no failed attempt, so it must not be logged as one, and the two attempts left
  // are not used.
  EXPECT_EQ(log.text().find("[WARN]"), std::string::npos);
}

TEST_F(Download, CancellingDuringAPauseKeepsThePartialFile) {
  const std::string content = make_content(4 * kMiB);
  // Each answer breaks off at 2 MiB, so no attempt could finish the file.
  m_server->set_handler([&](const Request&) { return partial(content, 2 * kMiB); });
  qh_rt::CancellationToken token;
  auto options = quick(3);
  options.cancel = token;
  options.first_pause = 30s;
  // The maximum must be raised as well, because the 50 ms that quick() sets would cut the first
  // pause short.
  options.max_pause = 30s;
  LogSlice log;
  std::atomic<bool> pausing{false};
  // fetch blocks this thread until the download ends, so the cancel has to come from another one.
  std::thread canceller([&] {
    // The attempt has failed and the pause begins once it is announced.
    pausing = log.wait_for("[INFO] [Client] Retrying in 30000ms...");
    // Cancels even when the line was not seen in time, so that the download ends and the thread
    // can be joined.
    token.cancel();
  });
  const auto target = m_dir / "p.bin";
  auto result = fetch(url(test::kCdnHost, "/p.bin"), target, options);
  canceller.join();
  // Checked first, because without the announced pause the cancel may have come at another moment
  // and the checks below would prove nothing.
  ASSERT_TRUE(pausing);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is_cancelled());
  EXPECT_EQ(m_server->request_count(), 1u);  // the 30 s pause was cut short
  ASSERT_TRUE(std::filesystem::exists(target)) << test::all_log_text();
  // The 2 MiB of the failed attempt stay on disk.
  EXPECT_EQ(std::filesystem::file_size(target), 2 * kMiB);
}

TEST_F(Download, AnUnreachablePublisherHostSwitchesToTheMirrorForGood) {
  const std::string content = make_content(100 * 1024);
  std::atomic<int> mirror_calls{0};
  m_server->set_handler([&](const Request& r) {
    // The mirror's first answer is an error, so the download succeeds only if the mirror gets more
    // than one attempt.
    if (r.target.starts_with("/mirror/client.publisher.test/") && mirror_calls++ == 0) return Reply::text(500, "busy");
    if (r.target.starts_with("/mirror/client.publisher.test/")) return Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    // Answers requests that reach the host directly, so one that should have gone to the mirror
    // would fail.
    return Reply::text(404, "direct request");
  });
  LogSlice log;
  const auto target = m_dir / "client.jar";
  // The port refuses connections, which is the kind of failure that makes the switch last. The
  // query is there to show that it does not reach the mirror.
  auto result = fetch(dead_url("client.publisher.test", "/v1/client.jar?sig=1"), target, quick(2));
  ASSERT_TRUE(result) << to_string(result.error());
  EXPECT_EQ(read_file(target), content);
  // Being in this set is what sends later downloads of the host straight to the mirror.
  EXPECT_TRUE(host_uses_mirror("client.publisher.test"));
  auto requests = m_server->requests();
  ASSERT_EQ(requests.size(), 2u);  // the mirror got the caller's two attempts
  EXPECT_EQ(requests[0].target, "/mirror/client.publisher.test/v1/client.jar");
  const std::string text = log.text();
  EXPECT_EQ(count_of(text, "[WARN] [Client] client.publisher.test unreachable (connect error: "), 1u) << text;
  EXPECT_NE(text.find("), downloading its files via mirror " + base_url()), std::string::npos) << text;
  // The direct try counts as 1/1: a host with a mirror gets one direct attempt, whatever number
  // the caller asked for.
  EXPECT_NE(text.find("[WARN] [Client] Download attempt 1/1 failed for " + dead_url("client.publisher.test", "/v1/client.jar?sig=1") +
                      ": connect error: "),
            std::string::npos) << text;

  // The next file of that host goes to the mirror without a direct attempt, even
  // though the host would answer now.
  m_server->clear_log();
  // Uses the live port, so a direct request would arrive and show up in the request list.
  auto again = fetch(url("client.publisher.test", "/v2/client.jar"), m_dir / "client2.jar", quick(2));
  ASSERT_TRUE(again) << to_string(again.error());
  requests = m_server->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/mirror/client.publisher.test/v2/client.jar");
  // text() moved the slice's start when it was read above, so this covers only the second
  // download.
  EXPECT_EQ(log.text().find("[WARN]"), std::string::npos);
}

TEST_F(Download, AFailureOtherThanConnectingTriesTheMirrorButIsNotRemembered) {
  const std::string content = make_content(1000);
  // The publisher host answers 404 itself while the mirror has the file, so the host can be
  // reached and only this file fails there.
  m_server->set_handler([&](const Request& r) {
    if (r.target == "/mirror/libraries.publisher.test/org/x.jar") return Reply::ranged(r, content, qh_testkit::RangeMode::Honour);
    return Reply::text(404, "not here");
  });
  LogSlice log;
  const std::string u = url("libraries.publisher.test", "/org/x.jar");
  auto result = fetch(u, m_dir / "x.jar", quick(3));
  ASSERT_TRUE(result) << to_string(result.error());
  // Only a failure to connect is remembered; a 404 says nothing about the host's other files.
  EXPECT_FALSE(host_uses_mirror("libraries.publisher.test"));
  auto requests = m_server->requests();
  // quick(3) allows three attempts, but repeating the direct one would only delay the mirror.
  ASSERT_EQ(requests.size(), 2u);  // one direct attempt only
  EXPECT_EQ(requests[0].target, "/org/x.jar");
  EXPECT_EQ(requests[1].target, "/mirror/libraries.publisher.test/org/x.jar");
  const std::string text = log.text();
  EXPECT_NE(text.find("[WARN] [Client] " + u + " failed (Failed to download " + u + ", status: 404), retrying via mirror"),
            std::string::npos) << text;
  EXPECT_EQ(text.find("unreachable"), std::string::npos) << text;

  // The next download of that host is tried directly again.
  m_server->clear_log();
  ASSERT_TRUE(fetch(u, m_dir / "x2.jar", quick(3)));
  // The first request is the direct one, which shows that the earlier fallback left no trace.
  EXPECT_EQ(m_server->requests().front().target, "/org/x.jar");
}

TEST_F(Download, HttpToAHostOtherThanLoopbackIsRefusedOnEveryAttempt) {
  m_server->set_handler([](const Request&) { return Reply::text(200, "should not be asked"); });
  LogSlice log;
  const std::string u = "http://" + std::string(test::kCdnHost) + ":" + std::to_string(m_server->port()) + "/x.jar";
  auto result = fetch(u, m_dir / "x.jar", quick(3));
  ASSERT_FALSE(result);
  ASSERT_TRUE(std::holds_alternative<DownloadError::Policy>(result.error().kind));
  // The refusal comes before any request is sent.
  EXPECT_EQ(m_server->request_count(), 0u);
  const std::string text = log.text();
  const std::string refusal = to_string(result.error());
  // A refusal goes through the same retry loop as other failures, so it is logged once for each of
  // the three attempts.
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(text.find(fmt::format("Download attempt {}/3 failed for {}: {}", i, u, refusal)), std::string::npos) << text;
}

TEST_F(Download, EachFailureBecomesItsError) {
  m_server->set_handler([](const Request& r) {
    if (r.target == "/slow-head") {
      Reply reply = Reply::text(200, "late");
      // Four times the 150 ms limit set below, so the headers come too late even on a slow
      // machine.
      reply.head_delay = 600ms;
      return reply;
    }
    // The client follows no redirects, so a 302 becomes a status error like a 404.
    if (r.target == "/moved") return Reply::redirect(302, "/elsewhere");
    return Reply::text(200, "fine");
  });
  auto options = quick(1);
  // Only the wait for the headers is shortened; the body time-out stays at 20 s, so the error can
  // only come from the headers.
  options.headers_timeout = 150ms;

  auto slow = fetch(url(test::kCdnHost, "/slow-head"), m_dir / "s", options);
  ASSERT_FALSE(slow);
  ASSERT_TRUE(std::holds_alternative<DownloadError::Network>(slow.error().kind));
  // The server was reached and was merely slow, so this does not count as a failure to connect.
  EXPECT_FALSE(std::get<DownloadError::Network>(slow.error().kind).connect);
  EXPECT_EQ(to_string(slow.error()), "Headers Timeout Error");

  auto moved = fetch(url(test::kCdnHost, "/moved"), m_dir / "m", quick(1));
  ASSERT_FALSE(moved);
  EXPECT_EQ(to_string(moved.error()), "Failed to download " + url(test::kCdnHost, "/moved") + ", status: 302");

  auto refused = fetch(dead_url(test::kCdnHost, "/x"), m_dir / "r", quick(1));
  ASSERT_FALSE(refused);
  ASSERT_TRUE(std::holds_alternative<DownloadError::Network>(refused.error().kind));
  EXPECT_TRUE(std::get<DownloadError::Network>(refused.error().kind).connect);
  EXPECT_TRUE(to_string(refused.error()).starts_with("connect error: ")) << to_string(refused.error());

  // A folder where the parent folder should be a file, and the other way round.
  { std::ofstream(m_dir / "plain-file") << "x"; }
  // The parent of the target is a regular file, so creating the folder fails before the target is
  // opened, and the error names the parent.
  auto mkdir = fetch(url(test::kCdnHost, "/ok"), m_dir / "plain-file" / "f", quick(1));
  ASSERT_FALSE(mkdir);
  ASSERT_TRUE(std::holds_alternative<DownloadError::Fs>(mkdir.error().kind));
  EXPECT_EQ(std::get<DownloadError::Fs>(mkdir.error().kind).error.op, "mkdir");
  EXPECT_EQ(std::get<DownloadError::Fs>(mkdir.error().kind).error.path, m_dir / "plain-file");
  std::filesystem::create_directories(m_dir / "a-folder");
  // Here the parent exists and the target itself is a folder, so the failure moves on to opening
  // it.
  auto open = fetch(url(test::kCdnHost, "/ok"), m_dir / "a-folder", quick(1));
  ASSERT_FALSE(open);
  ASSERT_TRUE(std::holds_alternative<DownloadError::Fs>(open.error().kind));
  EXPECT_EQ(std::get<DownloadError::Fs>(open.error().kind).error.op, "open");
}

TEST_F(Download, APinMismatchOfTheApiHostIsNotANetworkError) {
  // A copy, so the context built in SetUp keeps its matching pins.
  auto cfg = m_config;
  cfg.pins = {std::string(64, 'a'), {std::string(64, 'b'), "", ""}};
  auto context = build_api_context(cfg);
  ASSERT_TRUE(context);
  m_server->set_handler([](const Request&) { return Reply::text(200, "x"); });
  // Built by hand because fetch uses the fixture's context, whose pins match.
  DownloadRequest request{context->no_redirect_client, context->base_url, url(test::kApiHost, "/mirror/x"),
                          m_dir / "x", quick(1), {}, context->publisher_hosts};
  auto result = m_rt.block_on(download_to_file(std::move(request)));
  ASSERT_FALSE(result);
  // It has its own type so that callers can tell a refused certificate from a broken connection,
  // which is a Network error.
  ASSERT_TRUE(std::holds_alternative<DownloadError::TlsPinMismatch>(result.error().kind));
  EXPECT_EQ(to_string(result.error()), std::string("TLS certificate pin mismatch for ") + test::kApiHost);
  // The handshake is given up before the HTTP request is sent, so the server's handler never sees
  // one.
  EXPECT_EQ(m_server->request_count(), 0u);
}

}  // namespace
}  // namespace qh_net::download

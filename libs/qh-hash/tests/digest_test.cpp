/*
 * Hashes files from a temporary directory, and special files such as pipes and devices, and
 * compares digests, progress reports and errors with fixed values. The blocking function is called
 * directly, with its reports gathered in a vector where progress matters; the awaitable one is
 * driven to its end by a runtime. Buffer size, percentage and concurrency rules are checked
 * through their own helper functions. Two tests expect the shared semaphore to have its full count
 * of permits, so no other hash may be running at that moment.
 */
#include "qh_hash/digest.hpp"

#include "temp_dir.hpp"

#include <qh_rt/runtime.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <tuple>
#include <vector>

namespace QH_TEST_FILE {
namespace {

using qh_hash::digest::HashAlgorithm;
using qh_hash::testing::TempDir;

// One progress report; the defaulted comparison lets a test check a whole sequence of reports with
// a single EXPECT_EQ.
struct Call {
  std::uint64_t total, size;
  std::uint32_t percent;
  bool operator==(const Call&) const = default;
};

// The returned callback holds a reference to calls, so the vector must outlive the hashing call
// that uses it.
qh_hash::digest::ProgressFn recorder(std::vector<Call>& calls) {
  return [&calls](std::uint64_t total, std::uint64_t size, std::uint32_t percent) {
    calls.push_back({total, size, percent});
  };
}

TEST(Digest, KnownDigestsLowercaseHex) {
  TempDir dir;
  struct {
    std::string content;
    HashAlgorithm algorithm;
    std::string expected;
  } cases[] = {
      {"", HashAlgorithm::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"", HashAlgorithm::Sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", HashAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abc", HashAlgorithm::Sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.content + " " + std::string(qh_hash::digest::as_str(c.algorithm)));
    auto file = dir.write("f", c.content);
    std::vector<Call> calls;
    auto digest = qh_hash::digest::digest_file_blocking(file, c.algorithm, recorder(calls));
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, c.expected);
    // Ties hex_length to the real output: 40 characters for SHA-1 and 64 for SHA-256.
    EXPECT_EQ(digest->size(), qh_hash::digest::hex_length(c.algorithm));
    if (c.content.empty()) {
      EXPECT_TRUE(calls.empty());  // an empty file never reports
    }
  }
}

TEST(Digest, BufferSizesAndPercentRounding) {
  struct {
    std::uint64_t size;
    // The buffer follows the file size between two bounds: 0 is raised to 16384, 16385 is used as
    // it is, and 1048577 is cut to 1048576.
    std::size_t buffer;
  } sizes[] = {{0, 16384}, {16384, 16384}, {16385, 16385}, {1048576, 1048576}, {1048577, 1048576}};
  for (auto& c : sizes) EXPECT_EQ(qh_hash::digest::buffer_size_for(c.size), c.buffer) << c.size;

  EXPECT_EQ(qh_hash::digest::progress_percent(1, 8), 13u);  // 12.5 rounds away from zero
  EXPECT_EQ(qh_hash::digest::progress_percent(1, 3), 33u);
  // About 99.9999 rounds up, so 100 can be reported while a byte is still unread.
  EXPECT_EQ(qh_hash::digest::progress_percent(1048576, 1048577), 100u);
  EXPECT_EQ(qh_hash::digest::progress_percent(3, 1), 300u);  // a file that grew
  // The true percentage does not fit 32 bits; the result stops at the largest value instead of
  // wrapping to a small one.
  EXPECT_EQ(qh_hash::digest::progress_percent(~std::uint64_t{0}, 1), 4294967295u);
}

TEST(Digest, ProgressFollowsTheReads) {
  TempDir dir;
  // 1048577 bytes: blocks of 1048576 and 1, both reporting 100.
  auto big = dir.write("big", std::string(1048577, 'x'));
  // Total is the running sum after each block, not the size of the block, and the vector is
  // cleared before each further file.
  std::vector<Call> calls;
  ASSERT_TRUE(qh_hash::digest::digest_file_blocking(big, HashAlgorithm::Sha256, recorder(calls)));
  EXPECT_EQ(calls, (std::vector<Call>{{1048576, 1048577, 100}, {1048577, 1048577, 100}}));

  // 16385 bytes are read in one block of their own size.
  calls.clear();
  auto mid = dir.write("mid", std::string(16385, 'y'));
  ASSERT_TRUE(qh_hash::digest::digest_file_blocking(mid, HashAlgorithm::Sha1, recorder(calls)));
  EXPECT_EQ(calls, (std::vector<Call>{{16385, 16385, 100}}));

  // Three blocks rise to the size and end at 100.
  calls.clear();
  auto three = dir.write("three", std::string(3 * 1048576 - 10, 'z'));
  ASSERT_TRUE(qh_hash::digest::digest_file_blocking(three, HashAlgorithm::Sha1, recorder(calls)));
  // An assertion that stops the test, because the lines below index up to calls[2].
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].total, 1048576u);
  EXPECT_EQ(calls[2].total, 3u * 1048576 - 10);
  EXPECT_EQ(calls[2].percent, 100u);
}

TEST(Digest, OperatingSystemErrorsComeBackUnchanged) {
  TempDir dir;
  auto missing = qh_hash::digest::digest_file_blocking(dir.path() / "nope", HashAlgorithm::Sha256);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);
  // A folder reports the system's EISDIR and not the "not a regular file" text expected for pipes
  // and devices below.
  auto directory = qh_hash::digest::digest_file_blocking(dir.path(), HashAlgorithm::Sha256);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().raw_os_error(), EISDIR);
}

TEST(Digest, OnlyRegularFilesAreHashedAndNothingWaits) {
  TempDir dir;
  auto fifo = dir.path() / "pipe";
  // A plain open of a pipe for reading blocks until a writer appears, and this pipe has none, so a
  // hasher that opened it that way would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto socket_path = dir.path() / "sock";
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  ::sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit sun_path with its terminator; a longer one would be cut, and the socket
  // would be bound under another name than socket_path.
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<::sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  struct {
    const char* name;
    std::filesystem::path path;
    // Text looked for inside the message; error 6 is ENXIO on Linux, which open gives for a socket
    // file.
    const char* error;
  } cases[] = {{"named pipe without a writer", fifo, "not a regular file"},
               {"unix socket (the system refuses to open it)", socket_path, "os error 6"},
               {"character device", "/dev/zero", "not a regular file"}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The destructor of a future from std::async waits for its task, so leaving this scope with
    // the hash still blocked would hang the test. That is why the pipe is opened for writing
    // before FAIL returns.
    auto result = std::async(std::launch::async, [path = c.path] {
      return qh_hash::digest::digest_file_blocking(path, HashAlgorithm::Sha256);
    });
    if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      // Release a reader stuck on the pipe so that the test fails instead of hanging.
      int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      // A non-blocking open for writing fails when nobody reads the pipe, and then there is no
      // descriptor to close.
      if (writer >= 0) ::close(writer);
      FAIL() << "hashing waited";
    }
    auto digest = result.get();
    ASSERT_FALSE(digest);
    EXPECT_NE(digest.error().to_string().find(c.error), std::string::npos)
        << digest.error().to_string();
  }
  ::close(listener);
}

TEST(Digest, ConcurrencyIsTheProcessorCountClamped) {
  // Counts are held between 2 and 6, so 1 gives 2 and 16 gives 6; a reported 0 gives 4 instead of
  // the lower bound.
  struct {
    unsigned reported;
    std::size_t permits;
  } cases[] = {{0, 4}, {1, 2}, {2, 2}, {4, 4}, {6, 6}, {16, 6}};
  for (auto& c : cases) EXPECT_EQ(qh_hash::digest::hash_concurrency_for(c.reported), c.permits) << c.reported;
  EXPECT_EQ(qh_hash::digest::hash_semaphore().available(), qh_hash::digest::hash_concurrency());
}

TEST(FileDigest, RunsOnTheBlockingPoolAndReturnsThePermit) {
  TempDir dir;
  auto file = dir.write("f", "abc");
  qh_rt::Runtime rt;
  auto digest = rt.block_on(qh_hash::digest::file_digest(file, HashAlgorithm::Sha1));
  ASSERT_TRUE(digest);
  EXPECT_EQ(*digest, "a9993e364706816aba3e25717850c26c9cd0d89d");
  auto missing = rt.block_on(qh_hash::digest::file_digest(dir.path() / "gone", HashAlgorithm::Sha1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().raw_os_error(), ENOENT);
  // Checked after one success and one failure, so a permit kept on either path would show here as
  // a lower count.
  EXPECT_EQ(qh_hash::digest::hash_semaphore().available(), qh_hash::digest::hash_concurrency());
}

}  // namespace

}  // namespace QH_TEST_FILE

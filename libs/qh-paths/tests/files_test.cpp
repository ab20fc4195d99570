/*
 * Checks the file helpers on a real disk: atomic writes, text reading, the writability probe,
 * unique names and stat. The fixture supplies a scratch folder and its own small helpers, so files
 * are prepared and inspected without the functions under test. Failures are provoked by putting
 * folders or links where a file should go, by lowering the process's file size limit, or by having
 * removal refused. The tests then compare the error's operation, path and number, and look at what
 * is left on disk.
 */
#include <qh_paths/files.hpp>
#include <qh_testkit/refused_removal.hpp>
#include <qh_testkit/scratch_dir.hpp>
#include <qh_testkit/skip.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace qh_paths::node {
namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:

  static void put(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string get(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static unsigned mode_of(const fs::path& p) {
    struct ::stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky.
    return st.st_mode & 07777;
  }

  // Sets the last write time to seconds + nanoseconds since 1970 UTC.
  static void set_mtime(const fs::path& p, std::int64_t secs, std::int64_t nanos) {
    const std::chrono::sys_time<std::chrono::nanoseconds> when{std::chrono::seconds(secs) +
                                                               std::chrono::nanoseconds(nanos)};
    // file_clock may count from another epoch than 1970, so the time has to be converted and not
    // just cast.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(when));
  }

  // What f gives while a file may grow to `bytes` at most: a longer write
  // fails part-way (EFBIG), as on a full disk.
  template <class F>
  static auto with_file_size_limit(rlim_t bytes, F&& f) {
    struct ::rlimit saved {};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the limit; ignored, it lets the
    // write fail with EFBIG instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct ::rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit holds for the whole process, so f should do nothing but the call being tested. Its
    // result is kept until the limit and the signal handler are back.
    auto result = f();
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previous);
    return result;
  }

  qh_testkit::ScratchDir m_scratch{"qh-paths"};
  // Members are initialised in the order they are declared, so this one must stay below m_scratch.
  fs::path m_dir = m_scratch.path();
};

// Each write is shorter than the one before, down to nothing, so a leftover tail of earlier
// content would show.
TEST_F(FilesTest, WriteAtomicCreatesAndReplaces) {
  const fs::path target = m_dir / "settings.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("{\"a\":1}")));
  EXPECT_EQ(get(target), "{\"a\":1}");
  ASSERT_TRUE(write_atomic(target, std::string_view("{}")));
  EXPECT_EQ(get(target), "{}");
  ASSERT_TRUE(write_atomic(target, std::string_view("")));
  EXPECT_EQ(get(target), "");
  EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
}

// The leftover .tmp is both longer and more widely readable than the new file. Neither its extra
// bytes nor its 0666 mode may reach the target.
TEST_F(FilesTest, WriteAtomicOverwritesAStaleTmpAndNarrowsItsMode) {
  const fs::path target = m_dir / "accounts.json";
  put(m_dir / "accounts.json.tmp", "stale content that is longer");
  ASSERT_EQ(::chmod((m_dir / "accounts.json.tmp").c_str(), 0666), 0);
  ASSERT_TRUE(write_atomic(target, std::string_view("secret"), private_file_perms));
  EXPECT_EQ(get(target), "secret");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(m_dir / "accounts.json.tmp"));
}

TEST_F(FilesTest, WriteAtomicDefaultModeIsAtMost0644) {
  const fs::path target = m_dir / "state.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("x")));
  // The test looks only for bits outside 0644, since the umask may take away more.
  EXPECT_EQ(mode_of(target) & ~0644u, 0u);
}

// The .tmp file is the first thing opened, so the error carries its path and not the target's. The
// missing folder is not created on the way.
TEST_F(FilesTest, WriteAtomicIntoMissingFolderNamesTheTmpPath) {
  const fs::path target = m_dir / "missing" / "settings.json";
  auto result = write_atomic(target, std::string_view("x"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "open");
  EXPECT_EQ(result.error().path, m_dir / "missing" / "settings.json.tmp");
  EXPECT_EQ(result.error().errno_code(), "ENOENT");
  EXPECT_FALSE(fs::exists(m_dir / "missing"));
}

// The target is not touched before the .tmp file is open, so a failure at that step leaves the old
// content.
TEST_F(FilesTest, WriteAtomicOpenFailureLeavesTargetIntact) {
  const fs::path target = m_dir / "settings.json";
  put(target, "old");
  fs::create_directory(m_dir / "settings.json.tmp");  // a folder where the .tmp file goes
  auto result = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "open");
  EXPECT_EQ(result.error().path, m_dir / "settings.json.tmp");
  EXPECT_EQ(get(target), "old");
}

// If the open followed the link, the new content would land in the file it points to. The call has
// to fail instead, and a later attempt finds the name free.
TEST_F(FilesTest, WriteAtomicDoesNotFollowALinkedTmp) {
  const fs::path target = m_dir / "settings.json";
  const fs::path elsewhere = m_dir / "elsewhere";
  put(elsewhere, "untouched");
  fs::create_symlink(elsewhere, m_dir / "settings.json.tmp");
  auto result = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "open");
  EXPECT_EQ(get(elsewhere), "untouched");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::is_symlink(m_dir / "settings.json.tmp"));  // the failed attempt's .tmp is gone
}

TEST_F(FilesTest, WriteAtomicFailedWriteLeavesOldFileAndNoTmp) {
  const fs::path target = m_dir / "settings.json";
  put(target, "old");
  // The new content is 34 bytes against a limit of 4, so the open succeeds and the write fails.
  // The old file was put there before the limit applied.
  const auto result =
      with_file_size_limit(4, [&] { return write_atomic(target, std::string_view("new content longer than four bytes")); });

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "write");
  EXPECT_EQ(result.error().path, m_dir / "settings.json.tmp");
  EXPECT_EQ(result.error().raw_os_error(), EFBIG);
  EXPECT_EQ(get(target), "old");
  EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
}

// A file can't be renamed over a folder, so this reaches the last step with a fully written .tmp.
// The error names the target here, unlike the open and write failures, and the .tmp is still
// removed.
TEST_F(FilesTest, WriteAtomicFailedRenameLeavesTargetAndNoTmp) {
  const fs::path target = m_dir / "settings.json";
  fs::create_directories(target / "inner");  // a non-empty folder where the file goes
  auto result = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().op, "rename");
  EXPECT_EQ(result.error().path, target);
  EXPECT_TRUE(fs::is_directory(target / "inner"));
  EXPECT_FALSE(fs::exists(m_dir / "settings.json.tmp"));
}

TEST_F(FilesTest, ReadTextFileDecodesAndDropsTheBom) {
  struct Case {
    std::string_view bytes;
    std::string_view text;
  };
  // The mark is dropped as bytes before decoding, and only once. Two bytes of a cut mark give a
  // single U+FFFD, while in "\xC3(" the bracket survives because it is a valid character by
  // itself.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBF{\"a\":1}", "{\"a\":1}"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // one mark only
      {"\xEF\xBB", "\xEF\xBF\xBD"},                     // a cut mark is invalid UTF-8
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xEF\xBB\xBF\xC3(", "\xEF\xBF\xBD("},
      {"привет", "привет"},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes that are not printable, so a failing case can be recognised
    // in the output.
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    put(m_dir / "f.txt", c.bytes);
    auto text = read_text_file(m_dir / "f.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(FilesTest, ReadTextFileLargeFile) {
  // At 307200 bytes, a reader that stopped after one smaller buffer would return a shorter text.
  std::string big(300 * 1024, 'q');
  put(m_dir / "big.txt", big);
  auto text = read_text_file(m_dir / "big.txt");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, big);
}

TEST_F(FilesTest, ReadTextFileFailuresAreOpenErrors) {
  auto missing = read_text_file(m_dir / "missing.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(),
            "ENOENT: no such file or directory, open '" + (m_dir / "missing.json").string() + "'");
  auto folder = read_text_file(m_dir);  // opening works, reading fails
  ASSERT_FALSE(folder);
  // The operation reads "open" even though it was the read that failed; only the number, EISDIR,
  // tells the two apart.
  EXPECT_EQ(folder.error().op, "open");
  EXPECT_EQ(folder.error().raw_os_error(), EISDIR);
}

TEST_F(FilesTest, ProbeWritableMakesAndRemovesAFileOrNamesWhyItCannot) {
  fs::create_directory(m_dir / "game");
  put(m_dir / "file", "x");
  fs::create_directory_symlink(m_dir / "game", m_dir / "linked");
  // The inner folder makes .probe non-empty, and its survival is checked after the loop.
  fs::create_directories(m_dir / "taken" / ".probe" / "inside");
  fs::create_directory(m_dir / "left");
  put(m_dir / "left" / ".probe", "from a run that died");
  const struct {
    const char* name;
    fs::path folder;
    int error;  // 0: writable
  } cases[] = {
      {"a folder of the user's", m_dir / "game", 0},
      {"through a link to one", m_dir / "linked", 0},
      {"a probe left by an earlier run", m_dir / "left", 0},
      {"a missing folder", m_dir / "missing", ENOENT},
      {"a file in the folder's place", m_dir / "file", ENOTDIR},
      {"a folder in the probe's place", m_dir / "taken", EEXIST},
      // The kernel makes no file there for anyone, root included.
      {"a folder nobody may write", "/proc/self/fdinfo", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both modes run on the same folder, which works because a successful probe leaves it empty.
    // In "left" the first pass also clears the old probe, so the second starts without one.
    for (const auto removal : {ProbeRemoval::Required, ProbeRemoval::Ignored}) {
      const auto probed = probe_writable(c.folder / ".probe", "1", removal);
      if (c.error == 0) {
        EXPECT_TRUE(probed) << probed.error().to_string();
        EXPECT_TRUE(fs::is_empty(c.folder)) << "the probe is gone";
        continue;
      }
      // When the file can't be made there is nothing to remove, so the removal mode makes no
      // difference to the error.
      ASSERT_FALSE(probed);
      EXPECT_EQ(probed.error().op, "open");
      EXPECT_EQ(probed.error().raw_os_error(), c.error);
      EXPECT_EQ(probed.error().path, c.folder / ".probe");
    }
  }
  EXPECT_TRUE(fs::is_directory(m_dir / "taken" / ".probe" / "inside")) << "a folder of that name is kept";
}

// A probe that was made but can't be removed: the caller says what that means.
TEST_F(FilesTest, AProbeThatCannotBeRemovedFailsOnlyWhereItsRemovalIsRequired) {
  const auto said = qh_testkit::with_removal_refused([&] {
    std::string out;
    for (const auto removal : {ProbeRemoval::Required, ProbeRemoval::Ignored}) {
      // The two probes need different names, as the first stays on disk and would be in the second
      // one's way.
      const fs::path probe = m_dir / (removal == ProbeRemoval::Required ? ".required" : ".ignored");
      const auto probed = probe_writable(probe, "test", removal);
      out += probed ? std::string("ok") : probed.error().to_string();
      out += "\n";
    }
    return out;
  });
  // The helper may be unable to have removals refused on this system; the test is then skipped
  // with its reason.
  if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
  // The same refused unlink is an error in the first mode and success in the second.
  EXPECT_EQ(*said, "EPERM: operation not permitted, unlink '" + (m_dir / ".required").string() + "'\nok\n");
  // Both were written whole and left where they are.
  EXPECT_EQ(get(m_dir / ".required"), "test");
  EXPECT_EQ(get(m_dir / ".ignored"), "test");
}

TEST_F(FilesTest, ProbeWritableFailsWhenNothingCanBeWritten) {
  // A limit of 0 still lets an empty file be created, so the failure comes from writing the single
  // byte and not from the open.
  const auto probed =
      with_file_size_limit(0, [&] { return probe_writable(m_dir / ".probe", "1", ProbeRemoval::Ignored); });
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().op, "write");
  EXPECT_EQ(probed.error().raw_os_error(), EFBIG);
  EXPECT_TRUE(fs::is_empty(m_dir)) << "the probe is removed all the same";
}

// The process number keeps two processes apart, and what follows it keeps two calls in one process
// apart.
TEST(UniqueFileName, PrefixProcessAndCounter) {
  const std::string first = unique_file_name(".probe-");
  const std::string second = unique_file_name(".probe-");
  const std::string pid = std::to_string(::getpid());
  EXPECT_TRUE(first.starts_with(".probe-" + pid + "-")) << first;
  EXPECT_TRUE(second.starts_with(".probe-" + pid + "-")) << second;
  EXPECT_NE(first, second);
}

TEST_F(FilesTest, StatGivesSizeTimeAndKind) {
  const fs::path file = m_dir / "client.jar";
  put(file, "12345");
  // 1 s and 500000000 ns make 1500 ms, which a double holds exactly.
  set_mtime(file, 1, 500'000'000);
  auto st = stat(file);
  ASSERT_TRUE(st);
  EXPECT_EQ(st->size, 5u);
  EXPECT_EQ(st->mtime_ms, 1500.0);
  EXPECT_FALSE(st->is_dir);

  set_mtime(file, 1'700'000'000, 123'456'789);
  // Near 1.7e12 neighbouring doubles are about 0.00024 apart, so the last digits of the fraction
  // are rounded and the comparison allows for a few such steps.
  EXPECT_DOUBLE_EQ(stat(file)->mtime_ms, 1'700'000'000'123.456789);

  // The nanoseconds count forward from the negative second: -2 s plus 0.25 s is -1.75 s, or -1750
  // ms.
  set_mtime(file, -2, 250'000'000);
  EXPECT_EQ(stat(file)->mtime_ms, -1750.0);

  auto dir = stat(m_dir);
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->is_dir);
}

// The size comes from the link's target, 3 bytes of "abc", yet a link to a folder does not count
// as a folder. Code that walks folders by is_dir therefore does not enter links.
TEST_F(FilesTest, StatFollowsLinksButALinkedFolderIsNotADirectory) {
  put(m_dir / "target", "abc");
  fs::create_symlink(m_dir / "target", m_dir / "file-link");
  fs::create_directory_symlink(m_dir, m_dir / "dir-link");
  auto file = stat(m_dir / "file-link");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->size, 3u);
  auto dir = stat(m_dir / "dir-link");
  ASSERT_TRUE(dir);
  EXPECT_FALSE(dir->is_dir);
}

// stat_open reads the same size and time from an open descriptor as stat from the
// name, also while the file is still open for writing; no descriptor is EBADF.
TEST_F(FilesTest, StatOfAnOpenFileIsTheStatOfItsName) {
  const fs::path file = m_dir / "open.bin";
  const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "1234567", 7), 7);
  auto open_st = stat_open(fd);
  // Closing comes before the checks on open_st, so a failed check can't leave the descriptor open.
  ASSERT_EQ(::close(fd), 0);
  ASSERT_TRUE(open_st);
  auto named = stat(file);
  ASSERT_TRUE(named);
  EXPECT_EQ(open_st->size, 7u);
  EXPECT_EQ(open_st->mtime_ms, named->mtime_ms);
  EXPECT_FALSE(open_st->is_dir);

  auto none = stat_open(-1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().value(), EBADF);
}

// stat gives a bare error code with no operation or path. A dangling link reports ENOENT for its
// target, although the link itself exists.
TEST_F(FilesTest, StatErrorsAreOsErrors) {
  auto missing = stat(m_dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
  fs::create_symlink(m_dir / "nowhere", m_dir / "dangling");
  auto dangling = stat(m_dir / "dangling");
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().value(), ENOENT);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_paths::node

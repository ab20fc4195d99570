/*
 * Runs the owning descriptor wrapper and the whole-buffer read and write helpers against real
 * pipes and scratch files. Whether a descriptor is still open is asked of the kernel:
 * fcntl(F_GETFD) gives -1 once the number is closed. The helpers return 0 or an errno value and
 * put what they read into the caller's string, where read_all appends and read_file replaces.
 */
#include "qh_base/fd.hpp"
#include "qh_base/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

namespace QH_TEST_FILE {
namespace {

TEST(UniqueFd, ClosesOnceAndHandsOverOwnership) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    qh_base::UniqueFd reader(pipe_fds[0]);
    qh_base::UniqueFd writer(pipe_fds[1]);
    qh_base::UniqueFd moved = std::move(writer);
    EXPECT_FALSE(writer);
    EXPECT_TRUE(moved);
    EXPECT_EQ(moved.get(), pipe_fds[1]);
    // Closing also gives up ownership, so the second call below and the destructor at the end of
    // the block have nothing left to close.
    EXPECT_EQ(moved.close_checked(), 0);
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.close_checked(), 0);  // closing nothing reports nothing
    const int raw = reader.release();
    EXPECT_EQ(raw, pipe_fds[0]);
    EXPECT_NE(::fcntl(raw, F_GETFD), -1);  // released: still open
    ::close(raw);
  }
  EXPECT_EQ(::fcntl(pipe_fds[1], F_GETFD), -1);
}

TEST(UniqueFd, ResetClosesTheOldDescriptor) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  qh_base::UniqueFd fd(pipe_fds[0]);
  fd.reset(pipe_fds[1]);
  EXPECT_EQ(::fcntl(pipe_fds[0], F_GETFD), -1);
  EXPECT_EQ(fd.get(), pipe_fds[1]);
  // Move-assigning an empty wrapper closes the descriptor held so far, just as reset() does.
  fd = qh_base::UniqueFd();
  EXPECT_EQ(::fcntl(pipe_fds[1], F_GETFD), -1);
}

TEST(WholeReadsAndWrites, WriteAllInPiecesThenReadAllBack) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  qh_base::UniqueFd reader(pipe_fds[0]);
  qh_base::UniqueFd writer(pipe_fds[1]);
  const std::string bytes = std::string(1000, 'x') + std::string("\0\xFF", 2);
  EXPECT_EQ(qh_base::write_all(writer.get(), bytes, 7), 0);
  // The write end must go first: a pipe reports end of file only when no writer is left, so
  // read_all would otherwise wait forever.
  writer.reset();
  std::string out = "kept:";
  EXPECT_EQ(qh_base::read_all(reader.get(), out), 0);
  EXPECT_EQ(out, "kept:" + bytes);
}

TEST(WholeReadsAndWrites, ReadAllStopsOnceOverItsLimit) {
  qh_testkit::ScratchDir scratch("qh-base");
  const auto file = scratch.write("big", std::string(300 * 1024, 'a'));
  qh_base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  std::string out;
  EXPECT_EQ(qh_base::read_all(fd.get(), out, 10), 0);
  // The limit stops further reading but does not trim, so a result longer than the limit tells the
  // caller that the input was too big.
  EXPECT_GT(out.size(), 10u);
  EXPECT_LT(out.size(), 300u * 1024);
}

TEST(WholeReadsAndWrites, ErrorsAreTheErrno) {
  EXPECT_EQ(qh_base::write_all(-1, "x"), EBADF);
  std::string out;
  EXPECT_EQ(qh_base::read_all(-1, out), EBADF);
}

TEST(ReadFile, ReadsAWholeFileOrSaysWhyNot) {
  qh_testkit::ScratchDir scratch("qh-base");
  // The explicit 13 (3 + 5 + 1 + 4) carries the text past its zero byte. The literal is split
  // because the b would otherwise be read as another hex digit of \xBF.
  const auto file = scratch.write("a.bin", std::string("\xEF\xBB\xBF" "bytes\0kept", 13));
  std::string out = "replaced";
  EXPECT_EQ(qh_base::read_file(file.c_str(), out), 0);
  EXPECT_EQ(out, std::string("\xEF\xBB\xBF" "bytes\0kept", 13));
  EXPECT_EQ(qh_base::read_file(scratch.write("empty", "").c_str(), out), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(qh_base::read_file((scratch.path() / "missing").c_str(), out), ENOENT);
  EXPECT_EQ(qh_base::read_file(scratch.path().c_str(), out), EISDIR);
  ASSERT_EQ(::symlink(file.c_str(), (scratch.path() / "link").c_str()), 0);
  // The link's target is a readable file, so ELOOP can only come from refusing the link itself.
  EXPECT_EQ(qh_base::read_file((scratch.path() / "link").c_str(), out, O_NOFOLLOW), ELOOP);
}

}  // namespace

}  // namespace QH_TEST_FILE

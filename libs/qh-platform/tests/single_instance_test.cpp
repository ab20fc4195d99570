/*
 * Checks single-instance acquisition over a Unix-domain socket: the first caller ends up with a
 * listener that calls its sender for a show, and later callers deliver a show to it or get an
 * error. The SingleInstance tests run on a fixture with a fresh scratch root, so the run folder,
 * the socket and its .lock neighbour start out absent. Signals cross from the listener's thread to
 * the test's thread through ShowCounter. Several tests play one side by hand, with a raw socket, a
 * held flock or a forked child that switches user.
 */
#include <qh_platform/single_instance.hpp>
#include <qh_testkit/scratch_dir.hpp>

#include <condition_variable>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
namespace si = qh_platform::single_instance;
using namespace std::chrono_literals;

// Counts "show" signals from the listener thread.
struct ShowCounter {
  // Guards count, which the listener's thread writes and the test's thread reads.
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;

  si::ShowSender sender() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
      cv.notify_all();
    };
  }
  // Returns true once count reaches n, false if limit passes first. The predicate is tested before
  // sleeping, so a signal that came before the call is not lost. More than n also satisfies it,
  // which is why tests check the exact number with now().
  bool wait_for(int n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return count >= n; });
  }
  int now() {
    std::lock_guard lock(mutex);
    return count;
  }
};

class SingleInstance : public ::testing::Test {
 protected:

  // The name comes from a fixed string, so repeated calls in a test give the same path. Nothing is
  // created here: a test that binds or locks by hand must make the run folder first.
  fs::path socket_path() const { return m_root / "run" / si::pipe_file_name("/data"); }

  // A raw client: connects, sends the bytes, closes.
  void send_raw(std::string_view bytes) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A failed ASSERT leaves this helper, not the calling test, which then goes on to its own
    // checks.
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // With no bytes the client connects and closes, so the listener sees the end of the stream
    // straight away.
    if (!bytes.empty()) {
      // MSG_NOSIGNAL turns a hang-up by the listener into a failed assertion; otherwise SIGPIPE
      // would end the whole test process.
      ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
  }

  qh_testkit::ScratchDir m_scratch{"qh-instance"};
  // Initialised from m_scratch, so it has to stay declared after it.
  fs::path m_root = m_scratch.path();
};

// Runs `body` in a forked child as the user "nobody" and returns its exit
// status (body's result), or -1. The child only makes async-signal-safe calls.
int run_as_nobody(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    // The group goes first: once setuid has given up root, setgid would be refused. Exit code 100
    // tells a failed switch from the body's own results.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  // A child killed by a signal also gives -1. An exit status keeps just 8 bits, so body has to
  // return 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

sockaddr_un address_of(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, path.c_str());
  return addr;
}

TEST(PipeName, IsDerivedFromTheDataFolder) {
  // The expected name is spelled out because two launchers that derived different names from one
  // data folder would not meet at the same socket.
  EXPECT_EQ(si::pipe_file_name("/home/anna/.config/Quendarholm Launcher"),
            "quendarholm-launcher-3a30247a6eea61c5.sock");
  // Bytes that are not UTF-8 are hashed as U+FFFD.
  EXPECT_EQ(si::pipe_file_name("/home/\xff/x"), "quendarholm-launcher-831fccc317db16b0.sock");
  EXPECT_NE(si::pipe_file_name("/home/a/.config/Quendarholm Launcher"),
            si::pipe_file_name("/home/b/.config/Quendarholm Launcher"));
}

TEST(PipeName, LiesInAPrivateRuntimeFolder) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  // An absolute XDG_RUNTIME_DIR is used, with a subfolder of its own for the launcher.
  EXPECT_EQ(si::pipe_name("/d"), fs::path("/run/user/1000/quendarholm-launcher") / si::pipe_file_name("/d"));
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  // A relative value counts as unset: the result is the same run folder inside the data folder as
  // in the last check.
  EXPECT_EQ(si::pipe_name("/d"), fs::path("/d/run") / si::pipe_file_name("/d"));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(si::pipe_name("/d"), fs::path("/d/run") / si::pipe_file_name("/d"));
}

TEST_F(SingleInstance, TheSecondAcquireSendsShowToTheFirst) {
  ShowCounter first;
  auto a = si::acquire(socket_path(), first.sender());
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(a));

  struct stat st{};
  // lstat does not follow a symbolic link, so the mode read is that of the entry itself.
  ASSERT_EQ(::lstat(socket_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ShowCounter second;
  for (int i = 1; i <= 3; ++i) {
    auto b = si::acquire(socket_path(), second.sender());
    ASSERT_TRUE(std::holds_alternative<si::ShowSent>(b)) << i;
    // Waiting for signal i before the next acquire ties each signal to its own pass.
    ASSERT_TRUE(first.wait_for(i));
  }
  EXPECT_EQ(first.now(), 3);
  // A caller that finds a first instance just sends; its own sender stays uncalled.
  EXPECT_EQ(second.now(), 0);
}

TEST_F(SingleInstance, OnlyTheTrimmedWordShowCounts) {
  ShowCounter counter;
  si::AcquireOptions options;
  options.read_timeout = 2s;
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender(), options)));

  // The first line decides: "sh\now\n" gives 0 because that line is "sh", and "show\nshow\n" gives
  // 1, not 2. Trimming covers the no-break space (bytes C2 A0) but not a NUL. The explicit length
  // 6 keeps the NUL and the newline in the view, which would otherwise end after "show".
  struct Case {
    std::string_view bytes;
    int signals;
  } cases[] = {
      {"show\n", 1},       {"  show\r\n", 1},  {"show", 1},         {"\tshow \xC2\xA0", 1},
      {"show me\n", 0},    {"SHOW\n", 0},      {"", 0},             {"sh\now\n", 0},
      {"show\nshow\n", 1}, {"xshow\n", 0},     {std::string_view("show\0\n", 6), 0},
  };
  int expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    send_raw(c.bytes);
    send_raw("show\n");  // served after the case, one connection at a time
    // Each pass expects the case's signals plus one for the plain show sent after it, which also
    // gives the zero cases something to wait for. "show\n" brings expected to 2, the four matching
    // cases to 8, "show me\n" to 9, and all eleven to 16.
    expected += c.signals + 1;
    ASSERT_TRUE(counter.wait_for(expected));
    EXPECT_EQ(counter.now(), expected);
  }
}

TEST_F(SingleInstance, ASilentClientDoesNotStopTheNextShow) {
  ShowCounter counter;
  si::AcquireOptions options;
  options.read_timeout = 200ms;
  // The returned FirstInstance is dropped at the end of this statement, yet signals are expected
  // afterwards, so listening must not depend on that value staying alive.
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender(), options)));

  const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket_path().c_str());
  ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // A null sender is enough here, since this caller is expected to find the first instance and not
  // to listen itself.
  ASSERT_TRUE(std::holds_alternative<si::ShowSent>(si::acquire(socket_path(), nullptr)));
  EXPECT_TRUE(counter.wait_for(1)) << "the show must arrive once the silent client timed out";
  ::close(silent);
}

// Each connection has its own watchdog: clients that stall are cut off at
// their deadline, while a show that comes meanwhile is served at once.
TEST_F(SingleInstance, StalledClientsAreCutOffWhileAShowIsServed) {
  ShowCounter counter;
  si::AcquireOptions options;
  options.read_timeout = 2s;
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender(), options)));

  // Taken before the clients connect, so their 2 s deadlines cannot end earlier than start + 2 s.
  const auto start = std::chrono::steady_clock::now();
  std::vector<int> stalled;
  // One client stays silent and the other stops in the middle of the word, without a newline.
  for (const std::string_view sent : {std::string_view(), std::string_view("sho")}) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    // Bounds the recv further down: if the listener never hung up, recv would return -1 after 10 s
    // instead of blocking for good.
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
    const sockaddr_un addr = address_of(socket_path());
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    if (!sent.empty()) {
      ASSERT_EQ(::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL), 3);
    }
    stalled.push_back(fd);
  }
  ASSERT_TRUE(std::holds_alternative<si::ShowSent>(si::acquire(socket_path(), nullptr)));
  // 1500 ms is below the 2 s read timeout, so a show that had to wait for a stalled client would
  // miss it.
  EXPECT_TRUE(counter.wait_for(1, 1500ms)) << "the show must not wait for the stalled clients";
  for (const int fd : stalled) {
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // closed by the listener at the deadline
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2s);
    ::close(fd);
  }
  // The cut-off "sho" must not have counted as a show.
  EXPECT_EQ(counter.now(), 1);
}

TEST_F(SingleInstance, AStaleSocketIsReplacedByTheLockHolder) {
  fs::create_directory(m_root / "run", m_root);
  ::chmod((m_root / "run").c_str(), 0700);
  {
    // A socket file left by a launcher that was killed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, socket_path().c_str());
    // bind creates the socket file and close does not remove it, so the path stays behind with
    // nobody listening and no lock held.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ShowCounter counter;
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender())));
  // This connects only if a live socket has taken the stale one's place; a leftover file would
  // refuse the connection.
  send_raw("show\n");
  EXPECT_TRUE(counter.wait_for(1));
}

TEST_F(SingleInstance, AHolderThatNeverListensMakesTheWaitEndWithAnError) {
  ASSERT_TRUE(fs::create_directory(m_root / "run"));
  ::chmod((m_root / "run").c_str(), 0700);
  // Has to be the very file that acquire locks, or acquire would win at once instead of waiting.
  const fs::path lock_path = socket_path().native() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // A flock belongs to the open file description, so another open of the same file conflicts even
  // within this process. That lets one process play both launchers.
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  si::AcquireOptions options;
  options.connect_wait = 150ms;
  const auto start = std::chrono::steady_clock::now();
  auto outcome = si::acquire(socket_path(), nullptr, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ASSERT_TRUE(std::holds_alternative<si::GuardFailed>(outcome));
  // The text must name the connect step, which tells this outcome from a refused folder.
  EXPECT_NE(std::get<si::GuardFailed>(outcome).error.to_string().find("connect"), std::string::npos);
  ::close(lock);
}

TEST_F(SingleInstance, WhenTheHolderGoesAwayTheWaiterBecomesFirst) {
  ASSERT_TRUE(fs::create_directory(m_root / "run"));
  ::chmod((m_root / "run").c_str(), 0700);
  const fs::path lock_path = socket_path().native() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);

  // The lambda's copy is the same descriptor number, and no other descriptor shares the open file,
  // so closing it releases the flock.
  std::thread holder([lock] {
    std::this_thread::sleep_for(100ms);
    ::close(lock);  // the other launcher ended before it listened
  });
  ShowCounter counter;
  auto outcome = si::acquire(socket_path(), counter.sender());
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the process.
  holder.join();
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(outcome));
  send_raw("show\n");
  EXPECT_TRUE(counter.wait_for(1));
}

TEST_F(SingleInstance, AShowFromAnotherUserIsIgnored) {
  if (::geteuid() != 0) QH_SKIP_FOR_ENVIRONMENT() << "needs root to connect as another user";
  ShowCounter counter;
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender())));
  // Let the other user reach the socket, so that only the peer check stands in its way.
  ::chmod(m_root.c_str(), 0711);
  ::chmod((m_root / "run").c_str(), 0711);
  ::chmod(socket_path().c_str(), 0777);

  // Built before the fork, so the child needs no path or string work that could allocate.
  const sockaddr_un addr = address_of(socket_path());
  const int sent = run_as_nobody([&addr] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return 2;
    // The listener may already have hung up on us: the send's result does not matter.
    (void)::send(fd, "show\n", 5, MSG_NOSIGNAL);
    ::close(fd);
    // Zero means that the connection was made. 1 and 2 name the failed step, 100 a failed user
    // switch.
    return 0;
  });
  ASSERT_EQ(sent, 0) << "the other user's connection must reach the listener";

  // Connections are served one at a time, in order: once the listener hung up
  // on our own show, it had handled the foreign one before it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const timeval limit{.tv_sec = 5, .tv_usec = 0};
  ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::send(fd, "show\n", 5, MSG_NOSIGNAL), 5);
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the listener closed the connection
  ::close(fd);
  // Exactly our own show; a counted foreign one would make it 2.
  EXPECT_EQ(counter.now(), 1);
}

TEST_F(SingleInstance, AListenerOfAnotherUserIsNotSentShow) {
  if (::geteuid() != 0) QH_SKIP_FOR_ENVIRONMENT() << "needs root to listen as another user";
  ASSERT_TRUE(fs::create_directory(m_root / "run"));
  ::chmod((m_root / "run").c_str(), 0700);
  // The lock is held, as by a running launcher...
  const fs::path lock_path = socket_path().native() + ".lock";
  const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  // ...but the socket listens with the credentials of another user.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un addr = address_of(socket_path());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Linux reports the credentials in force at listen() as those of the listening peer, so the
  // child calls it after switching user. The parent binds, since the 0700 folder shuts the other
  // user out. The socket is shared across the fork and goes on listening after the child exits.
  ASSERT_EQ(run_as_nobody([listener] { return ::listen(listener, 4) == 0 ? 0 : 1; }), 0);

  si::AcquireOptions options;
  options.connect_wait = 2s;
  auto outcome = si::acquire(socket_path(), nullptr, options);
  ASSERT_TRUE(std::holds_alternative<si::GuardFailed>(outcome));
  EXPECT_NE(std::get<si::GuardFailed>(outcome).error.to_string().find("another user"), std::string::npos);

  // Nothing was written to it.
  const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // acquire must have got as far as connecting, so its connection is waiting in the queue.
  ASSERT_GE(peer, 0);
  char byte = 0;
  // The peer is non-blocking, so 0 means closed without a byte. Written data would give 1, a
  // connection still open -1.
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0);
  ::close(peer);
  ::close(listener);
  ::close(lock);
}

TEST_F(SingleInstance, RefusesAFolderThatIsNotPrivate) {
  // A symbolic link where the folder belongs.
  fs::create_directory(m_root / "elsewhere");
  fs::create_directory_symlink(m_root / "elsewhere", m_root / "run");
  auto linked = si::acquire(socket_path(), nullptr);
  ASSERT_TRUE(std::holds_alternative<si::GuardFailed>(linked));
  // Neither a lock file nor a socket may have been created through the link.
  EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
  // Removes the link and not the folder behind it, which frees the name for the next step.
  fs::remove(m_root / "run");

  // A folder of another user (needs root to set up).
  if (::geteuid() == 0) {
    fs::create_directory(m_root / "run");
    ASSERT_EQ(::chown((m_root / "run").c_str(), 65534, 65534), 0);
    auto foreign = si::acquire(socket_path(), nullptr);
    ASSERT_TRUE(std::holds_alternative<si::GuardFailed>(foreign));
    EXPECT_NE(std::get<si::GuardFailed>(foreign).error.to_string().find("another user"), std::string::npos);
  }
}

// A folder of our own with loose permissions is repaired and used, unlike the link and the foreign
// folder, which are refused.
TEST_F(SingleInstance, OurOwnFolderIsTightenedTo0700) {
  fs::create_directory(m_root / "run");
  ::chmod((m_root / "run").c_str(), 0755);
  ShowCounter counter;
  ASSERT_TRUE(std::holds_alternative<si::FirstInstance>(si::acquire(socket_path(), counter.sender())));
  struct stat st{};
  ASSERT_EQ(::stat((m_root / "run").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace

}  // namespace QH_TEST_FILE

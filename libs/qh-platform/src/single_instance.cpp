#include <qh_platform/single_instance.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <expected>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <openssl/evp.h>

#include <qh_base/hex.hpp>
#include <qh_base/fd.hpp>
#include <qh_log/panic.hpp>
#include <qh_paths/text.hpp>
#include <qh_rt/semaphore.hpp>
#include <qh_rt/time.hpp>

namespace qh_platform::single_instance {

namespace {

using Clock = std::chrono::steady_clock;
using asio::local::stream_protocol;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr std::size_t kMaxLine = 8192;
// Connections served at once; later ones wait in the backlog until one ends.
constexpr std::size_t kMaxConnections = 16;
constexpr std::string_view kMessage = "show\n";

std::string errno_text(std::string_view what, int err) {
  std::string text(what);
  text += ": ";
  text += std::strerror(err);
  return text;
}

using Fd = qh_base::UniqueFd;

// Creates the folder (0700) when missing and opens it; refuses a symbolic
// link, a folder of another user, and tightens our own folder to 0700.
std::expected<Fd, InstanceError> open_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    // The parent may be missing (data_dir on a first start).
    std::error_code ec;
    std::filesystem::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(InstanceError{errno_text("mkdir " + dir.string(), errno)});
  }
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(InstanceError{errno_text("open " + dir.string(), errno)});
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(InstanceError{errno_text("stat " + dir.string(), errno)});
  if (st.st_uid != ::geteuid())
    return std::unexpected(InstanceError{"instance folder belongs to another user: " + dir.string()});
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
    return std::unexpected(InstanceError{errno_text("chmod " + dir.string(), errno)});
  return fd;
}

// The socket address of `name` in the folder open as dir_fd. Paths too long
// for sun_path go through the folder's descriptor.
std::expected<sockaddr_un, InstanceError> socket_address(const std::filesystem::path& path, int dir_fd) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string text = path.native();
  if (text.size() >= sizeof addr.sun_path)
    text = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + path.filename().native();
  if (text.size() >= sizeof addr.sun_path)
    return std::unexpected(InstanceError{"instance socket name too long: " + path.string()});
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool is_space(std::string_view s, std::size_t i, std::size_t& width) {
  // ASCII white space and the other Unicode White_Space code points in UTF-8.
  const auto c = static_cast<unsigned char>(s[i]);
  width = 1;
  if (c == ' ' || (c >= '\t' && c <= '\r')) return true;
  static constexpr std::string_view kWide[] = {
      "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
      "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
      "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
      "\xE3\x80\x80"};
  for (std::string_view w : kWide)
    if (s.substr(i, w.size()) == w) {
      width = w.size();
      return true;
    }
  return false;
}

std::string_view trim(std::string_view s) {
  std::size_t width = 0;
  while (!s.empty() && is_space(s, 0, width)) s.remove_prefix(width);
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::size_t w = 1; w <= 3 && w <= s.size(); ++w) {
      if (is_space(s, s.size() - w, width) && width == w) {
        s.remove_suffix(w);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

// Reads up to and including a line feed, or to the end of the stream. Nothing
// on an error or a line longer than kMaxLine.
asio::awaitable<std::optional<std::string>> read_line(stream_protocol::socket& socket) {
  std::string line;
  std::array<char, 1024> buf{};
  for (;;) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(buf), kAsTuple);
    if (error == asio::error::eof) co_return line;
    if (error) co_return std::nullopt;
    const std::string_view got(buf.data(), n);
    const auto lf = got.find('\n');
    line.append(got.substr(0, lf == std::string_view::npos ? got.size() : lf + 1));
    if (line.size() > kMaxLine) co_return std::nullopt;
    if (lf != std::string_view::npos) co_return line;
  }
}

// One connection under its watchdog: its line within read_timeout, else it is
// closed unheard. The connection closes (and its slot frees) when this ends.
asio::awaitable<void> serve_connection(stream_protocol::socket socket, std::shared_ptr<const ShowSender> on_show,
                                       std::chrono::milliseconds read_timeout, [[maybe_unused]] qh_rt::SemaphorePermit slot) {
  const auto line = co_await qh_rt::with_timeout(read_line(socket), read_timeout);
  if (line && *line && trim(**line) == "show" && *on_show) (*on_show)();
}

// Accepts for as long as the process runs; a connection of another user is
// closed unread, every other one is served beside the rest.
asio::awaitable<void> accept_connections(stream_protocol::acceptor acceptor, ShowSender on_show,
                                         std::chrono::milliseconds read_timeout) {
  const auto executor = co_await asio::this_coro::executor;
  const auto show = std::make_shared<const ShowSender>(std::move(on_show));
  const qh_rt::AsyncSemaphore slots(kMaxConnections);
  while (acceptor.is_open()) {
    qh_rt::SemaphorePermit slot = co_await slots.acquire();
    stream_protocol::socket socket(executor);
    auto [error] = co_await acceptor.async_accept(socket, kAsTuple);
    if (error) {
      // Out of descriptors and the like: pause instead of spinning.
      if (error != asio::error::interrupted && error != asio::error::connection_aborted) {
        co_await qh_rt::sleep(std::chrono::milliseconds(50));
      }
      continue;
    }
    (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    if (!peer_is_same_user(socket.native_handle())) continue;
    asio::co_spawn(executor, serve_connection(std::move(socket), show, read_timeout, std::move(slot)), asio::detached);
  }
}

enum class Attempt { Sent, NotListening, Failed };

// One try to deliver the message; NotListening when nobody accepts yet.
Attempt send_show(const sockaddr_un& addr, Clock::time_point deadline, InstanceError& error) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) {
    error = {errno_text("socket", errno)};
    return Attempt::Failed;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    error = {errno_text("connect", err)};
    // Not there yet, refused, or the backlog is full: try again later.
    if (err == ENOENT || err == ECONNREFUSED || err == EAGAIN) return Attempt::NotListening;
    return Attempt::Failed;
  }
  if (!peer_is_same_user(fd.get())) {
    error = {"instance socket is served by another user"};
    return Attempt::Failed;
  }
  std::string_view rest = kMessage;
  while (!rest.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      error = {"write: timed out"};
      return Attempt::Failed;
    }
    const ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) {
      error = {errno_text("write", errno)};
      return errno == ECONNREFUSED ? Attempt::NotListening : Attempt::Failed;
    }
    if (n == 0) {
      error = {"write: zero bytes written"};
      return Attempt::Failed;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  return Attempt::Sent;
}

// Serves the socket as the lock holder: removes a stale socket, binds, listens
// and starts "qh-instance".
AcquireOutcome become_first(Fd lock, int dir_fd, const std::filesystem::path& path, const sockaddr_un& addr,
                            ShowSender on_show, const AcquireOptions& options) {
  if (::unlinkat(dir_fd, path.filename().c_str(), 0) != 0 && errno != ENOENT)
    return GuardFailed{{errno_text("unlink " + path.string(), errno)}};
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return GuardFailed{{errno_text("socket", errno)}};
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return GuardFailed{{errno_text("bind " + path.string(), errno)}};
  if (::listen(listener.get(), 16) != 0) return GuardFailed{{errno_text("listen", errno)}};

  try {
    // The lock and the listener stay open for the rest of the process.
    std::thread thread([fd = listener.get(), on_show = std::move(on_show), timeout = options.read_timeout] {
      pthread_setname_np(pthread_self(), "qh-instance");
      qh_log::run_guarded([&] { serve_instance_pipe(fd, on_show, timeout); });
    });
    (void)listener.release();
    (void)lock.release();
    return FirstInstance{InstanceGuard(std::move(thread))};
  } catch (const std::system_error& e) {
    return GuardFailed{{std::string("thread: ") + e.what()}};
  }
}

}  // namespace

std::string pipe_file_name(const std::filesystem::path& data_dir) {
  const std::string text = qh_paths::node::path_to_text(data_dir);
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return "quendarholm-launcher-" + qh_base::to_hex(std::span(digest).first(8)) + ".sock";
}

std::filesystem::path pipe_name(const std::filesystem::path& data_dir) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::filesystem::path dir;
  if (runtime != nullptr && runtime[0] == '/')
    dir = std::filesystem::path(runtime) / "quendarholm-launcher";
  else
    dir = data_dir / "run";
  return dir / pipe_file_name(data_dir);
}

void serve_instance_pipe(int listener_fd, ShowSender on_show, std::chrono::milliseconds read_timeout) {
  asio::io_context io(1);
  stream_protocol::acceptor acceptor(io);
  asio::error_code error;
  acceptor.assign(stream_protocol(), listener_fd, error);
  if (!error) {
    asio::co_spawn(io, accept_connections(std::move(acceptor), std::move(on_show), read_timeout), asio::detached);
  }
  for (;;) {
    io.run();  // returns only when there is nothing to serve: then the thread idles until the process ends
    ::pause();
  }
}

AcquireOutcome acquire(const std::filesystem::path& pipe_path, ShowSender on_show, const AcquireOptions& options) {
  auto dir = open_private_dir(pipe_path.parent_path());
  if (!dir) return GuardFailed{dir.error()};
  auto addr = socket_address(pipe_path, dir->get());
  if (!addr) return GuardFailed{addr.error()};

  const std::string lock_name = pipe_path.filename().native() + ".lock";
  Fd lock(::openat(dir->get(), lock_name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!lock) return GuardFailed{{errno_text("open " + lock_name, errno)}};

  const auto deadline = Clock::now() + options.connect_wait;
  InstanceError last{"instance socket not reachable"};
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      AcquireOutcome first = become_first(std::move(lock), dir->get(), pipe_path, *addr, std::move(on_show), options);
      if (std::holds_alternative<FirstInstance>(first)) (void)dir->release();  // keeps /proc paths valid
      return first;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return GuardFailed{{errno_text("flock " + lock_name, errno)}};

    switch (send_show(*addr, deadline, last)) {
      case Attempt::Sent: return ShowSent{};
      case Attempt::Failed: return GuardFailed{last};
      case Attempt::NotListening: break;
    }
    if (Clock::now() >= deadline) return GuardFailed{last};
    ::usleep(20'000);
  }
}

}  // namespace qh_platform::single_instance

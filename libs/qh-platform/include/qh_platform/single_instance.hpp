// One launcher per user: the first process owns the instance socket, a later
// one sends it "show\n" and ends.
//
//   auto path = qh_platform::single_instance::pipe_name(paths.data_dir);
//   auto outcome = qh_platform::single_instance::acquire(path, [&] { show_tx.send({}); });
//   if (std::holds_alternative<ShowSent>(outcome)) return 0;  // the other launcher shows itself
//
// On Linux the "pipe" is a Unix stream socket "quendarholm-launcher-<16 hex>.sock"
// (the hex digits are the first 8 bytes of SHA-256 of data_dir) in a private
// 0700 folder: $XDG_RUNTIME_DIR/quendarholm-launcher, or data_dir/run when
// XDG_RUNTIME_DIR is unset or not absolute. Ownership is decided by flock on
// a ".lock" file beside the socket; a stale socket is removed only by the
// lock holder. Both ends check that the peer runs as the same user.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <variant>

namespace qh_platform::single_instance {

// "quendarholm-launcher-" + first 16 lowercase hex digits of SHA-256 of the
// data folder's path as UTF-8 (bad bytes replaced) + ".sock".
[[nodiscard]] std::string pipe_file_name(const std::filesystem::path& data_dir);

// The socket's full path: the private instance folder joined with pipe_file_name.
[[nodiscard]] std::filesystem::path pipe_name(const std::filesystem::path& data_dir);

// Called on the listener thread for every accepted "show" line.
using ShowSender = std::function<void()>;

struct InstanceError {
  std::string message;
  [[nodiscard]] const std::string& to_string() const noexcept { return message; }
};

// The handle of the listener thread "qh-instance". Releasing it detaches the
// thread, which keeps serving until the process ends.
class InstanceGuard {
 public:
  InstanceGuard() = default;
  explicit InstanceGuard(std::thread listener) : m_listener(std::move(listener)) {}
  InstanceGuard(InstanceGuard&&) noexcept = default;
  InstanceGuard& operator=(InstanceGuard&& other) noexcept {
    release();
    m_listener = std::move(other.m_listener);
    return *this;
  }
  ~InstanceGuard() { release(); }

  void release() noexcept {
    if (m_listener.joinable()) m_listener.detach();
  }

 private:
  std::thread m_listener;
};

// This process is the first instance and serves the socket.
struct FirstInstance {
  InstanceGuard guard;
};
// The running instance accepted "show"; the caller ends the process.
struct ShowSent {};
// Neither served nor reached; the caller goes on without a listener.
struct GuardFailed {
  InstanceError error;
};

using AcquireOutcome = std::variant<FirstInstance, ShowSent, GuardFailed>;

struct AcquireOptions {
  // How long a second instance keeps trying to reach the first one.
  std::chrono::milliseconds connect_wait{5000};
  // How long the listener waits for one connection's line before dropping it.
  std::chrono::milliseconds read_timeout{3000};
};

// The body of the listener thread: an Asio acceptor on an io_context of the
// thread's own. Each connection is served beside the others (at most 16 at
// once) under its own watchdog: one line (at most 8192 bytes) within
// read_timeout, and on_show is called when the line trimmed of white space is
// exactly "show". Errors are dropped one by one.
[[noreturn]] void serve_instance_pipe(int listener_fd, ShowSender on_show, std::chrono::milliseconds read_timeout);

[[nodiscard]] AcquireOutcome acquire(const std::filesystem::path& pipe_path, ShowSender on_show,
                                     const AcquireOptions& options = {});

}  // namespace qh_platform::single_instance

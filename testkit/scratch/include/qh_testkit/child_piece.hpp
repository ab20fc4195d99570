// Runs a piece of a test in a forked child, after `prepare` has changed what
// the child alone sees (a seccomp filter, a file system of its own); what the
// piece returns comes back as text. The piece must not use the test
// framework's assertions: the child's failures would not reach the test.
//
//   const auto said = qh_testkit::in_a_child(
//       [] { return mount_it() ? std::string() : std::string("no mount"); },
//       [&] { return probe(dir) ? std::string("ok") : std::string("failed"); }, "the child");
//   if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

namespace qh_testkit {

// `prepare` gives an empty text when the child is ready, otherwise why it is
// not (then the error); `who` names the child in an error.
template <class Prepare, class F>
std::expected<std::string, std::string> in_a_child(Prepare&& prepare, F&& piece, const std::string& who) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string("fork: ") + std::strerror(error));
  }
  if (child == 0) {
    ::close(fds[0]);
    const std::string refused = prepare();
    const bool ready = refused.empty();
    const std::string said = ready ? piece() : refused;
    for (std::size_t at = 0; at < said.size();) {
      const ssize_t n = ::write(fds[1], said.data() + at, said.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(3);
      at += static_cast<std::size_t>(n);
    }
    ::_exit(ready ? 0 : 2);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 2) return std::unexpected(said);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(who + " ended with status " + std::to_string(status));
  return said;
}

}  // namespace qh_testkit

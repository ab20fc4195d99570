// Starting the Node.js status peer and reading the port it prints.
#include "qh_testkit/mc_peer.hpp"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace qh_testkit {
namespace {

// McPeer::start looks here for the installed packages and for status_peer.js, and makes it the
// working directory of the child.
constexpr std::string_view kDir = QH_MCPEER_DIR;

// The port of a "port <n>" line in `out`, once the line is complete.
std::optional<std::uint16_t> announced_port(const std::string& out) {
  // For "port 25565\n" the line starts at 0 and ends at 10, so the digits are the 5 characters
  // from 5. Waiting for the newline matters because a read may stop mid-number: "port 255" alone
  // would otherwise pass as port 255.
  const auto line = out.find("port ");
  if (line == std::string::npos) return std::nullopt;
  const auto end = out.find('\n', line);
  if (end == std::string::npos) return std::nullopt;
  const std::string digits = out.substr(line + 5, end - line - 5);
  const long value = std::strtol(digits.c_str(), nullptr, 10);
  // Text without digits makes strtol return 0, which this range check also rejects.
  if (value <= 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::optional<std::string> McPeer::node_program() {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  // The name is the outer loop, so a "node" in the last directory still wins over a "nodejs" in
  // the first.
  for (const char* name : {"node", "nodejs"}) {
    std::string_view rest = path;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      // The last entry has no colon after it; there npos + 1 would wrap to 0 and the same entry
      // would be searched without end.
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
      if (dir.empty()) continue;
      const std::string candidate = std::string(dir) + "/" + name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
  }
  return std::nullopt;
}

std::expected<std::unique_ptr<McPeer>, std::string> McPeer::start(const std::string& answers_json,
                                                                  std::chrono::milliseconds limit) {
  const auto node = node_program();
  if (!node) return std::unexpected("Node.js (node or nodejs) is not on PATH");
  const std::filesystem::path dir{kDir};
  if (!std::filesystem::exists(dir / "node_modules" / "minecraft-protocol" / "package.json")) {
    return std::unexpected("the npm packages of " + dir.string() + " are not installed: run scripts/setup");
  }
  auto child = qh_platform::process::spawn_piped(
      {.program = *node, .args = {(dir / "status_peer.js").string(), answers_json}, .cwd = dir});
  if (!child) return std::unexpected("cannot start " + *node + ": " + child.error().to_string());

  std::string out;
  std::string err;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A pipe that has ended is left out of the wait (a negative descriptor).
  std::array<pollfd, 2> fds{pollfd{child->stdout_fd(), POLLIN, 0}, pollfd{child->stderr_fd(), POLLIN, 0}};
  while (fds[0].fd >= 0) {  // until the server's output ends: then it has stopped
    // Moving the child into the McPeer hands over the duty to kill and reap it; leaving the loop
    // in other ways reaches the kill and wait below.
    if (auto port = announced_port(out)) return std::make_unique<McPeer>(std::move(*child), *port);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A timeout or an interrupted wait goes back to the top, where the time left is worked out
    // again, so the limit holds across many short waits.
    if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0) continue;
    std::array<char, 4096> chunk{};
    for (std::size_t i = 0; i < fds.size(); ++i) {
      // Any event counts, not just POLLIN: a closed pipe may report only a hang-up, and the read
      // of 0 bytes is what retires its descriptor.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (n <= 0) {
        fds[i].fd = -1;
        continue;
      }
      (i == 0 ? out : err).append(chunk.data(), static_cast<std::size_t>(n));
    }
  }
  (void)child->kill();
  (void)child->wait();
  // Both streams were drained during the wait, so the error can quote what the server wrote to
  // either.
  return std::unexpected("the status peer gave no port; it wrote: " + out + err);
}

McPeer::McPeer(qh_platform::process::Child child, std::uint16_t port) : m_child(std::move(child)), m_port(port) {}

McPeer::~McPeer() {
  (void)m_child.kill();
  (void)m_child.wait();
}

std::string McPeer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

}  // namespace qh_testkit

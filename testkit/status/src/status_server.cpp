// The status stand-in: plain sockets, one thread per connection.
#include "qh_testkit/status_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qh_testkit {
namespace {

using namespace std::chrono_literals;

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in addr{};
  socklen_t size = sizeof addr;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) throw std::runtime_error("getsockname");
  return ntohs(addr.sin_port);
}

// Waits up to `limit` for fd to become readable.
bool readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up or an error also makes poll return more than 0, so the recv that follows is what
  // tells data from a closed peer.
  return poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

// The size of a complete request at the start of bytes (handshake and status
// request), or 0 while it is incomplete.
std::size_t request_size(const std::string& bytes) {
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < 5 && i < bytes.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    length |= static_cast<std::uint32_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) {
      // The prefix takes i + 1 bytes, then come length bytes of handshake and two more: 03 00 01
      // 02 01 00 gives 1 + 3 + 2 = 6. Bytes beyond the total don't change the result.
      const std::size_t total = i + 1 + length + 2;
      return bytes.size() >= total ? total : 0;
    }
  }
  return 0;
}

}  // namespace

std::string status_varint(std::int64_t value) {
  // Cutting to 32 bits keeps the result to five bytes at most: -1 becomes 0xffffffff and is
  // written as ff ff ff ff 0f. Zero skips the loop and still gives one byte.
  auto v = static_cast<std::uint32_t>(value);
  std::string out;
  while (v > 127) {
    out.push_back(static_cast<char>((v & 127) | 128));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

std::string status_answer(std::string_view text, int packet_id) {
  std::string packet = status_varint(packet_id) + status_varint(static_cast<std::int64_t>(text.size()));
  packet.append(text);
  return status_varint(static_cast<std::int64_t>(packet.size())) + packet;
}

std::uint16_t closed_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind");
  const std::uint16_t port = bound_port(fd);
  close(fd);
  return port;
}

StatusServer::StatusServer(StatusScript script, std::uint16_t port) : m_script(std::move(script)) {
  m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port can be taken again after a restart while the connections of the
  // last run linger (they inherit the option from this socket).
  const int on = 1;
  if (m_listen >= 0) (void)setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = loopback(port);
  if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m_listen, 64) != 0) {
    // Read before close, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    if (m_listen >= 0) close(m_listen);
    throw std::runtime_error("status stand-in: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason);
  }
  m_port = bound_port(m_listen);
  // Started last, since the thread polls the listening socket at once. Clients can connect as soon
  // as the constructor returns, because the kernel queues them until accept4 takes them.
  m_acceptor = std::thread([this] { accept_loop(); });
}

StatusServer::~StatusServer() {
  m_stop = true;
  // The acceptor ends first, so no worker can be added after the swap below.
  m_acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_mutex);
    workers.swap(m_workers);
  }
  // Joined without the lock: a worker takes m_mutex to record its request and could otherwise
  // never finish.
  for (auto& w : workers) w.join();
  close(m_listen);
}

std::string StatusServer::address() const { return "127.0.0.1:" + std::to_string(m_port); }

bool StatusServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The count is checked before the clock, so a count already reached gives true even with a limit
  // of zero.
  while (m_connections.load() < count) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::vector<std::string> StatusServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

void StatusServer::accept_loop() {
  while (!m_stop) {
    // The 20 ms limit sets how soon m_stop is noticed while nobody connects.
    if (!readable(m_listen, 20ms)) continue;
    const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the worker starts, so wait_for_connections can return true while requests()
    // still lacks this connection's entry.
    ++m_connections;
    std::lock_guard lock(m_mutex);
    m_workers.emplace_back([this, fd] { serve(fd); });
  }
}

void StatusServer::serve(int fd) {
  // Pauses are waited in short steps so that the server stops quickly.
  const auto wait = [this](std::chrono::milliseconds pause) {
    const auto until = std::chrono::steady_clock::now() + pause;
    while (!m_stop && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    return !m_stop;
  };
  const auto send_all = [fd](std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE, which by
      // default would end the test process. After a short send the loop goes on with the rest.
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };

  std::string request;
  char chunk[4096];
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  // The bytes gathered so far are measured again on each pass, as a request may arrive in several
  // parts. After 2 s, or once the peer closes, the script still runs with whatever came.
  while (!m_stop && request_size(request) == 0 && std::chrono::steady_clock::now() < deadline) {
    if (!readable(fd, 10ms)) continue;
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(m_mutex);
    // Stored before the first piece goes out, so a client that has read an answer finds its
    // request here. An incomplete or empty one is stored too.
    m_requests.push_back(request);
  }

  bool open = true;
  for (const auto& piece : m_script.pieces) {
    if (!(open = wait(piece.pause_before) && send_all(piece.bytes))) break;
  }
  if (open && m_script.end == StatusEnd::Silence) {
    // Until the peer closes or the server stops.
    while (!m_stop) {
      if (!readable(fd, 10ms)) continue;
      if (recv(fd, chunk, sizeof chunk, 0) <= 0) break;
    }
  } else if (open && m_script.end == StatusEnd::Trickle) {
    // A failed send is how a departed peer is noticed here; nothing is read.
    while (wait(m_script.trickle_interval) && send_all(m_script.trickle_bytes)) {
    }
  }
  close(fd);
}

}  // namespace qh_testkit

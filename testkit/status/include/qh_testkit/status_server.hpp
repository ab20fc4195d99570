// A game-server status stand-in on 127.0.0.1 (an ephemeral port unless one is
// asked for), on threads of its own.
//
//   qh_testkit::StatusServer server({.pieces = {{qh_testkit::status_answer(R"({"players":{}})")}}});
//   server.port();        // where it listens
//   server.requests();    // the request bytes of each connection, in order
//
// Each connection first reads one request (the handshake packet and the two bytes
// after it), then sends the script's pieces, each after its pause, and then closes,
// stays silent, or trickles bytes until the peer goes away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qh_testkit {

struct StatusPiece {
  std::string bytes;
  std::chrono::milliseconds pause_before{0};
};

enum class StatusEnd : std::uint8_t { Close, Silence, Trickle };

struct StatusScript {
  std::vector<StatusPiece> pieces{};
  StatusEnd end = StatusEnd::Close;
  // Trickle: these bytes again and again, with the pause between them.
  std::string trickle_bytes = std::string(1, 'x');
  std::chrono::milliseconds trickle_interval{5};
};

// The protocol's VarInt of value (two's complement for negative values).
[[nodiscard]] std::string status_varint(std::int64_t value);
// A status answer: length, packet id and the text as a protocol string.
[[nodiscard]] std::string status_answer(std::string_view text, int packet_id = 0);
// A loopback port that nothing listens on (bound, then released).
[[nodiscard]] std::uint16_t closed_loopback_port();

class StatusServer {
 public:
  // A port of 0 takes a free one; a port in use throws, naming it.
  explicit StatusServer(StatusScript script, std::uint16_t port = 0);
  ~StatusServer();
  StatusServer(const StatusServer&) = delete;
  StatusServer& operator=(const StatusServer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // "127.0.0.1:<port>"
  [[nodiscard]] std::string address() const;
  [[nodiscard]] std::vector<std::string> requests() const;
  [[nodiscard]] std::size_t connections() const { return m_connections.load(); }
  // Waits until at least `count` connections were accepted: a client's connect
  // completes before the stand-in's thread has accepted and counted it.
  [[nodiscard]] bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);

  StatusScript m_script;
  int m_listen = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<std::size_t> m_connections{0};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;  // guarded by m_mutex
  std::vector<std::thread> m_workers;   // guarded by m_mutex
  std::thread m_acceptor;
};

}  // namespace qh_testkit

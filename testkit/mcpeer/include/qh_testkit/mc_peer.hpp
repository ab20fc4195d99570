// A real Minecraft (Java edition) server on 127.0.0.1 that answers status pings:
// the npm package minecraft-protocol under Node.js (testkit/mcpeer/status_peer.js).
//
//   if (!qh_testkit::McPeer::node_program()) GTEST_SKIP() << "Node.js is not installed";
//   auto peer = qh_testkit::McPeer::start(R"([{"online":3,"max":50,"version":"1.21","description":"Hi"}])");
//   ASSERT_TRUE(peer) << peer.error();
//   (*peer)->port();
//
// The n-th status ping (from 0) gets the answers' element n modulo their number;
// each of "online", "max", "version" (the name) and "description" (any JSON value)
// replaces the server's own. The server is killed when the McPeer goes.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <qh_platform/process.hpp>

namespace qh_testkit {

class McPeer {
 public:
  // The Node.js program ("node", else "nodejs") found on PATH, as a full path.
  [[nodiscard]] static std::optional<std::string> node_program();

  // Starts the server and waits, at most `limit`, for its port. The error tells
  // what is missing (Node.js, the installed packages) or what the server said.
  [[nodiscard]] static std::expected<std::unique_ptr<McPeer>, std::string> start(
      const std::string& answers_json, std::chrono::milliseconds limit = std::chrono::seconds(60));

  McPeer(qh_platform::process::Child child, std::uint16_t port);
  ~McPeer();
  McPeer(const McPeer&) = delete;
  McPeer& operator=(const McPeer&) = delete;

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  // "127.0.0.1:<port>"
  [[nodiscard]] std::string address() const;

 private:
  qh_platform::process::Child m_child;
  std::uint16_t m_port;
};

}  // namespace qh_testkit

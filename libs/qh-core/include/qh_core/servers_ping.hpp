// The game server's status: the server-list ping of the Minecraft (Java edition)
// protocol over a plain TCP connection.
//
//   ServerStatus s = co_await qh_core::servers::ping_server(state);
//   if (s.online) show(s.players_online, s.players_max, *s.latency_ms);
//
//   std::string request = qh_core::servers::status_request("192.0.2.10", 25565);
//   // 14 00 ff ff ff ff 0f 0a "192.0.2.10" 63 dd 01 01 00 (23 bytes)
//
// Every wait is bounded: the connection (name resolution included), the request
// and each read by its own limit, the whole ping by one more, and the answer
// buffered up to a size no status answer needs. A failure of any kind is a status
// with `online` false; nothing is logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <nlohmann/json_fwd.hpp>

namespace qh_core {
struct CoreState;
}

namespace qh_core::servers {

using Duration = std::chrono::steady_clock::duration;

struct ServerStatus {
  bool online = false;
  std::uint32_t players_online = 0;
  std::uint32_t players_max = 0;
  std::optional<std::string> version;
  std::optional<std::string> description;
  std::optional<std::uint64_t> latency_ms;

  bool operator==(const ServerStatus&) const = default;
};

// The largest answer kept: a 3-byte length VarInt announces at most 2 MiB - 1.
inline constexpr std::size_t kMaxStatusResponseBytes = (std::size_t{2} << 20) + 5;

struct PingBounds {
  Duration connect = std::chrono::seconds(5);  // resolution and connection
  Duration write = std::chrono::seconds(5);    // the whole request
  Duration read = std::chrono::seconds(5);     // each read
  Duration whole = std::chrono::seconds(15);   // everything together
  std::size_t max_response = kMaxStatusResponseBytes;
};

// Appends `value` as a VarInt (1 to 5 bytes, lowest 7 bits first).
void write_varint(std::string& out, std::uint32_t value);

// The handshake (protocol -1, next state status) and the status request, in one buffer.
[[nodiscard]] std::string status_request(std::string_view host, std::uint16_t port);

// How far a received answer goes.
enum class ResponseState : std::uint8_t { Incomplete, Complete, Invalid };
struct DecodedResponse {
  ResponseState state = ResponseState::Incomplete;
  std::string json;  // Complete: the status text, invalid UTF-8 replaced by U+FFFD
};
// Decodes the buffer from its start: length VarInt, packet id 0, the status string.
// A VarInt longer than 5 bytes, a negative length or a packet too short for its
// string is Invalid; a packet id other than 0 waits for more.
[[nodiscard]] DecodedResponse decode_status_response(std::string_view buffer);

// The status's "description" as text: a string; an object's non-empty "text",
// else its "extra" elements' "text" joined; otherwise none.
[[nodiscard]] std::optional<std::string> description_text(const nlohmann::ordered_json& description);

// The online status with the fields of a status JSON text; none when it is not JSON.
[[nodiscard]] std::optional<ServerStatus> status_from_json(std::string_view json);

// A TCP connection to (host, port) within `limit`: the name resolved (each address
// tried in turn) and connected. None on time-out or any error.
[[nodiscard]] asio::awaitable<std::optional<asio::ip::tcp::socket>> connect_within(std::string host,
                                                                                   std::uint16_t port,
                                                                                   Duration limit);

// Pings (host, port).
[[nodiscard]] asio::awaitable<ServerStatus> ping_address(std::string host, std::uint16_t port,
                                                         PingBounds bounds = {});

// Pings the remembered best server, else the cached one, else the default address.
[[nodiscard]] asio::awaitable<ServerStatus> ping_server(std::shared_ptr<CoreState> state, PingBounds bounds = {});

}  // namespace qh_core::servers

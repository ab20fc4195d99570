// The community's game servers: the signed server lists, the choice of the server
// the game connects to, and the address remembered for later launches.
//
//   std::string address = co_await qh_core::servers::select_best_server(state, offline);
//   auto [host, port] = qh_core::servers::parse_server_address("192.0.2.10:443");  // port 443
//
// The choice fetches the "ru" and "other" lists at once (each within one whole
// deadline), keeps the lists whose signature checks out, and measures how fast
// each of the first addresses accepts a TCP connection (a bounded number at a
// time, all within one whole deadline); the fastest wins, ties keep list order. The choice is remembered in the core state and written to
// cached-server.json; with nothing usable the remembered, then the cached, then
// the built-in default address is taken.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_json/error.hpp"

namespace qh_core {
struct CoreState;
}

namespace qh_core::servers {

using Duration = std::chrono::steady_clock::duration;

inline constexpr std::uint16_t kDefaultPort = 25565;
inline constexpr std::string_view kCacheFileName = "cached-server.json";

struct ServerEntry {
  std::optional<std::string> name;
  std::optional<std::string> ip;
  bool resource_pack_prompt = false;
};

// One region's answer of "/api/servers?region=...".
struct ServersResponse {
  std::optional<std::string> signature;
  std::vector<ServerEntry> servers;
  std::optional<std::string> region;
};

// Strict: a listed key given twice in one object, or a value of another JSON type,
// fails; other keys are ignored; null and absence give the same value.
[[nodiscard]] std::expected<ServersResponse, qh_json::JsonError> read_servers_response(std::string_view json);

// Host (the text before the first colon) and port (after it: an optional "+" and
// digits up to 65535; anything else, or nothing, gives 25565).
[[nodiscard]] std::pair<std::string, std::uint16_t> parse_server_address(std::string_view address);

// The non-empty "ip" of data_dir/cached-server.json; none for every problem.
[[nodiscard]] std::optional<std::string> read_cached_server_ip(const std::filesystem::path& data_dir);

// The file's text: {"ip":"...","timestamp":<ms since 1970>}, compact.
[[nodiscard]] std::string cached_server_text(std::string_view ip, std::chrono::system_clock::time_point now);

// The time until a TCP connection to (host, port) was made; none when none was
// made within `limit` (resolution included). Nothing is sent.
[[nodiscard]] asio::awaitable<std::optional<Duration>> tcp_ping(std::string host, std::uint16_t port,
                                                                Duration limit = std::chrono::seconds(3));

// One region's answer as it arrived (none when it could not be fetched or read).
struct RegionList {
  std::string_view label;  // "ru" or "other"
  std::optional<ServersResponse> list;
};

// The addresses of the lists whose signature checks out, in list order, each once;
// a list with no entries is skipped unchecked. Logs the [Security] line of each
// list checked.
[[nodiscard]] std::vector<std::string> collect_server_addresses(const std::vector<RegionList>& lists);

// The position of the shortest time (the earliest of equal ones); none when no
// address answered.
[[nodiscard]] std::optional<std::size_t> fastest_answer(const std::vector<std::optional<Duration>>& latencies);

// How one address is measured: the time until (host, port) accepted a connection,
// none when it did not within the limit.
using PingFunction = std::function<asio::awaitable<std::optional<Duration>>(std::string host, std::uint16_t port,
                                                                            Duration limit)>;

struct SelectOptions {
  // The whole fetch of one list, head and body together.
  Duration list_timeout = std::chrono::seconds(5);
  Duration ping_timeout = std::chrono::seconds(3);
  // Connections measured at the same time; the others wait their turn.
  std::size_t pings_at_once = 32;
  PingFunction ping = tcp_ping;
  // The addresses measured at most: the first ones in collected order (one round
  // of pings at once). The community runs a handful of servers.
  std::size_t max_addresses = 32;
  // The whole wait for the pings (one round's time-out and some slack): an address
  // that has not answered by then counts as silent.
  Duration ping_deadline = std::chrono::seconds(4);
};

// The address the game should connect to; never fails.
[[nodiscard]] asio::awaitable<std::string> select_best_server(std::shared_ptr<CoreState> state, bool offline,
                                                              SelectOptions options = {});

}  // namespace qh_core::servers

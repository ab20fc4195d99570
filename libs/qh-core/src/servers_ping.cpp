// The status ping: request, answer decoding and the bounded exchange.
#include "qh_core/servers_ping.hpp"

#include <array>
#include <limits>
#include <span>

#include <asio/experimental/as_tuple.hpp>
#include <asio/connect.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "qh_base/utf8.hpp"
#include "qh_core/core_state.hpp"
#include "qh_core/servers.hpp"
#include "qh_json/value.hpp"
#include "qh_rt/task.hpp"
#include "qh_rt/time.hpp"

namespace qh_core::servers {
namespace {

using asio::ip::tcp;
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

enum class VarIntState : std::uint8_t { Incomplete, Invalid, Done };
struct VarIntRead {
  VarIntState state = VarIntState::Incomplete;
  std::int32_t value = 0;
  std::size_t size = 0;
};

// A VarInt at the start of `bytes`: Incomplete when they end first, Invalid when
// five bytes all announce another one.
VarIntRead read_varint(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    if (i >= bytes.size()) return {};
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    value |= static_cast<std::uint32_t>(byte & 0x7f) << (7 * i);
    if ((byte & 0x80) == 0) return {VarIntState::Done, static_cast<std::int32_t>(value), i + 1};
  }
  return {VarIntState::Invalid, 0, 0};
}

std::optional<std::uint32_t> count_at(const nlohmann::ordered_json& status, const char* key) {
  const auto players = status.find("players");
  if (players == status.end() || !players->is_object()) return std::nullopt;
  const auto value = players->find(key);
  if (value == players->end()) return std::nullopt;
  if (value->is_number_unsigned()) return static_cast<std::uint32_t>(value->get<std::uint64_t>());
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(value->get<std::int64_t>());
  }
  return std::nullopt;
}

asio::awaitable<std::optional<tcp::resolver::results_type>> resolve(std::string host, std::uint16_t port) {
  tcp::resolver resolver(co_await asio::this_coro::executor);
  auto [error, results] = co_await resolver.async_resolve(host, std::to_string(port), kAsTuple);
  if (error || results.empty()) co_return std::nullopt;
  co_return results;
}

asio::awaitable<std::optional<tcp::socket>> resolve_and_connect(std::string host, std::uint16_t port) {
  const auto executor = co_await asio::this_coro::executor;
  // The resolver may not give up when asked to: it runs as a task of its own that
  // the time-out can leave behind.
  auto lookup = qh_rt::spawn(executor, resolve(std::move(host), port));
  auto results = co_await lookup.join();
  if (!results || !*results) co_return std::nullopt;
  tcp::socket socket(executor);
  auto [error, endpoint] = co_await asio::async_connect(socket, **results, kAsTuple);
  if (error) co_return std::nullopt;
  co_return std::move(socket);
}

asio::awaitable<bool> write_all(tcp::socket& socket, std::string_view bytes) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kAsTuple);
  co_return !error && written == bytes.size() && !bytes.empty();
}

asio::awaitable<std::size_t> read_some(tcp::socket& socket, std::span<char> into) {
  auto [error, got] = co_await socket.async_read_some(asio::buffer(into.data(), into.size()), kAsTuple);
  co_return error ? 0 : got;
}

asio::awaitable<std::optional<ServerStatus>> exchange(std::string host, std::uint16_t port, PingBounds bounds) {
  const auto start = std::chrono::steady_clock::now();
  auto socket = co_await connect_within(host, port, bounds.connect);
  if (!socket) co_return std::nullopt;
  const std::string request = status_request(host, port);
  auto written = co_await qh_rt::with_timeout(write_all(*socket, request), bounds.write);
  if (!written || !*written) co_return std::nullopt;

  std::string buffer;
  std::array<char, 4096> chunk{};
  for (;;) {
    auto got = co_await qh_rt::with_timeout(read_some(*socket, chunk), bounds.read);
    if (!got || *got == 0) co_return std::nullopt;
    buffer.append(chunk.data(), *got);
    // The bound holds for every answer, also one that arrives whole in one read.
    if (buffer.size() > bounds.max_response) co_return std::nullopt;
    DecodedResponse decoded = decode_status_response(buffer);
    if (decoded.state == ResponseState::Invalid) co_return std::nullopt;
    if (decoded.state == ResponseState::Complete) {
      auto status = status_from_json(decoded.json);
      if (!status) co_return std::nullopt;
      status->latency_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
      co_return status;
    }
  }
}

}  // namespace

void write_varint(std::string& out, std::uint32_t value) {
  while (value > 127) {
    out.push_back(static_cast<char>((value & 127) | 128));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

std::string status_request(std::string_view host, std::uint16_t port) {
  std::string payload;
  payload.push_back('\x00');  // handshake
  write_varint(payload, static_cast<std::uint32_t>(-1));
  write_varint(payload, static_cast<std::uint32_t>(host.size()));
  payload.append(host);
  payload.push_back(static_cast<char>(port >> 8));
  payload.push_back(static_cast<char>(port & 0xff));
  payload.push_back('\x01');  // next state: status
  std::string request;
  write_varint(request, static_cast<std::uint32_t>(payload.size()));
  request += payload;
  request.append("\x01\x00", 2);  // status request
  return request;
}

DecodedResponse decode_status_response(std::string_view buffer) {
  const VarIntRead length = read_varint(buffer);
  if (length.state == VarIntState::Incomplete) return {};
  if (length.state == VarIntState::Invalid || length.value < 0) return {ResponseState::Invalid, {}};
  const auto declared = static_cast<std::size_t>(length.value);
  if (buffer.size() - length.size < declared) return {};
  const std::string_view packet = buffer.substr(length.size, declared);

  const VarIntRead id = read_varint(packet);
  if (id.state != VarIntState::Done) return {ResponseState::Invalid, {}};
  if (id.value != 0) return {};  // not a status answer: wait for one
  const VarIntRead text_length = read_varint(packet.substr(id.size));
  if (text_length.state != VarIntState::Done || text_length.value < 0) return {ResponseState::Invalid, {}};
  const std::size_t text_start = id.size + text_length.size;
  if (packet.size() - text_start < static_cast<std::size_t>(text_length.value)) return {ResponseState::Invalid, {}};
  return {ResponseState::Complete,
          qh_base::utf8_lossy(packet.substr(text_start, static_cast<std::size_t>(text_length.value)))};
}

std::optional<std::string> description_text(const nlohmann::ordered_json& description) {
  if (description.is_string()) return description.get<std::string>();
  if (!description.is_object()) return std::nullopt;
  const auto text = description.find("text");
  if (text != description.end() && text->is_string() && !text->get_ref<const std::string&>().empty()) {
    return text->get<std::string>();
  }
  const auto extra = description.find("extra");
  if (extra == description.end() || !extra->is_array()) return std::nullopt;
  std::string joined;
  for (const auto& element : *extra) {
    if (!element.is_object()) continue;
    const auto part = element.find("text");
    if (part != element.end() && part->is_string()) joined += part->get_ref<const std::string&>();
  }
  return joined;
}

std::optional<ServerStatus> status_from_json(std::string_view json) {
  auto parsed = qh_json::parse_value(json);
  if (!parsed) return std::nullopt;
  ServerStatus status;
  status.online = true;
  if (parsed->is_object()) {
    status.players_online = count_at(*parsed, "online").value_or(0);
    status.players_max = count_at(*parsed, "max").value_or(0);
    const auto version = parsed->find("version");
    if (version != parsed->end() && version->is_object()) {
      const auto name = version->find("name");
      if (name != version->end() && name->is_string()) status.version = name->get<std::string>();
    }
    const auto description = parsed->find("description");
    if (description != parsed->end()) status.description = description_text(*description);
  }
  return status;
}

asio::awaitable<std::optional<tcp::socket>> connect_within(std::string host, std::uint16_t port, Duration limit) {
  auto connected = co_await qh_rt::with_timeout(resolve_and_connect(std::move(host), port), limit);
  if (!connected) co_return std::nullopt;
  co_return std::move(*connected);
}

asio::awaitable<ServerStatus> ping_address(std::string host, std::uint16_t port, PingBounds bounds) {
  auto status = co_await qh_rt::with_timeout(exchange(std::move(host), port, bounds), bounds.whole);
  if (!status || !*status) co_return ServerStatus{};
  co_return std::move(**status);
}

asio::awaitable<ServerStatus> ping_server(std::shared_ptr<CoreState> state, PingBounds bounds) {
  std::optional<std::string> address = state->best_server_ip.get();
  if (address && address->empty()) address.reset();
  if (!address) address = read_cached_server_ip(state->paths.data_dir);
  if (!address) address = state->default_server_address;
  auto [host, port] = parse_server_address(*address);
  co_return co_await ping_address(std::move(host), port, bounds);
}

}  // namespace qh_core::servers

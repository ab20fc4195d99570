// Server lists, the best-server choice and the cached address.
#include "qh_core/servers.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include <asio/co_spawn.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qh_core/core_state.hpp"
#include "qh_core/servers_ping.hpp"
#include "qh_json/records.hpp"
#include "qh_json/value.hpp"
#include "qh_log/log.hpp"
#include "qh_net/api.hpp"
#include "qh_paths/files.hpp"
#include "qh_rt/semaphore.hpp"
#include "qh_rt/task.hpp"
#include "qh_rt/time.hpp"
#include "qh_security/canon.hpp"

namespace qh_core::servers {
namespace {

using Json = nlohmann::ordered_json;

using qh_json::field;
using qh_json::kText;

constexpr qh_json::Field kEntryFields[] = {
    field<&ServerEntry::name>("name", kText<std::optional<std::string>>),
    field<&ServerEntry::ip>("ip", kText<std::optional<std::string>>),
    field<&ServerEntry::resource_pack_prompt>("resourcePackPrompt", qh_json::kBoolean<bool>, qh_json::Null::Empties),
};
constexpr auto kEntry = qh_json::record_of<ServerEntry>("struct ServerEntry", kEntryFields);
constexpr auto kServers = qh_json::sequence_of<std::vector<ServerEntry>>(kEntry);
// Declared in the order in which their faults are told.
constexpr qh_json::Field kResponseFields[] = {
    field<&ServersResponse::signature>("signature", kText<std::optional<std::string>>),
    field<&ServersResponse::region>("region", kText<std::optional<std::string>>),
    field<&ServersResponse::servers>("servers", kServers, qh_json::Null::Empties),
};
constexpr auto kResponse = qh_json::record_of<ServersResponse>("struct ServersResponse", kResponseFields);

// One region's list, or none when it could not be fetched or read.
asio::awaitable<std::optional<ServersResponse>> fetch_list(qh_net::api::ApiContext api, std::string region,
                                                          Duration timeout) {
  // One deadline for head and body: a trickled body cannot hold the launch past it.
  const qh_net::api::RequestBounds bounds(timeout, timeout);
  std::string path = "/api/servers?region=" + region;
  auto list = co_await qh_net::api::get_json<ServersResponse>(bounds, std::move(api), std::move(path),
                                                              read_servers_response);
  if (!list) co_return std::nullopt;
  co_return std::move(*list);
}

asio::awaitable<std::optional<Duration>> bounded_ping(std::shared_ptr<qh_rt::AsyncSemaphore> limit, PingFunction ping,
                                                      std::string address, Duration timeout) {
  const qh_rt::SemaphorePermit permit = co_await limit->acquire();
  auto [host, port] = parse_server_address(address);
  co_return co_await ping(std::move(host), port, timeout);
}

// The collected address with the shortest connection time; the first when none answered.
asio::awaitable<std::string> fastest(const std::vector<std::string>& addresses, const SelectOptions& options) {
  const auto executor = co_await asio::this_coro::executor;
  auto limit = std::make_shared<qh_rt::AsyncSemaphore>(std::max<std::size_t>(options.pings_at_once, 1));
  std::vector<qh_rt::Task<std::optional<Duration>>> pings;
  pings.reserve(addresses.size());
  for (const auto& address : addresses) {
    pings.push_back(qh_rt::spawn(executor, bounded_ping(limit, options.ping, address, options.ping_timeout)));
  }
  // Past the deadline the pings still running count as silent (and are aborted
  // with their handles).
  const auto deadline = std::chrono::steady_clock::now() + options.ping_deadline;
  std::vector<std::optional<Duration>> latencies;
  latencies.reserve(pings.size());
  for (auto& ping : pings) {
    const auto left = std::max(Duration::zero(), deadline - std::chrono::steady_clock::now());
    auto answered = co_await qh_rt::with_timeout(ping.join(), left);
    latencies.push_back(answered && *answered ? **answered : std::nullopt);
  }
  const auto best = fastest_answer(latencies);
  if (!best) {
    qh_log::warn("[ServerSelect] All servers timed out, using first: {}", addresses.front());
    co_return addresses.front();
  }
  co_return addresses[*best];
}

void write_cache(const std::filesystem::path& data_dir, const std::string& ip) {
  // Replaced whole, so a ping reading it at the same time finds the old or the new one.
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);
  (void)qh_paths::node::write_atomic(data_dir / kCacheFileName, cached_server_text(ip, std::chrono::system_clock::now()));
}

}  // namespace

std::expected<ServersResponse, qh_json::JsonError> read_servers_response(std::string_view json) {
  return qh_json::read_record(json, kResponse, {.as_document = true});
}

std::pair<std::string, std::uint16_t> parse_server_address(std::string_view address) {
  const auto colon = address.find(':');
  std::string host(address.substr(0, colon));
  if (colon == std::string_view::npos) return {std::move(host), kDefaultPort};
  std::string_view port = address.substr(colon + 1);
  port = port.substr(0, port.find(':'));
  if (port.starts_with('+')) port.remove_prefix(1);
  if (port.empty()) return {std::move(host), kDefaultPort};
  std::uint32_t value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9') return {std::move(host), kDefaultPort};
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return {std::move(host), kDefaultPort};
  }
  return {std::move(host), static_cast<std::uint16_t>(value)};
}

std::optional<std::string> read_cached_server_ip(const std::filesystem::path& data_dir) {
  auto text = qh_paths::node::read_text_file(data_dir / kCacheFileName);
  if (!text) return std::nullopt;
  auto value = qh_json::parse_value(*text);
  if (!value || !value->is_object()) return std::nullopt;
  const auto ip = value->find("ip");
  if (ip == value->end() || !ip->is_string() || ip->get_ref<const std::string&>().empty()) return std::nullopt;
  return ip->get<std::string>();
}

std::string cached_server_text(std::string_view ip, std::chrono::system_clock::time_point now) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  Json cached = Json::object();
  cached["ip"] = std::string(ip);
  cached["timestamp"] = static_cast<std::uint64_t>(millis < 0 ? 0 : millis);
  return cached.dump();
}

std::vector<std::string> collect_server_addresses(const std::vector<RegionList>& lists) {
  std::vector<std::string> collected;
  for (const auto& [label, list] : lists) {
    if (!list || list->servers.empty()) continue;
    if (!qh_security::canon::verify_server_list(*list)) {
      qh_log::warn("[Security] Server list signature INVALID (region {}) — ignoring this response", label);
      continue;
    }
    qh_log::info("[Security] Server list signature verified (region {}, {} server(s))", label, list->servers.size());
    for (const auto& entry : list->servers) {
      // An empty address names no server: never chosen, never cached.
      if (!entry.ip || entry.ip->empty()) continue;
      if (std::find(collected.begin(), collected.end(), *entry.ip) == collected.end()) collected.push_back(*entry.ip);
    }
  }
  return collected;
}

std::optional<std::size_t> fastest_answer(const std::vector<std::optional<Duration>>& latencies) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < latencies.size(); ++i) {
    if (latencies[i] && (!best || *latencies[i] < *latencies[*best])) best = i;
  }
  return best;
}

asio::awaitable<std::optional<Duration>> tcp_ping(std::string host, std::uint16_t port, Duration limit) {
  const auto start = std::chrono::steady_clock::now();
  auto socket = co_await connect_within(std::move(host), port, limit);
  if (!socket) co_return std::nullopt;
  co_return std::chrono::steady_clock::now() - start;
}

asio::awaitable<std::string> select_best_server(std::shared_ptr<CoreState> state, bool offline,
                                                SelectOptions options) {
  std::optional<std::string> remembered = state->best_server_ip.get();
  if (remembered && remembered->empty()) remembered.reset();
  std::vector<std::string> collected;
  if (!offline) {
    const auto executor = co_await asio::this_coro::executor;
    auto [order, ru_error, ru, other_error, other] =
        co_await asio::experimental::make_parallel_group(
            asio::co_spawn(executor, fetch_list(state->api, "ru", options.list_timeout), asio::experimental::deferred),
            asio::co_spawn(executor, fetch_list(state->api, "other", options.list_timeout), asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    (void)order;
    std::vector<RegionList> lists;
    lists.push_back({"ru", ru_error ? std::optional<ServersResponse>() : std::move(ru)});
    lists.push_back({"other", other_error ? std::optional<ServersResponse>() : std::move(other)});
    collected = collect_server_addresses(lists);
  }

  std::string choice;
  if (!collected.empty()) {
    if (collected.size() > options.max_addresses) {
      qh_log::warn("[ServerSelect] {} server addresses listed, measuring the first {}", collected.size(),
                   options.max_addresses);
      collected.resize(std::max<std::size_t>(options.max_addresses, 1));
    }
    if (collected.size() == 1) {
      choice = collected.front();  // nothing to compare: no connection
    } else {
      choice = co_await fastest(collected, options);
    }
    write_cache(state->paths.data_dir, choice);
  } else if (remembered) {
    choice = *remembered;
    qh_log::info("[IPC] Using cached server IP: {}", choice);
  } else if (auto cached = read_cached_server_ip(state->paths.data_dir)) {
    choice = std::move(*cached);
    qh_log::info("[IPC] Using cached server IP: {}", choice);
  } else {
    choice = state->default_server_address;
    qh_log::info("[IPC] Using default server IP: {}", choice);
  }
  // An empty address names no server: never remembered (only a default address
  // left empty at build time could give one).
  if (!offline && !choice.empty()) state->best_server_ip.set(choice);
  qh_log::info("[IPC] Best server IP for auto-connect: {}", choice);
  co_return choice;
}

}  // namespace qh_core::servers

#include "qh_core/servers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "core_stand.hpp"
#include "qh_core/core_state.hpp"
#include "qh_rt/time.hpp"
#include "qh_security/canon.hpp"
#include "qh_testkit/signer.hpp"
#include "qh_testkit/status_server.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using qh_core::servers::ServersResponse;

// The process keeps the first key a core is started with: these tests sign
// with the one key every suite of the program trusts, so that a launch test
// run after them in the same process still verifies its answers.
const qh_testkit::Signer& signer() { return qh_testkit::Signer::process_trusted(); }

ServersResponse read(std::string_view json) {
  auto list = qh_core::servers::read_servers_response(json);
  EXPECT_TRUE(list) << (list ? "" : list.error().message());
  return list ? *list : ServersResponse{};
}

TEST(ServerList, CanonicalTextsAndSignatures) {
  const struct {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"region":"ru","servers":[{"name":"Alpha","ip":"192.0.2.10:25565","resourcePackPrompt":true}]})",
       "v1\nru\nAlpha\t192.0.2.10:25565\t1"},
      {R"({"region":null,"servers":[{"name":"A","ip":"a"}]})", "v1\nnull\nA\ta\t0"},
      {R"({"servers":[{"name":"A","ip":"a","resourcePackPrompt":null}]})", "v1\nnull\nA\ta\t0"},
      {R"({"region":"other","servers":[{"name":"NoIp"},{"ip":"b","resourcePackPrompt":false}]})",
       "v1\nother\nNoIp\tnull\t0\nnull\tb\t0"},
  };
  const auto key = signer().public_key();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(qh_security::canon::server_list_text(read(c.json)), c.text);
    const Json signed_list = signer().sign_server_list(Json::parse(c.json));
    EXPECT_TRUE(qh_security::canon::verify_server_list(key, read(signed_list.dump())));
    Json tampered = signed_list;
    tampered["servers"][0]["ip"] = "198.51.100.1";
    EXPECT_FALSE(qh_security::canon::verify_server_list(key, read(tampered.dump())));
  }
}

TEST(ServerList, ReaderIsStrict) {
  const struct {
    const char* json;
    bool readable;
  } cases[] = {
      {R"({"servers":null,"signature":null,"region":null})", true},
      {R"({"servers":[],"extra":{"servers":5},"x":1,"x":2})", true},
      {R"({"servers":[{"name":"a","other":[1]}]})", true},
      {R"({"servers":[],"servers":[]})", false},
      {R"({"servers":[],"servers":[],"servers":[]})", false},
      {R"({"\u0000dup:servers":1,"\u00ffservers":2,"servers":[]})", true},
      {R"({"signature":"a","signature":"b"})", false},
      {R"({"servers":[{"ip":"a","ip":"b"}]})", false},
      {R"({"servers":{}})", false},
      {R"({"servers":[5]})", false},
      {R"({"servers":[{"ip":5}]})", false},
      {R"({"servers":[{"resourcePackPrompt":"yes"}]})", false},
      {R"({"region":1})", false},
      {R"([])", false},
      {R"({"servers":[]} x)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(qh_core::servers::read_servers_response(c.json).has_value(), c.readable);
  }
}

// Every input with the list it gives (signature|region|name,ip,prompt;...; "-" for
// none) or the whole error.
TEST(ServerList, WhatEachInputGives) {
  const struct {
    std::string json;
    const char* gives;
  } cases[] = {
      {R"({"signature":"s","region":"ru","servers":[{"name":"A","ip":"a:1","resourcePackPrompt":true},{"ip":"b"}]})", "s|ru|A,a:1,1;-,b,0;"},
      {R"({})", "-|-|"},
      {R"({"servers":null,"signature":null,"region":null})", "-|-|"},
      {R"({"servers":[{"name":null,"ip":null,"resourcePackPrompt":null}]})", "-|-|-,-,0;"},
      {R"({"servers":[],"extra":{"servers":5,"region":[1]},"x":1,"x":2})", "-|-|"},
      {R"({"servers":[{"name":"a","other":[1],"other":{}}]})", "-|-|a,-,0;"},
      {R"({"\u0000dup:servers":1,"\u00ffservers":2,"servers":[]})", "-|-|"},
      {R"({"servers":[],"servers":[]})", "duplicate field `servers`"},
      {R"({"servers":[5],"servers":[]})", "duplicate field `servers`"},
      {R"({"signature":"a","signature":"b"})", "duplicate field `signature`"},
      {R"({"signature":1,"signature":"b"})", "duplicate field `signature`"},
      {R"({"servers":[{"ip":"a","ip":"b"}]})", "duplicate field `ip`"},
      {R"({"servers":[{"ip":5,"ip":"b"}]})", "duplicate field `ip`"},
      {R"({"servers":{}})", "invalid type: map, expected a sequence"},
      {R"({"servers":"x"})", "invalid type: string \"x\", expected a sequence"},
      {R"({"servers":[5]})", "invalid type: integer `5`, expected struct ServerEntry"},
      {R"({"servers":[[]]})", "invalid type: sequence, expected struct ServerEntry"},
      {R"({"servers":[{"ip":5}]})", "invalid type: integer `5`, expected a string"},
      {R"({"servers":[{"name":true}]})", "invalid type: boolean `true`, expected a string"},
      {R"({"servers":[{"resourcePackPrompt":"yes"}]})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"servers":[{"resourcePackPrompt":0}]})", "invalid type: integer `0`, expected a boolean"},
      {R"({"region":1})", "invalid type: integer `1`, expected a string"},
      {R"({"region":-1})", "invalid type: integer `-1`, expected a string"},
      {R"({"region":18446744073709551615})", "invalid type: integer `18446744073709551615`, expected a string"},
      {R"({"region":1.50})", "invalid type: floating point `1.5`, expected a string"},
      {R"({"region":1e2})", "invalid type: floating point `100.0`, expected a string"},
      {R"({"region":-0.0})", "invalid type: floating point `-0.0`, expected a string"},
      {R"({"region":"a\"b\n"})", "-|a\"b\n|"},
      {R"({"region":{}})", "invalid type: map, expected a string"},
      {R"({"region":[]})", "invalid type: sequence, expected a string"},
      {R"({"servers":[{"ip":1}],"region":2,"signature":3})", "invalid type: integer `3`, expected a string"},
      {R"({"servers":[{"ip":"a"},{"ip":1},{"name":2}]})", "invalid type: integer `1`, expected a string"},
      {R"({"servers":[{"resourcePackPrompt":1,"name":2}]})", "invalid type: integer `2`, expected a string"},
      {R"({"servers":[{"ip":1}],"signature":"a","signature":"b"})", "duplicate field `signature`"},
      {R"({"region":1,"servers":[]})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid type: sequence, expected struct ServersResponse"},
      {R"("servers")", "invalid type: string \"servers\", expected struct ServersResponse"},
      {R"(null)", "invalid type: null, expected struct ServersResponse"},
      {R"({"servers":[]} x)", "trailing characters at line 1 column 16"},
      {R"({"servers":[5],"x":]})", "expected value at line 1 column 20"},
      {R"({"region":1,)", "EOF while parsing an object at line 1 column 12"},
      {R"({"servers":[{"ip":"a"})", "EOF while parsing a list at line 1 column 22"},
      {" ", "EOF while parsing a value at line 1 column 1"},
      {R"({"region":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 18"},
      {R"({"region":1e400})", "number out of range at line 1 column 15"},
      {R"({"servers":[{"ip":"a","x":)" + std::string(130, '[') + std::string(130, ']') + "}]}", "recursion limit exceeded at line 1 column 151"},
      {"{\"region\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"{\"servers\":[{\"name\":\"a\"},\n {\"name\":\"b\",\n  \"ip\": 7}]}", "invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto r = qh_core::servers::read_servers_response(c.json);
    std::string gives;
    if (r) {
      gives = r->signature.value_or("-") + "|" + r->region.value_or("-") + "|";
      for (const auto& e : r->servers) {
        gives += e.name.value_or("-") + "," + e.ip.value_or("-") + "," + (e.resource_pack_prompt ? "1" : "0") + ";";
      }
    } else {
      gives = r.error().message();
    }
    EXPECT_EQ(gives, c.gives);
  }
}

TEST(ServerAddress, Parsing) {
  const struct {
    const char* address;
    const char* host;
    std::uint16_t port;
  } cases[] = {
      {"192.0.2.10", "192.0.2.10", 25565}, {"192.0.2.10:443", "192.0.2.10", 443},
      {"192.0.2.10:+443", "192.0.2.10", 443}, {"192.0.2.10:", "192.0.2.10", 25565},
      {"192.0.2.10:65536", "192.0.2.10", 25565}, {"192.0.2.10:99999999999999999999", "192.0.2.10", 25565},
      {"192.0.2.10:-1", "192.0.2.10", 25565}, {"192.0.2.10:+", "192.0.2.10", 25565},
      {"192.0.2.10:4a", "192.0.2.10", 25565}, {"192.0.2.10:443:9", "192.0.2.10", 443},
      {"192.0.2.10:0", "192.0.2.10", 0}, {"192.0.2.10:065535", "192.0.2.10", 65535}, {":443", "", 443},
      {" a :1", " a ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto [host, port] = qh_core::servers::parse_server_address(c.address);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

TEST(ServerAddress, FastestAnswerKeepsCollectedOrderOnTies) {
  using D = qh_core::servers::Duration;
  EXPECT_EQ(qh_core::servers::fastest_answer({D(40ms), D(40ms)}), 0u);
  EXPECT_EQ(qh_core::servers::fastest_answer({std::nullopt, D(50ms), D(40ms), D(40ms)}), 2u);
  EXPECT_EQ(qh_core::servers::fastest_answer({std::nullopt, std::nullopt}), std::nullopt);
}

class ServerChoiceTest : public qh_core::test::CoreStand {
 protected:
  void SetUp() override {
    CoreStand::SetUp();
    auto c = config();
    c.signing_public_key = signer().public_key_text();
    c.default_server_address = "play.quendarholm.test";
    auto core = qh_core::Core::start(std::move(c));
    ASSERT_TRUE(core) << core.error();
    m_core = *core;
    m_state = m_core->state();
    m_rt = m_core->take_runtime();
    m_server->set_handler([this](const qh_testkit::Request& r) {
      std::lock_guard lock(m_mutex);
      const auto it = m_lists.find(r.target);
      if (it == m_lists.end()) return qh_testkit::Reply::text(500, "no");
      auto reply = qh_testkit::Reply::text(200, it->second);
      if (m_trickled.contains(r.target)) {
        reply.trickle_bytes = 16;
        reply.trickle_interval = 100ms;
      }
      return reply;
    });
  }
  void TearDown() override {
    qh_core::test::stop_held_core(m_core, m_state, m_rt);
    CoreStand::TearDown();
  }

  // A signed list of these addresses for the region.
  void serve(const std::string& region, const std::vector<std::string>& ips, bool sign = true) {
    Json list = {{"region", region}, {"servers", Json::array()}};
    for (const auto& ip : ips) list["servers"].push_back({{"name", "S"}, {"ip", ip}});
    if (sign) list = signer().sign_server_list(list);
    std::lock_guard lock(m_mutex);
    m_lists["/api/servers?region=" + region] = list.dump();
  }
  // Bounds that the lists and the pings that should arrive meet on any machine
  // (the stand-ins answer from threads of their own, which a busy machine may
  // leave waiting for seconds); a test that is about a bound sets that one.
  static qh_core::servers::SelectOptions generous() {
    return {.list_timeout = 60s, .ping_timeout = 30s, .ping_deadline = 60s};
  }
  std::string choose(bool offline, qh_core::servers::SelectOptions options = generous()) {
    return m_rt->block_on(qh_core::servers::select_best_server(m_state, offline, std::move(options)));
  }
  // The online choice, or nothing when it has not ended within `limit`.
  std::optional<std::string> choose_within(qh_core::servers::SelectOptions options, std::chrono::seconds limit) {
    auto chosen = m_rt->block_on(
        qh_rt::with_timeout(qh_core::servers::select_best_server(m_state, false, std::move(options)), limit));
    if (!chosen) return std::nullopt;
    return std::move(*chosen);
  }
  std::filesystem::path cache_file() const { return m_state->paths.data_dir / "cached-server.json"; }
  std::optional<std::string> cached_ip() const { return qh_core::servers::read_cached_server_ip(m_state->paths.data_dir); }

  std::shared_ptr<qh_core::Core> m_core;
  std::shared_ptr<qh_core::CoreState> m_state;
  std::unique_ptr<qh_rt::Runtime> m_rt;
  std::mutex m_mutex;
  std::map<std::string, std::string> m_lists;
  std::set<std::string> m_trickled;
};

std::string closed_address() { return "127.0.0.1:" + std::to_string(qh_testkit::closed_loopback_port()); }

TEST_F(ServerChoiceTest, CollectedOrderIsRuThenOtherEachAddressOnce) {
  std::vector<qh_core::servers::RegionList> lists;
  Json ru = signer().sign_server_list({{"region", "ru"}, {"servers", {{{"ip", "A"}}, {{"ip", "B"}}, {{"name", "x"}}}}});
  Json other = signer().sign_server_list({{"region", "other"}, {"servers", {{{"ip", "B"}}, {{"ip", ""}}, {{"ip", "C"}}}}});
  lists.push_back({"ru", read(ru.dump())});
  lists.push_back({"other", read(other.dump())});
  qh_core::test::LogCapture log;
  EXPECT_EQ(qh_core::servers::collect_server_addresses(lists), (std::vector<std::string>{"A", "B", "C"}));
  const std::string text = log.text();
  EXPECT_NE(text.find("[Security] Server list signature verified (region ru, 3 server(s))"), std::string::npos);
  EXPECT_NE(text.find("[Security] Server list signature verified (region other, 3 server(s))"), std::string::npos);
}

TEST_F(ServerChoiceTest, ListsThatCountForNothing) {
  std::vector<qh_core::servers::RegionList> lists;
  lists.push_back({"ru", read(R"({"servers":null})")});
  lists.push_back({"ru", read(R"({"region":"ru","servers":[]})")});
  lists.push_back({"other", read(R"({"region":"other","servers":[{"ip":"A"}],"signature":""})")});
  qh_core::test::LogCapture log;
  EXPECT_TRUE(qh_core::servers::collect_server_addresses(lists).empty());
  const std::string text = log.text();
  EXPECT_EQ(text.find("region ru"), std::string::npos);
  EXPECT_NE(text.find("[Security] Server list signature INVALID (region other) — ignoring this response"),
            std::string::npos);
}

TEST_F(ServerChoiceTest, OneAddressIsChosenWithoutAConnection) {
  qh_testkit::StatusServer listener({.end = qh_testkit::StatusEnd::Silence});
  serve("ru", {listener.address(), ""});
  serve("other", {listener.address()});
  qh_core::test::LogCapture log;
  EXPECT_EQ(choose(false), listener.address());
  EXPECT_EQ(listener.connections(), 0u);
  EXPECT_EQ(cached_ip(), listener.address());
  EXPECT_EQ(m_state->best_server_ip.get(), listener.address());
  EXPECT_NE(log.text().find("[IPC] Best server IP for auto-connect: " + listener.address()), std::string::npos);
  const Json cached = Json::parse(qh_core::test::read_all(cache_file()));
  EXPECT_EQ(cached.size(), 2u);
  EXPECT_EQ(cached.begin().key(), "ip");
  EXPECT_TRUE(cached["timestamp"].is_number_unsigned());
}

TEST_F(ServerChoiceTest, TheAddressThatAnswersWins) {
  qh_testkit::StatusServer listener({.end = qh_testkit::StatusEnd::Silence});
  serve("ru", {closed_address(), listener.address()});
  EXPECT_EQ(choose(false), listener.address());
  EXPECT_TRUE(listener.wait_for_connections(1, 5s));
  EXPECT_EQ(listener.connections(), 1u);
  EXPECT_EQ(cached_ip(), listener.address());
}

TEST_F(ServerChoiceTest, AllPingsFailingGiveTheFirstAddress) {
  const std::string first = closed_address();
  const std::string second = first + ":again";  // the same closed port, another address text
  serve("ru", {first});
  serve("other", {second});
  qh_core::test::LogCapture log;
  EXPECT_EQ(choose(false), first);
  EXPECT_NE(log.text().find("[ServerSelect] All servers timed out, using first: " + first), std::string::npos);
  EXPECT_EQ(cached_ip(), first);
}

TEST_F(ServerChoiceTest, ManyAddressesArePingedAFewAtATime) {
  std::vector<std::string> ips;
  for (int i = 0; i < 80; ++i) ips.push_back("127.0.0.1:" + std::to_string(qh_testkit::closed_loopback_port()) + ":" + std::to_string(i));
  qh_testkit::StatusServer listener({.end = qh_testkit::StatusEnd::Silence});
  ips.push_back(listener.address());
  serve("other", ips);
  qh_core::servers::SelectOptions options = generous();
  options.max_addresses = 100;  // past the cap of 32 that a real list keeps to
  EXPECT_EQ(choose(false, options), listener.address());
}

// Pings that take a set time: "a" and "b" answer in 40 ms, "c" in 30 ms after a
// wait of its own, every other host never; how many run at once is counted.
struct PingCounts {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> calls{0};
};

asio::awaitable<std::optional<qh_core::servers::Duration>> scripted_ping(std::shared_ptr<PingCounts> counts,
                                                                         std::string host) {
  const int now = ++counts->running;
  ++counts->calls;
  for (int seen = counts->most.load(); now > seen && !counts->most.compare_exchange_weak(seen, now);) {
  }
  co_await qh_rt::sleep(host == "c" ? 60ms : 20ms);
  --counts->running;
  if (host == "a" || host == "b") co_return 40ms;
  if (host == "c") co_return 30ms;
  co_return std::nullopt;
}

TEST_F(ServerChoiceTest, PingsRunAFewAtATimeAndATieKeepsCollectedOrder) {
  std::vector<std::string> others;
  for (int i = 0; i < 40; ++i) others.push_back("n" + std::to_string(i) + ":1");
  serve("ru", {"a:1", "b:1"});
  others.push_back("b:1");
  serve("other", others);
  auto counts = std::make_shared<PingCounts>();
  qh_core::servers::SelectOptions options = generous();
  options.pings_at_once = 4;
  options.ping = [counts](std::string host, std::uint16_t, qh_core::servers::Duration) {
    return scripted_ping(counts, std::move(host));
  };
  options.max_addresses = 100;
  EXPECT_EQ(choose(false, options), "a:1");
  EXPECT_EQ(counts->calls.load(), 42);
  EXPECT_LE(counts->most.load(), 4);
  EXPECT_GT(counts->most.load(), 1);

  // A faster address later in the list wins over both.
  serve("other", {"c:1"});
  EXPECT_EQ(choose(false, options), "c:1");
  EXPECT_EQ(cached_ip(), "c:1");
}

// A hostile but validly signed list, or a host that trickles a list's body, holds
// the choice (and so the launch) no longer than its whole deadlines.
TEST_F(ServerChoiceTest, TheChoiceKeepsItsWholeDeadlines) {
  std::vector<std::string> many;
  for (int i = 0; i < 2000; ++i) many.push_back("192.0.2." + std::to_string(i % 250) + ":" + std::to_string(1000 + i));
  serve("ru", many);
  serve("other", {});
  auto counts = std::make_shared<PingCounts>();
  qh_core::servers::SelectOptions options = generous();
  options.ping = [counts](std::string, std::uint16_t, qh_core::servers::Duration) {
    return [](std::shared_ptr<PingCounts> seen) -> asio::awaitable<std::optional<qh_core::servers::Duration>> {
      ++seen->calls;
      // Pings that never answer: a choice that waited for them would not end.
      co_await qh_rt::sleep(1h);
      co_return std::nullopt;
    }(counts);
  };
  options.ping_deadline = 300ms;
  qh_core::test::LogCapture log;
  EXPECT_EQ(choose_within(options, 120s), many.front());
  EXPECT_EQ(counts->calls.load(), 32);  // the first 32 addresses, in list order
  EXPECT_NE(log.text().find("[ServerSelect] 2000 server addresses listed, measuring the first 32"), std::string::npos);
  EXPECT_NE(log.text().find("[ServerSelect] All servers timed out, using first: " + many.front()), std::string::npos);

  // A list whose body trickles past the whole deadline counts as no list (a
  // list that counted would give its first address, "a:1").
  serve("ru", {"a:1", "b:1"});
  {
    std::lock_guard lock(m_mutex);
    m_trickled.insert("/api/servers?region=ru");
  }
  options.list_timeout = 300ms;
  m_state->best_server_ip.set("192.0.2.8");
  EXPECT_EQ(choose_within(options, 120s), "192.0.2.8");
}

TEST_F(ServerChoiceTest, FallbackChain) {
  qh_core::test::LogCapture log;
  // Offline at the first launch: the default address, nothing remembered.
  EXPECT_EQ(choose(true), "play.quendarholm.test");
  EXPECT_NE(log.text().find("[IPC] Using default server IP: play.quendarholm.test"), std::string::npos);
  EXPECT_FALSE(m_state->best_server_ip.get());
  EXPECT_FALSE(std::filesystem::exists(cache_file()));

  // Online, both requests failing: the cached address becomes the remembered one.
  const std::string cache_text = R"({"ip":"192.0.2.7","timestamp":5})";
  qh_core::test::write_file(cache_file(), cache_text);
  EXPECT_EQ(choose(false), "192.0.2.7");
  EXPECT_NE(log.text().find("[IPC] Using cached server IP: 192.0.2.7"), std::string::npos);
  EXPECT_EQ(m_state->best_server_ip.get(), "192.0.2.7");
  EXPECT_EQ(qh_core::test::read_all(cache_file()), cache_text);

  // Offline with a remembered address: that one, nothing changed.
  m_state->best_server_ip.set("192.0.2.8");
  EXPECT_EQ(choose(true), "192.0.2.8");
  EXPECT_NE(log.text().find("[IPC] Using cached server IP: 192.0.2.8"), std::string::npos);
  EXPECT_EQ(m_state->best_server_ip.get(), "192.0.2.8");
  EXPECT_EQ(qh_core::test::read_all(cache_file()), cache_text);
}

TEST_F(ServerChoiceTest, CacheFileRules) {
  const struct {
    const char* text;
    std::optional<std::string> ip;
  } cases[] = {
      {R"({"ip":"192.0.2.7","timestamp":1})", "192.0.2.7"},
      {"\xef\xbb\xbf{\"ip\":\"192.0.2.7\"}", "192.0.2.7"},
      {R"({"ip":""})", std::nullopt},
      {R"({"ip":7})", std::nullopt},
      {R"({"timestamp":1})", std::nullopt},
      {R"(["192.0.2.7"])", std::nullopt},
      {R"({"ip":"192.0.2.7")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    qh_core::test::write_file(cache_file(), c.text);
    EXPECT_EQ(cached_ip(), c.ip);
  }
  std::filesystem::remove(cache_file());
  EXPECT_EQ(cached_ip(), std::nullopt);
  std::filesystem::create_directories(cache_file());
  EXPECT_EQ(cached_ip(), std::nullopt);
  EXPECT_EQ(qh_core::servers::cached_server_text("a:1", std::chrono::system_clock::time_point(1500ms)),
            R"({"ip":"a:1","timestamp":1500})");
  EXPECT_EQ(qh_core::servers::cached_server_text("a", std::chrono::system_clock::time_point(-5s)),
            R"({"ip":"a","timestamp":0})");
}

}  // namespace

}  // namespace QH_TEST_FILE

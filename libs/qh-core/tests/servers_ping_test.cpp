#include "qh_core/servers_ping.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "qh_base/hex.hpp"
#include "qh_core/core_state.hpp"
#include "qh_core/servers.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_testkit/scratch_dir.hpp"
#include "qh_testkit/status_server.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::servers::PingBounds;
using qh_core::servers::ServerStatus;
using qh_testkit::StatusEnd;
using qh_testkit::StatusServer;

constexpr std::string_view kStatus =
    R"({"version":{"name":"1.20.1","protocol":763},"players":{"max":20,"online":3},"description":"Hello"})";

std::string hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    qh_base::append_hex(out, static_cast<unsigned char>(c));
  }
  return out;
}

class PingTest : public ::testing::Test {
 protected:
  ServerStatus ping(const StatusServer& server, PingBounds bounds = fast()) {
    return m_rt.block_on(qh_core::servers::ping_address("127.0.0.1", server.port(), bounds));
  }
  // Bounds short enough that every failing case ends in milliseconds.
  static PingBounds fast() { return {.connect = 2s, .write = 2s, .read = 300ms, .whole = 3s}; }
  // Bounds that a ping which should succeed meets on any machine: the stand-in
  // answers from a thread of its own, which a busy machine may leave waiting
  // longer than the short read bound.
  static PingBounds generous() { return {.connect = 60s, .write = 60s, .read = 60s, .whole = 120s}; }

  qh_rt::Runtime m_rt;
};

TEST(StatusRequest, HandshakeAndStatusRequestBytes) {
  EXPECT_EQ(hex(qh_core::servers::status_request("192.0.2.10", 25565)),
            "14 00 ff ff ff ff 0f 0a 31 39 32 2e 30 2e 32 2e 31 30 63 dd 01 01 00");
  const std::string request = qh_core::servers::status_request("192.0.2.10", 443);
  EXPECT_EQ(request.size(), 23u);
  EXPECT_EQ(hex(request.substr(18, 2)), "01 bb");
}

TEST(StatusRequest, VarInts) {
  const struct {
    std::uint32_t value;
    const char* bytes;
  } cases[] = {{0, "00"}, {127, "7f"}, {128, "80 01"}, {300, "ac 02"}, {0xffffffff, "ff ff ff ff 0f"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    std::string out = "x";
    qh_core::servers::write_varint(out, c.value);
    EXPECT_EQ(hex(out.substr(1)), c.bytes);
  }
}

TEST(StatusResponse, DecodingAndItsLimits) {
  using qh_core::servers::ResponseState;
  const std::string answer = qh_testkit::status_answer("{}");
  const struct {
    const char* name;
    std::string bytes;
    ResponseState state;
  } cases[] = {
      {"whole", answer, ResponseState::Complete},
      {"whole with bytes after it", answer + "zz", ResponseState::Complete},
      {"length byte only", answer.substr(0, 1), ResponseState::Incomplete},
      {"empty", "", ResponseState::Incomplete},
      {"packet id 1", qh_testkit::status_answer("{}", 1), ResponseState::Incomplete},
      {"length VarInt of six bytes", "\x80\x80\x80\x80\x80\x01", ResponseState::Invalid},
      {"negative length", qh_testkit::status_varint(-5) + "abc", ResponseState::Invalid},
      {"zero length", std::string(1, '\0'), ResponseState::Invalid},
      {"packet shorter than its string", std::string("\x03\x00\x05{}", 5), ResponseState::Invalid},
      {"negative string length", std::string("\x06\x00", 2) + qh_testkit::status_varint(-1), ResponseState::Invalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = qh_core::servers::decode_status_response(c.bytes);
    EXPECT_EQ(decoded.state, c.state);
    if (c.state == ResponseState::Complete) {
      EXPECT_EQ(decoded.json, "{}");
    }
  }
}

TEST(StatusFields, DescriptionAndCounts) {
  const struct {
    const char* json;
    std::optional<std::string> description;
    std::uint32_t online;
    std::uint32_t max;
  } cases[] = {
      {R"({"description":"Hello"})", "Hello", 0, 0},
      {R"({"description":""})", "", 0, 0},
      {R"({"description":{"text":"A","extra":[{"text":"B"}]}})", "A", 0, 0},
      {R"({"description":{"text":"","extra":[{"text":"A"},{"text":"B"},7]}})", "AB", 0, 0},
      {R"({"description":{"text":""}})", std::nullopt, 0, 0},
      {R"({"description":{"extra":[{"text":"A","extra":[{"text":"N"}]}]}})", "A", 0, 0},
      {R"({"description":5})", std::nullopt, 0, 0},
      {R"({"players":{"online":5,"max":-1}})", std::nullopt, 5, 0},
      {R"({"players":{"online":4294967301,"max":1.5}})", std::nullopt, 5, 0},
      {R"({"version":{"name":""}})", std::nullopt, 0, 0},
      {"[1]", std::nullopt, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto status = qh_core::servers::status_from_json(c.json);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->online);
    EXPECT_EQ(status->description, c.description);
    EXPECT_EQ(status->players_online, c.online);
    EXPECT_EQ(status->players_max, c.max);
  }
  EXPECT_EQ(qh_core::servers::status_from_json(R"({"version":{"name":""}})")->version, "");
  EXPECT_FALSE(qh_core::servers::status_from_json("{"));
}

TEST_F(PingTest, ReadsAnAnswerThatArrivesInPieces) {
  const std::string answer = qh_testkit::status_answer(kStatus);
  StatusServer server({.pieces = {{answer.substr(0, 1)}, {answer.substr(1, 3), 20ms}, {answer.substr(4), 20ms}},
                       .end = StatusEnd::Silence});
  const ServerStatus status = ping(server, generous());
  EXPECT_TRUE(status.online);
  EXPECT_EQ(status.players_online, 3u);
  EXPECT_EQ(status.players_max, 20u);
  EXPECT_EQ(status.version, "1.20.1");
  EXPECT_EQ(status.description, "Hello");
  EXPECT_TRUE(status.latency_ms);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0], qh_core::servers::status_request("127.0.0.1", server.port()));
}

TEST_F(PingTest, InvalidUtf8IsReplacedBeforeTheJsonIsRead) {
  StatusServer server({.pieces = {{qh_testkit::status_answer("{\"description\":\"a\xff" "b\"}")}}});
  const ServerStatus status = ping(server, generous());
  EXPECT_TRUE(status.online);
  EXPECT_EQ(status.description, "a\xef\xbf\xbd" "b");
}

TEST_F(PingTest, FailuresGiveTheOfflineStatus) {
  const std::string answer = qh_testkit::status_answer(kStatus);
  const struct {
    const char* name;
    qh_testkit::StatusScript script;
    PingBounds bounds;
  } cases[] = {
      // Read more after packet id 1; the silence ends it at the read bound.
      {"packet id 1 then silence", {.pieces = {{qh_testkit::status_answer(kStatus, 1)}}, .end = StatusEnd::Silence},
       fast()},
      {"packet id 1 then close", {.pieces = {{qh_testkit::status_answer(kStatus, 1)}}}, fast()},
      {"silence", {.end = StatusEnd::Silence}, fast()},
      {"closed before the answer ends", {.pieces = {{answer.substr(0, 10)}}}, fast()},
      {"not JSON", {.pieces = {{qh_testkit::status_answer("{nope")}}}, fast()},
      {"length VarInt of six bytes", {.pieces = {{"\xff\xff\xff\xff\xff\x01"}}, .end = StatusEnd::Silence}, fast()},
      // Each byte comes well within the read bound; the whole bound ends it.
      {"endless trickle",
       {.pieces = {{"\xff\xff\x7f"}}, .end = StatusEnd::Trickle, .trickle_interval = 10ms},
       {.connect = 60s, .write = 60s, .read = 60s, .whole = 200ms}},
      // 2 GiB announced, bytes arriving fast: the buffer bound ends it.
      {"huge declared length",
       {.pieces = {{"\xff\xff\xff\xff\x07"}}, .end = StatusEnd::Trickle, .trickle_bytes = std::string(65536, 'x'),
        .trickle_interval = 0ms},
       {.connect = 60s, .write = 60s, .read = 60s, .whole = 120s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusServer server(c.script);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ping(server, c.bounds), ServerStatus{});
    // Ended by its own bound, not by one of the generous ones (a minute or more),
    // with room for a busy machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  }
}

TEST_F(PingTest, TheAnswerBoundIsExact) {
  const std::string answer = qh_testkit::status_answer(kStatus);
  const struct {
    const char* name;
    std::size_t max_response;
    bool online;
  } cases[] = {
      {"an answer of exactly the bound", answer.size(), true},
      {"one byte more than the bound", answer.size() - 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatusServer server({.pieces = {{answer}}});
    auto bounds = generous();
    bounds.max_response = c.max_response;
    EXPECT_EQ(ping(server, bounds).online, c.online);
  }
  EXPECT_GE(qh_core::servers::kMaxStatusResponseBytes, (std::size_t{2} << 20) - 1 + 3);  // the largest packet fits
}

TEST_F(PingTest, AClosedPortGivesTheOfflineStatus) {
  const auto status =
      m_rt.block_on(qh_core::servers::ping_address("127.0.0.1", qh_testkit::closed_loopback_port(), fast()));
  EXPECT_EQ(status, ServerStatus{});
}

TEST_F(PingTest, PingsTheRememberedThenTheCachedThenTheDefaultAddress) {
  StatusServer remembered({.pieces = {{qh_testkit::status_answer(R"({"description":"remembered"})")}}});
  StatusServer cached({.pieces = {{qh_testkit::status_answer(R"({"description":"cached"})")}}});
  StatusServer fallback({.pieces = {{qh_testkit::status_answer(R"({"description":"default"})")}}});
  const qh_testkit::ScratchDir scratch("qh-ping");
  const auto dir = scratch.path();
  auto state = std::make_shared<qh_core::CoreState>();
  state->paths.data_dir = dir;
  state->default_server_address = fallback.address();

  EXPECT_EQ(m_rt.block_on(qh_core::servers::ping_server(state, generous())).description, "default");
  std::ofstream(dir / "cached-server.json") << R"({"ip":")" << cached.address() << R"(","timestamp":1})";
  EXPECT_EQ(m_rt.block_on(qh_core::servers::ping_server(state, generous())).description, "cached");
  state->best_server_ip.set(remembered.address());
  EXPECT_EQ(m_rt.block_on(qh_core::servers::ping_server(state, generous())).description, "remembered");
  EXPECT_EQ(state->best_server_ip.get(), remembered.address());
}

}  // namespace

}  // namespace QH_TEST_FILE

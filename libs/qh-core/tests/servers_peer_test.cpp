// The status ping against a real Minecraft server (the npm package
// minecraft-protocol under Node.js, from testkit/mcpeer).
#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "qh_core/core_state.hpp"
#include "qh_core/servers_ping.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_testkit/mc_peer.hpp"
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

using Json = nlohmann::ordered_json;
using qh_core::servers::ServerStatus;

TEST(StatusPeer, ThePingReadsWhatARealServerAnswers) {
  if (!qh_testkit::McPeer::node_program()) {
    QH_SKIP_FOR_ENVIRONMENT() << "Node.js is not installed (scripts/setup installs it): no real server to ping";
  }
  const std::string long_text(100000, 'q');  // a three-byte length, read in many pieces
  const Json answers = Json::array({
      {{"online", 3}, {"max", 50}, {"version", "Quendarholm 1.21.1"}, {"description", "Добро пожаловать"}},
      {{"online", 0},
       {"max", 100},
       {"version", "1.21.1"},
       {"description",
        {{"text", ""}, {"extra", Json::array({{{"text", "Quendar"}, {"color", "gold"}}, {{"text", "holm"}}})}}}},
      {{"online", 7}, {"max", 8}, {"version", ""}, {"description", {{"text", long_text}}}},
  });
  // The answers in order, without the latency.
  const ServerStatus expected[] = {
      {true, 3, 50, "Quendarholm 1.21.1", "Добро пожаловать", std::nullopt},
      {true, 0, 100, "1.21.1", "Quendarholm", std::nullopt},
      {true, 7, 8, "", long_text, std::nullopt},
  };
  auto peer = qh_testkit::McPeer::start(answers.dump());
  ASSERT_TRUE(peer) << peer.error();

  qh_rt::Runtime rt;
  // The command's body pings the remembered address.
  auto state = std::make_shared<qh_core::CoreState>();
  state->best_server_ip.set((*peer)->address());
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    ServerStatus status = i == 1 ? rt.block_on(qh_core::servers::ping_server(state))
                                 : rt.block_on(qh_core::servers::ping_address("127.0.0.1", (*peer)->port()));
    EXPECT_TRUE(status.latency_ms);
    status.latency_ms.reset();
    EXPECT_EQ(status, expected[i]);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

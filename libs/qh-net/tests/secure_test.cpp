#include "qh_net/secure.hpp"

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include <cstdlib>
#include <filesystem>

#include "qh_log/capture.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_testkit/https_server.hpp"

namespace qh_net::secure {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;

constexpr const char* kApiHost = "api.quendarholm.test";

enum class Outcome { Accepted, PinMismatch, Rejected };
enum class LogLine { None, Ok, Mismatch };

TEST(PinDigests, AreSha256OfTheCertificateAndItsPublicKey) {
  auto ca = qh_testkit::TestCa::create("Digest Root");
  auto leaf = ca.issue({.dns = {kApiHost}});
  const auto* der = reinterpret_cast<const unsigned char*>(leaf.cert_der.data());
  qh_http::DerBytes bytes(der, leaf.cert_der.size());
  EXPECT_EQ(cert_digest(bytes), leaf.cert_pin());
  EXPECT_EQ(spki_digest(bytes), leaf.spki_pin());
  EXPECT_EQ(spki_digest(bytes.first(10)), std::nullopt);
}

// Every case connects over TLS to a stand-in whose certificate the case chooses;
// the pins name certificate A and the key of certificate B.
TEST(PinnedVerifier, PinsTheApiHostOnlyOverRealConnections) {
  const qh_testkit::ScratchDir scratch("qh-net-pins");
  const auto dir = scratch.path();
  const qh_log::LogCapture capture;  // DEBUG lines included

  auto ca = qh_testkit::TestCa::create("Pin Root");
  auto other_ca = qh_testkit::TestCa::create("Unknown Root");
  const auto ca_file = ca.write_pem(dir / "ca.pem");
  auto a = ca.issue({.dns = {kApiHost}});
  auto b = ca.issue({.dns = {kApiHost}});
  auto b_again = ca.issue({.dns = {kApiHost}, .key_pem = b.key_pem});  // same key, another certificate
  auto c = ca.issue({.dns = {kApiHost}});
  auto sub = ca.issue({.dns = {"x.api.quendarholm.test"}});
  auto bare = ca.issue({.dns = {"quendarholm.test"}});
  auto by_ip = ca.issue({.dns = {kApiHost}, .ips = {"127.0.0.1"}});
  auto foreign = other_ca.issue({.dns = {kApiHost}});
  auto cn_only = ca.issue({.dns = {"quendarholm.test"}, .alt_names = qh_testkit::AltNames::Omit});
  ASSERT_EQ(b_again.spki_pin(), b.spki_pin());
  ASSERT_NE(b_again.cert_pin(), b.cert_pin());

  const Pins pins{a.cert_pin(), {std::string(64, 'f'), b.spki_pin(), std::string(64, 'e')}};

  struct Case {
    const char* name;
    const qh_testkit::TestCert* cert;
    std::string host;  // as written in the URL
    Outcome outcome;
    LogLine line;
    std::string logged_host;
  } cases[] = {
      {"certificate pin", &a, kApiHost, Outcome::Accepted, LogLine::Ok, kApiHost},
      {"second key pin", &b_again, kApiHost, Outcome::Accepted, LogLine::Ok, kApiHost},
      {"no pin matches", &c, kApiHost, Outcome::PinMismatch, LogLine::Mismatch, kApiHost},
      {"host in capitals", &c, "API.Quendarholm.TEST", Outcome::PinMismatch, LogLine::Mismatch, kApiHost},
      {"host with a trailing dot", &c, "api.quendarholm.test.", Outcome::PinMismatch, LogLine::Mismatch,
       "api.quendarholm.test."},
      {"subdomain of the API host", &sub, "x.api.quendarholm.test", Outcome::Accepted, LogLine::None, ""},
      {"bare community domain", &bare, "quendarholm.test", Outcome::Accepted, LogLine::None, ""},
      {"chain to an unknown root", &foreign, kApiHost, Outcome::Rejected, LogLine::None, ""},
      {"unpinned host named only in the subject CN", &cn_only, "quendarholm.test", Outcome::Rejected, LogLine::None,
       ""},
      {"API host by IP address", &by_ip, "127.0.0.1", Outcome::Accepted, LogLine::None, ""},
  };

  qh_rt::Runtime rt;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    qh_testkit::HttpsServer server({.cert = *k.cert});
    server.set_handler([](const qh_testkit::Request&) { return Reply::text(200, "{}"); });
    const std::string port = std::to_string(server.port());

    NetConfig cfg;
    cfg.extra_root_files = {ca_file};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, kApiHost};
    cfg.pins = pins;
    for (const char* host : {kApiHost, "api.quendarholm.test.", "x.api.quendarholm.test", "quendarholm.test"})
      cfg.resolve.push_back(std::string(host) + ":" + port + ":127.0.0.1");
    cfg.api_base_url = "https://" + k.host + ":" + port;
    auto ctx = build_api_context(cfg);
    ASSERT_TRUE(ctx) << ctx.error();

    auto sent = rt.block_on([](api::ApiContext context) -> asio::awaitable<std::expected<int, qh_http::HttpError>> {
      qh_http::Request request;
      request.url = context.base_url + "/meta/launcher-version";
      auto response = co_await context.client->send(std::move(request), 5s);
      if (!response) co_return std::unexpected(response.error());
      co_return static_cast<int>(response->status());
    }(*ctx));
    auto api_result = rt.block_on(api::get_bytes({5s, 60s}, *ctx, "/meta/launcher-version"));

    switch (k.outcome) {
      case Outcome::Accepted:
        ASSERT_TRUE(sent) << sent.error().message;
        EXPECT_EQ(*sent, 200);
        EXPECT_TRUE(api_result);
        break;
      case Outcome::PinMismatch:
      case Outcome::Rejected:
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, qh_http::HttpErrorKind::Tls);
        ASSERT_TRUE(sent.error().cert);
        EXPECT_EQ(sent.error().cert->kind, k.outcome == Outcome::PinMismatch
                                               ? qh_http::CertError::Kind::ApplicationVerificationFailure
                                               : qh_http::CertError::Kind::Rejected);
        ASSERT_FALSE(api_result);
        EXPECT_EQ(api::to_string(api_result.error()), "Network error: fetch failed");
        EXPECT_EQ(server.request_count(), 0u);
        break;
    }
  }

  const std::string logs = capture.text();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string cert = k.cert->cert_pin(), spki = k.cert->spki_pin();
    const std::string ok = "[DEBUG] [Security] TLS pin OK for " + k.logged_host + " (cert " + cert + ", spki " + spki + ")";
    const std::string bad = "[ERROR] [Security] TLS pin mismatch for " + k.logged_host + ": cert " + cert + " spki " + spki;
    switch (k.line) {
      case LogLine::Ok:
        EXPECT_NE(logs.find(ok), std::string::npos) << logs;
        break;
      case LogLine::Mismatch:
        EXPECT_NE(logs.find(bad), std::string::npos) << logs;
        break;
      case LogLine::None:
        EXPECT_EQ(logs.find(cert), std::string::npos) << logs;
        break;
    }
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_net::secure

// A stand-in for the Microsoft sign-in services on 127.0.0.1 over TLS: the
// authorisation page, the token endpoint, Xbox Live, XSTS and the Minecraft
// services login and profile, on one HTTPS server that tells them apart by
// host name and path.
//
//   qh_testkit::MsChain chain;
//   store.chain = chain.config();                  // addresses with the server's port
//   // client: trust chain.ca_pem(), resolve with chain.resolve()
//   chain.set_script({.expires_in = 60, .player_name = "Anna"});
//   chain.override_step(qh_testkit::ChainStep::Xsts, qh_testkit::Reply::text(503, "busy"));
//   chain.requests(qh_testkit::ChainStep::Token);  // what the token endpoint received
//   chain.refusals();                               // why a request was refused (empty when all were right)
//
// Each step accepts only what the step before it issued (codes, tokens, the
// user hash) and checks the request's headers and exact body; anything else is
// refused with 400 and the reason is kept in refusals().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <qh_auth/chain_config.hpp>

#include "qh_testkit/https_server.hpp"
#include "qh_testkit/test_certs.hpp"

namespace qh_testkit {

enum class ChainStep { Authorize, Token, XboxLive, Xsts, MinecraftLogin, Profile };

[[nodiscard]] const char* to_string(ChainStep step);

enum class TokenRefusal {
  None,
  InvalidGrant,         // 400 {"error":"invalid_grant",...}
  InvalidClientSecret,  // 401 {"error":"invalid_client", ... client_secret ..., "trace_id":...}
};

struct ChainScript {
  // The authorisation page sends the browser back with error=access_denied.
  bool deny_authorization = false;
  // "expires_in" of the token answers (any JSON value; null leaves the member out).
  nlohmann::ordered_json expires_in = 3600;
  // Token answers carry a refresh token.
  bool send_refresh_token = true;
  TokenRefusal token_refusal = TokenRefusal::None;
  // XSTS refuses with 401 and this "XErr" code.
  std::optional<std::int64_t> xsts_refusal_xerr;
  std::string player_name = "Steve";
  std::string profile_id = "069a79f444e94726a5befca90e38aaf5";
  // The address of the active skin the profile names.
  std::string skin_url = "https://textures.minecraft.test/texture/1a2b";
};

class MsChain {
 public:
  MsChain();
  ~MsChain();
  MsChain(const MsChain&) = delete;
  MsChain& operator=(const MsChain&) = delete;

  // The addresses of the five services on this server and the fixed values it expects.
  [[nodiscard]] qh_auth::chain::ChainConfig config() const;
  // "host:port:127.0.0.1" for each service host.
  [[nodiscard]] std::vector<std::string> resolve() const;
  // The test root that signed the server's certificate (PEM).
  [[nodiscard]] const std::string& ca_pem() const;
  [[nodiscard]] std::uint16_t port() const;

  void set_script(ChainScript script);
  // Answers the step with reply instead of its own answer (any status and
  // body, a stalled head, a reset), until clear_overrides.
  void override_step(ChainStep step, Reply reply);
  void clear_overrides();

  // A refresh token the token endpoint accepts, as an earlier sign-in would have left.
  [[nodiscard]] std::string issue_refresh_token();

  [[nodiscard]] std::vector<Request> requests(ChainStep step) const;
  [[nodiscard]] std::vector<std::string> refusals() const;
  void clear_log();

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

}  // namespace qh_testkit

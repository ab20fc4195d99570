// Where the Microsoft sign-in goes and what it says there: the addresses of the
// five services of the token chain and its fixed values. The program's values
// are compiled in by the core (qh_core::default_chain_config); tests and the
// demo point the addresses at their stand-ins.
//
//   qh_auth::chain::ChainConfig config = qh_core::default_chain_config();
//   config.token_address = "https://login.live.test:8443";   // a stand-in
//   store.chain = config;
#pragma once

#include <chrono>
#include <string>

namespace qh_auth::chain {

struct ChainConfig {
  // "https://" and a host (a port where needed), no path: the fixed paths are
  // appended ("/oauth20_authorize.srf", "/oauth20_token.srf", "/user/authenticate",
  // "/xsts/authorize", "/authentication/login_with_xbox", "/minecraft/profile").
  std::string authorize_address{};  // Microsoft account authorisation page
  std::string token_address{};      // Microsoft account token endpoint
  std::string xbox_live_address{};  // Xbox Live user authentication
  std::string xsts_address{};       // XSTS authorisation
  std::string minecraft_address{};  // Minecraft services login and profile
  // The launcher's registered public OAuth client (a GUID, 36 characters).
  std::string client_id{};
  // "SiteName" of the Xbox Live user authentication.
  std::string site_name{};
  // "RelyingParty" of the Xbox Live user authentication ("http://...").
  std::string xbox_live_relying_party{};
  // "RelyingParty" of the XSTS authorisation ("rp://" + Minecraft services host + "/").
  std::string minecraft_relying_party{};
  // Each request, from its start until its whole answer has arrived.
  std::chrono::milliseconds request_timeout{30'000};
};

}  // namespace qh_auth::chain

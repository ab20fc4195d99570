// The start-up input of the core, filled by the process entry.
//
//   qh_core::CoreConfig config{
//       .paths = paths,
//       .api_base_url = qh_core::default_api_base_url(),
//       .user_agent = std::string(qh_core::kUserAgent),
//   };
//   auto core = qh_core::Core::start(std::move(config));
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <qh_auth/chain_config.hpp>
#include <qh_core/skin.hpp>
#include <qh_game/server.hpp>
#include <qh_net/config.hpp>
#include <qh_paths/app_paths.hpp>
#include <qh_security/url_policy.hpp>

namespace qh_core {

// The program's launcher API base, fixed at build time (CMake QH_API_HOST).
[[nodiscard]] std::string default_api_base_url();
// The program's Ed448 public key, fixed at build time (CMake QH_ED448_PUBLIC_KEY).
[[nodiscard]] std::string default_signing_public_key();
// The Microsoft sign-in's service addresses and values, fixed at build time
// (CMake QH_MS_AUTHORIZE_ADDRESS ... QH_MINECRAFT_RELYING_PARTY).
[[nodiscard]] qh_auth::chain::ChainConfig default_chain_config();

struct CoreConfig {
  // The application folders, handed over whole.
  qh_paths::node::AppPaths paths{};
  // "https://" and the launcher API host, without a path or trailing slash.
  std::string api_base_url{};
  // "Quendarholm-Launcher/2.0.0" (qh_core::kUserAgent).
  std::string user_agent{};
  // Extra root certificate files for the TLS set-up; the entry leaves it empty.
  std::vector<std::filesystem::path> extra_root_certificates{};
  // The operating system's certificate verifier instead of the built-in roots.
  bool use_platform_verifier = false;
  // False makes the start-up task skip the self-update.
  bool release_build = true;
  // False keeps a game crash right after its start from starting this
  // executable again with "--wait-pid": for programs that embed the core but
  // are not the launcher (the demo walkthrough).
  bool relaunch_after_early_crash = true;

  // What the launcher trusts, with the program's compiled-in values by default;
  // tests and the demo point them at their stand-ins.
  // Download domains and the launcher API host (whose certificate is pinned).
  qh_security::TrustPolicy trust = qh_net::NetConfig::defaults().trust;
  // The pins of the launcher API host's certificate.
  qh_net::Pins pins = qh_net::NetConfig::defaults().pins;
  // The community's Ed448 public key (base64 of the SubjectPublicKeyInfo).
  std::string signing_public_key = default_signing_public_key();
  // "host:port:address" entries that bypass name resolution (stand-in servers only).
  std::vector<std::string> resolve{};
  // The publisher's download hosts whose files may come through the API host's mirror.
  qh_net::PublisherHosts publisher_hosts = qh_net::default_publisher_hosts();
  // Where the Microsoft sign-in goes; handed to the account store.
  qh_auth::chain::ChainConfig microsoft_sign_in = default_chain_config();
  // The publisher's account API, session server and texture hosts of the skin lookup.
  skin::SkinHosts skin_hosts = skin::default_skin_hosts();
  // The game server joined when no other address is known (launch and server choice).
  std::string default_server_address = qh_game::default_server_address();
};

// The network layer's configuration made from the core's.
[[nodiscard]] qh_net::NetConfig net_config(const CoreConfig& config);


}  // namespace qh_core

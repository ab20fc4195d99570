// The network configuration the core hands to the network layer: endpoints,
// trusted domains, certificate pins, extra roots and time-outs. The program's
// defaults are compiled in (CMake cache variables QH_API_HOST, QH_TRUSTED_DOMAINS,
// QH_CERT_PIN, QH_SPKI_PINS, QH_PUBLISHER_HOSTS); tests and the demo build their own.
//
//   auto cfg = qh_net::NetConfig::defaults();
//   cfg.extra_root_files.push_back(test_ca_pem);
//   auto api = qh_net::build_api_context(cfg);  // qh_net/setup.hpp
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "qh_security/url_policy.hpp"

namespace qh_net {

// The game publisher's three download hosts whose files the community mirrors, in
// order: client jars and version files, libraries, asset objects.
using PublisherHosts = std::array<std::string, 3>;

// The compiled-in publisher hosts (CMake QH_PUBLISHER_HOSTS).
[[nodiscard]] PublisherHosts default_publisher_hosts();

// The bound of a download whose size is not known beforehand (2 GiB: several
// times the largest file the game needs, far below a disk's room).
inline constexpr std::uint64_t kDefaultDownloadSizeCap = std::uint64_t{2} << 30;

struct Pins {
  // SHA-256 of the API host's end-entity certificate DER, 64 lowercase hex digits.
  std::string cert_pin;
  // SHA-256 of complete SubjectPublicKeyInfo DERs, in the order they are compared.
  std::array<std::string, 3> spki_pins;
};

struct NetConfig {
  // "https://" and the launcher API host, no path.
  std::string api_base_url;
  std::string user_agent = "Quendarholm-Launcher/2.0.0";
  std::chrono::milliseconds connect_timeout{10'000};
  // PEM files of roots trusted besides the system store (ca-certificates).
  std::vector<std::filesystem::path> extra_root_files;
  // Whether the system store is trusted at all (off only in tests).
  bool use_system_roots = true;
  // Trusted download domains and the API host.
  qh_security::TrustPolicy trust;
  Pins pins;
  // "host:port:address" entries that bypass name resolution (stand-in servers).
  std::vector<std::string> resolve;
  // The publisher download hosts that may be fetched through the mirror on the
  // API host (compiled in unless a test points them elsewhere).
  PublisherHosts publisher_hosts = default_publisher_hosts();
  // The bound of every download whose size nobody announced beforehand.
  std::uint64_t download_size_cap = kDefaultDownloadSizeCap;

  // The compiled-in values.
  [[nodiscard]] static NetConfig defaults();
};

}  // namespace qh_net

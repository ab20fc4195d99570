// NetConfig::defaults from the values compiled in by CMake.
#include "qh_net/config.hpp"

#include <string_view>

namespace qh_net {
namespace {

// Empty items between commas are kept, a trailing comma adds none and spaces are not trimmed:
// "a,,b" gives three items, "a," gives one, and empty text gives none.
std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

// Hosts are placed by position; surplus entries in the list are ignored and unfilled slots keep
// their initial value.
PublisherHosts default_publisher_hosts() {
  PublisherHosts hosts;
  auto listed = split_commas(QH_PUBLISHER_HOSTS);
  for (std::size_t i = 0; i < hosts.size() && i < listed.size(); ++i) hosts[i] = listed[i];
  return hosts;
}

NetConfig NetConfig::defaults() {
  NetConfig cfg;
  cfg.api_base_url = std::string("https://") + QH_API_HOST;
  cfg.trust.trusted_domains = split_commas(QH_TRUSTED_DOMAINS);
  cfg.trust.api_host = QH_API_HOST;
  cfg.pins.cert_pin = QH_CERT_PIN;
  auto spki = split_commas(QH_SPKI_PINS);
  // Bounded by both sizes, so a longer list cannot write past the pin slots.
  for (std::size_t i = 0; i < cfg.pins.spki_pins.size() && i < spki.size(); ++i) cfg.pins.spki_pins[i] = spki[i];
  return cfg;
}

}  // namespace qh_net

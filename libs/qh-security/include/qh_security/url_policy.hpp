// The download URL policy and the launcher API host test.
//
//   qh_security::TrustPolicy policy{{"example.org"}, "api.example.org"};
//   auto url = qh_security::check_url("https://cdn.example.org/a.jar", policy);  // accepted
//   auto bad = qh_security::check_url("http://cdn.example.org/a.jar", policy);
//   qh_security::to_string(bad.error());
//   // "Отказ в загрузке по небезопасному протоколу http:: http://cdn.example.org/a.jar"
//
// Only https is allowed (plain http only to the local machine), and only to a host
// equal to or below one of the trusted domains. The domains and the API host come
// from the program's configuration (qh_net::NetConfig carries the defaults).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qh_security/url.hpp"

namespace qh_security {

struct TrustPolicy {
  // In order: the community's own domain, the game's web domain, the game
  // publisher's domain and the mod loader's domain.
  std::vector<std::string> trusted_domains;
  // The launcher API host (below the community's domain); its certificate is pinned.
  std::string api_host;
};

struct UrlPolicyError {
  struct InvalidUrl {};
  struct InsecureScheme {
    std::string scheme;  // the URL's scheme followed by ":", e.g. "ftp:"
    std::string url;     // the URL exactly as given
  };
  struct UntrustedHost {
    std::string host;  // as the parser wrote it, a trailing dot kept
    std::string url;   // the URL exactly as given
  };
  std::variant<InvalidUrl, InsecureScheme, UntrustedHost> kind;
};

// The display text ("Invalid URL", "Отказ в загрузке ...").
[[nodiscard]] std::string to_string(const UrlPolicyError& error);

// The parsed URL when the launcher may download from it, else the refusal. Pure.
[[nodiscard]] std::expected<Url, UrlPolicyError> check_url(std::string_view url, const TrustPolicy& policy);

// True when host names the launcher API host, ignoring ASCII case and any trailing dots.
[[nodiscard]] bool is_api_host(std::string_view host, std::string_view api_host);
[[nodiscard]] inline bool is_api_host(std::string_view host, const TrustPolicy& policy) {
  return is_api_host(host, policy.api_host);
}

}  // namespace qh_security

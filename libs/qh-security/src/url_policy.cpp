// check_url and is_api_host.
#include "qh_security/url_policy.hpp"

#include <array>

#include <qh_base/ascii.hpp>

namespace qh_security {
namespace {

// Decides whether a URL may be downloaded from and whether a host is the API host. check_url
// parses the text, tests the scheme, then the host against loopback names and the policy's
// domains; to_string words its refusals for the user.
constexpr std::array<std::string_view, 4> kLoopbackNames = {"127.0.0.1", "::1", "[::1]", "localhost"};

bool is_loopback_name(std::string_view host) {
  for (auto name : kLoopbackNames)
    if (host == name) return true;
  return false;
}


}  // namespace

std::string to_string(const UrlPolicyError& error) {
  struct Visitor {
    std::string operator()(const UrlPolicyError::InvalidUrl&) const { return "Invalid URL"; }
    std::string operator()(const UrlPolicyError::InsecureScheme& e) const {
      return "Отказ в загрузке по небезопасному протоколу " + e.scheme + ": " + e.url;
    }
    std::string operator()(const UrlPolicyError::UntrustedHost& e) const {
      return "Отказ в загрузке с недоверенного хоста " + e.host + ": " + e.url;
    }
  };
  return std::visit(Visitor{}, error.kind);
}

// Policy entries are compared byte for byte with a host the parser has lower-cased, so they must
// be lower-case and in ASCII form.
std::expected<Url, UrlPolicyError> check_url(std::string_view text, const TrustPolicy& policy) {
  auto url = Url::parse(text);
  if (!url) return std::unexpected(UrlPolicyError{UrlPolicyError::InvalidUrl{}});

  const std::string host = url->hostname();
  const bool loopback = is_loopback_name(host);
  if (!(url->scheme() == "https" || (url->scheme() == "http" && loopback)))
    return std::unexpected(UrlPolicyError{UrlPolicyError::InsecureScheme{url->scheme() + ":", std::string(text)}});

  std::string_view name = host;
  if (name.ends_with('.')) name.remove_suffix(1);
  if (is_loopback_name(name)) return *url;
  for (const auto& domain : policy.trusted_domains) {
    // An empty entry would match a name that still ends in a dot.
    if (domain.empty()) continue;
    if (name == domain) return *url;
    // Subdomains need a dot at the join: for "example.com", "cdn.example.com" has one at index 3,
    // while "myexample.com" has 'y'.
    if (name.size() > domain.size() && name.ends_with(domain) && name[name.size() - domain.size() - 1] == '.')
      return *url;
  }
  return std::unexpected(UrlPolicyError{UrlPolicyError::UntrustedHost{host, std::string(text)}});
}

bool is_api_host(std::string_view host, std::string_view api_host) {
  // Without this, an empty host would equal an empty setting.
  if (api_host.empty()) return false;
  while (host.ends_with('.')) host.remove_suffix(1);
  // Just host loses its trailing dots, so api_host must be given without one. Subdomains do not
  // match.
  return qh_base::iequals(host, api_host);
}

}  // namespace qh_security

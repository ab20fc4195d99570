// URLs parsed by the WHATWG URL Standard (the grammar browsers use).
//
//   auto url = qh_security::Url::parse("HTTPS://Example.COM:443/a/../b?q#f");
//   url->href();      // "https://example.com/b?q#f"
//   url->hostname();  // "example.com"
//   url->port();      // std::nullopt (the scheme's default port is dropped)
//
// The parser strips leading and trailing C0 controls and spaces, removes tabs and
// newlines, treats backslashes as slashes in special schemes, reads the IPv4 number
// forms (0x7f.1 is 127.0.0.1), converts international host names to their IDNA
// ASCII form and percent-encodes each component with its own set. A relative
// reference is resolved against an optional base URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh_security {

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

struct UrlHost {
  HostKind kind = HostKind::Empty;
  // The host as the URL serialises it: "example.com", "127.0.0.1", "[::1]".
  std::string text;
};

class Url {
 public:
  // The parsed URL, or nothing when the text is not a URL (relative to base, if given).
  [[nodiscard]] static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  [[nodiscard]] const std::string& scheme() const { return m_scheme; }  // "https", no colon
  [[nodiscard]] const std::string& username() const { return m_username; }
  [[nodiscard]] const std::string& password() const { return m_password; }
  [[nodiscard]] const std::optional<UrlHost>& host() const { return m_host; }
  // The host text, or "" when the URL has no host.
  [[nodiscard]] std::string hostname() const { return m_host ? m_host->text : std::string(); }
  // The explicit port; nothing when absent or equal to the scheme's default.
  [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }
  // The explicit port, else the scheme's default port, else nothing.
  [[nodiscard]] std::optional<std::uint16_t> port_or_known_default() const;
  // The path as serialised ("/a/b", or the opaque path of "mailto:x").
  [[nodiscard]] std::string pathname() const;
  [[nodiscard]] bool has_opaque_path() const { return m_opaque_path.has_value(); }
  [[nodiscard]] const std::vector<std::string>& path_segments() const { return m_path; }
  [[nodiscard]] const std::optional<std::string>& query() const { return m_query; }
  [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; }
  // http, https, ws, wss, ftp and file.
  [[nodiscard]] bool is_special() const;
  // The whole URL serialised.
  [[nodiscard]] std::string href() const;
  // The serialisation without the fragment.
  [[nodiscard]] std::string href_without_fragment() const;

 private:
  friend class UrlParser;

  std::string m_scheme;
  std::string m_username;
  std::string m_password;
  std::optional<UrlHost> m_host;
  std::optional<std::uint16_t> m_port;
  std::vector<std::string> m_path;
  std::optional<std::string> m_opaque_path;
  std::optional<std::string> m_query;
  std::optional<std::string> m_fragment;
};

// The default port of a special scheme ("https" → 443), nothing for others and "file".
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// The WHATWG host parser on its own: a domain (lowercased, IDNA ASCII form), an IPv4
// address in dotted decimal or an IPv6 address in brackets; nothing when invalid.
[[nodiscard]] std::optional<UrlHost> parse_host(std::string_view input);

}  // namespace qh_security

#include <qh_core/demo_config.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>
#include <qh_base/ascii.hpp>
#include <qh_base/fd.hpp>
#include <qh_base/try.hpp>

namespace qh_core::demo {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The checks every entry of the demo configuration passes: no link, the kind
// expected, the user's own, writable by nobody else.
std::expected<void, std::string> check_entry(const fs::path& path, const struct stat& st, bool directory) {
  if (S_ISLNK(st.st_mode)) return std::unexpected(quoted(path) + " is a link");
  if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
    return std::unexpected(quoted(path) + (directory ? " is not a folder" : " is not a regular file"));
  if (st.st_uid != ::geteuid()) return std::unexpected(quoted(path) + " does not belong to the user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(quoted(path) + " is writable by the group or others");
  return {};
}

std::expected<void, std::string> check_path(const fs::path& path, bool directory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(quoted(path) + ": " + std::strerror(errno));
  return check_entry(path, st, directory);
}

// A parse callback that refuses a key given twice in one object.
class DuplicateKeys {
 public:
  bool operator()(int depth, nlohmann::ordered_json::parse_event_t event, Json& parsed) {
    using E = nlohmann::ordered_json::parse_event_t;
    const auto level = static_cast<std::size_t>(depth);
    if (event == E::object_start) {
      if (m_keys.size() <= level) m_keys.resize(level + 1);
      m_keys[level].clear();
    } else if (event == E::key) {
      // Keys arrive one level below their object.
      const std::size_t object_level = level == 0 ? 0 : level - 1;
      if (m_keys.size() <= object_level) m_keys.resize(object_level + 1);
      if (!m_keys[object_level].insert(parsed.get<std::string>()).second) {
        if (m_duplicate.empty()) m_duplicate = parsed.get<std::string>();
      }
    }
    return true;
  }
  [[nodiscard]] const std::string& duplicate() const { return m_duplicate; }

 private:
  std::vector<std::set<std::string>> m_keys;
  std::string m_duplicate;
};

// Member access that names what is wrong.
class Reader {
 public:
  explicit Reader(const Json& object, std::string where) : m_object(object), m_where(std::move(where)) {}

  std::expected<std::string, std::string> text(const char* key, bool allow_empty = false) {
    m_seen.insert(key);
    const auto it = m_object.find(key);
    if (it == m_object.end()) return std::unexpected(missing(key));
    if (!it->is_string()) return std::unexpected(wrong(key, "a string"));
    auto value = it->get<std::string>();
    if (value.empty() && !allow_empty) return std::unexpected(wrong(key, "a non-empty string"));
    return value;
  }

  std::expected<std::vector<std::string>, std::string> texts(const char* key, std::size_t exact_count = 0,
                                                            bool allow_empty = false) {
    m_seen.insert(key);
    const auto it = m_object.find(key);
    if (it == m_object.end()) return std::unexpected(missing(key));
    if (!it->is_array()) return std::unexpected(wrong(key, "an array of strings"));
    std::vector<std::string> out;
    for (const auto& v : *it) {
      if (!v.is_string()) return std::unexpected(wrong(key, "an array of strings"));
      if (v.get<std::string>().empty() && !allow_empty)
        return std::unexpected(wrong(key, "an array of non-empty strings"));
      out.push_back(v.get<std::string>());
    }
    if (exact_count != 0 && out.size() != exact_count)
      return std::unexpected(wrong(key, std::to_string(exact_count) + " strings"));
    return out;
  }

  std::expected<const Json*, std::string> object(const char* key) {
    m_seen.insert(key);
    const auto it = m_object.find(key);
    if (it == m_object.end()) return std::unexpected(missing(key));
    if (!it->is_object()) return std::unexpected(wrong(key, "an object"));
    return &*it;
  }

  // An error naming the first key that no reader asked for.
  std::expected<void, std::string> no_other_keys() const {
    for (const auto& [key, value] : m_object.items()) {
      if (!m_seen.contains(key)) return std::unexpected("unknown key \"" + m_where + key + "\"");
    }
    return {};
  }

 private:
  std::string missing(const char* key) const { return "missing key \"" + m_where + key + "\""; }
  std::string wrong(const char* key, const std::string& what) const {
    return "\"" + m_where + key + "\" must be " + what;
  }

  const Json& m_object;
  std::string m_where;
  std::set<std::string> m_seen;
};

bool is_hex64(std::string_view text) {
  if (text.size() != 64) return false;
  return std::ranges::all_of(text, [](char c) { return qh_base::is_ascii_lower_hex_digit(c); });
}

std::expected<qh_auth::chain::ChainConfig, std::string> read_chain(const Json& object,
                                                                   qh_auth::chain::ChainConfig chain) {
  Reader r(object, "microsoftSignIn.");
  chain.authorize_address = QH_TRY(r.text("authorizeAddress"));
  chain.token_address = QH_TRY(r.text("tokenAddress"));
  chain.xbox_live_address = QH_TRY(r.text("xboxLiveAddress"));
  chain.xsts_address = QH_TRY(r.text("xstsAddress"));
  chain.minecraft_address = QH_TRY(r.text("minecraftAddress"));
  chain.client_id = QH_TRY(r.text("clientId"));
  chain.site_name = QH_TRY(r.text("siteName"));
  chain.xbox_live_relying_party = QH_TRY(r.text("xboxLiveRelyingParty"));
  chain.minecraft_relying_party = QH_TRY(r.text("minecraftRelyingParty"));
  QH_TRY_VOID(r.no_other_keys());
  return chain;
}

std::expected<skin::SkinHosts, std::string> read_skin_hosts(const Json& object) {
  Reader r(object, "skinHosts.");
  skin::SkinHosts hosts;
  hosts.account_api = QH_TRY(r.text("accountApi"));
  hosts.session_server = QH_TRY(r.text("sessionServer"));
  const auto textures = QH_TRY(r.texts("textureHosts", hosts.texture_hosts.size()));
  for (std::size_t i = 0; i < textures.size(); ++i) hosts.texture_hosts[i] = textures[i];
  QH_TRY_VOID(r.no_other_keys());
  return hosts;
}

}  // namespace

std::expected<std::string, std::string> read_private_file(const fs::path& given) {
  if (given.empty()) return std::unexpected(std::string("no file named"));
  std::error_code ec;
  const fs::path path = fs::absolute(given, ec);
  if (ec) return std::unexpected(quoted(given) + ": " + ec.message());
  QH_TRY_VOID(check_path(path.parent_path(), true));

  qh_base::UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!file) {
    if (errno == ELOOP) return std::unexpected(quoted(path) + " is a link");
    return std::unexpected(quoted(path) + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return std::unexpected(quoted(path) + ": " + std::strerror(errno));
  QH_TRY_VOID(check_entry(path, st, false));
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxDemoConfigBytes)
    return std::unexpected(quoted(path) + " is larger than " + std::to_string(kMaxDemoConfigBytes) + " bytes");

  std::string bytes;
  if (const int error = qh_base::read_all(file.get(), bytes, kMaxDemoConfigBytes))
    return std::unexpected(quoted(path) + ": " + std::strerror(error));
  if (bytes.size() > kMaxDemoConfigBytes)
    return std::unexpected(quoted(path) + " is larger than " + std::to_string(kMaxDemoConfigBytes) + " bytes");
  return bytes;
}

std::expected<void, std::string> apply_demo_config_text(CoreConfig& config, std::string_view text) {
  DuplicateKeys duplicates;
  Json doc = Json::parse(text, std::ref(duplicates), false);
  if (doc.is_discarded()) return std::unexpected(std::string("not a JSON document"));
  if (!duplicates.duplicate().empty()) return std::unexpected("key \"" + duplicates.duplicate() + "\" given twice");
  if (!doc.is_object()) return std::unexpected(std::string("not a JSON object"));

  CoreConfig out = config;
  Reader r(doc, "");
  out.api_base_url = QH_TRY(r.text("apiBaseUrl"));
  if (!out.api_base_url.starts_with("https://") || out.api_base_url.ends_with("/"))
    return std::unexpected(std::string("\"apiBaseUrl\" must be https:// and a host, without a trailing slash"));

  const auto roots = QH_TRY(r.texts("extraRootCertificates"));
  out.extra_root_certificates.clear();
  for (const auto& root : roots) {
    const fs::path path(root);
    if (!path.is_absolute()) return std::unexpected("root certificate " + quoted(path) + " is not an absolute path");
    QH_TRY_VOID(check_path(path.parent_path(), true));
    QH_TRY_VOID(check_path(path, false));
    out.extra_root_certificates.push_back(path);
  }

  out.pins.cert_pin = QH_TRY(r.text("certPin"));
  if (!is_hex64(out.pins.cert_pin)) return std::unexpected(std::string("\"certPin\" must be 64 lowercase hex digits"));
  const auto spki = QH_TRY(r.texts("spkiPins", out.pins.spki_pins.size(), true));
  for (std::size_t i = 0; i < spki.size(); ++i) {
    if (!spki[i].empty() && !is_hex64(spki[i]))
      return std::unexpected(std::string("\"spkiPins\" must be empty or 64 lowercase hex digits each"));
    out.pins.spki_pins[i] = spki[i];
  }

  out.signing_public_key = QH_TRY(r.text("signingPublicKey"));
  out.trust.trusted_domains = QH_TRY(r.texts("trustedDomains", 4));
  out.trust.api_host = QH_TRY(r.text("apiHost"));
  out.resolve = QH_TRY(r.texts("resolve"));
  const auto publishers = QH_TRY(r.texts("publisherHosts", out.publisher_hosts.size()));
  for (std::size_t i = 0; i < publishers.size(); ++i) out.publisher_hosts[i] = publishers[i];

  const Json* chain = QH_TRY(r.object("microsoftSignIn"));
  out.microsoft_sign_in = QH_TRY(read_chain(*chain, out.microsoft_sign_in));
  const Json* skin_hosts = QH_TRY(r.object("skinHosts"));
  out.skin_hosts = QH_TRY(read_skin_hosts(*skin_hosts));
  out.default_server_address = QH_TRY(r.text("defaultServer"));
  QH_TRY_VOID(r.no_other_keys());

  config = std::move(out);
  return {};
}

std::expected<void, std::string> apply_demo_config(CoreConfig& config, const fs::path& path) {
  auto text = QH_TRY(read_private_file(path));
  return apply_demo_config_text(config, text);
}

}  // namespace qh_core::demo

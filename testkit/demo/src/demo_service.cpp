#include "qh_testkit/demo_service.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <random>
#include <set>

#include <qh_base/ascii.hpp>
#include <qh_base/read_file.hpp>
#include <qh_base/try.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_testkit/ms_chain.hpp>
#include <qh_testkit/signer.hpp>
#include <qh_testkit/status_server.hpp>

#include "demo_content.hpp"
#include "sign_in_page.hpp"

namespace qh_testkit {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr const char* kCaFile = "demo-ca.pem";
constexpr const char* kLeafFile = "demo-leaf.pem";
constexpr const char* kLeafKeyFile = "demo-leaf-key.pem";
constexpr const char* kSigningKeyFile = "demo-signing-key.pem";
constexpr const char* kChainCaFile = "sign-in-ca.pem";
// The ports of the API server and of the status stand-ins, kept across starts.
constexpr const char* kPortsFile = "ports.json";
// A leaf is replaced when it would end within this time.
constexpr std::chrono::hours kRenewBefore{48};

// The trusted domains in the launcher's order: the community, the game's web
// domain, the game publisher, the mod loader.
const std::vector<std::string> kTrustedDomains = {"quendarholm.test", "minecraft.test", "mojang.test",
                                                  "fabricmc.test"};

// Frees the pointer at the end of the scope and accepts null, so it can be filled straight from a
// call that may fail. It must not be copied: both copies would free the same object.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p != nullptr) Free(p);
  }
};

// BIO_free returns an int, while Owned takes a function that returns nothing.
void free_bio(BIO* bio) { BIO_free(bio); }
using OwnedBio = Owned<BIO, free_bio>;

// The DER of a PEM certificate and of its public key, when it stays valid long enough.
std::expected<TestCert, std::string> load_leaf(const std::string& cert_pem, const std::string& key_pem) {
  OwnedBio bio{BIO_new_mem_buf(cert_pem.data(), static_cast<int>(cert_pem.size()))};
  Owned<X509, X509_free> cert{PEM_read_bio_X509(bio.p, nullptr, nullptr, nullptr)};
  if (cert.p == nullptr) return std::unexpected(std::string("the stored leaf certificate cannot be read"));
  // Now plus 48 hours, in seconds (172,800). A new leaf runs for 9 days, so it is reused for about
  // 7.
  std::time_t renew_at = std::time(nullptr) + std::chrono::seconds(kRenewBefore).count();
  // X509_cmp_time gives 0 when it cannot read the date, so "<= 0" has an unreadable end date
  // replaced like a near one.
  if (X509_cmp_time(X509_get0_notAfter(cert.p), &renew_at) <= 0)
    return std::unexpected(std::string("the stored leaf certificate ends soon"));
  TestCert out;
  out.cert_pem = cert_pem;
  out.key_pem = key_pem;
  // With a null pointer, i2d_X509 allocates the buffer itself, and that buffer must go back
  // through OPENSSL_free.
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.p, &der);
  if (len <= 0) return std::unexpected(std::string("i2d_X509"));
  out.cert_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  // Has to be null again: otherwise the next i2d call would write into the freed buffer instead of
  // allocating a new one.
  der = nullptr;
  len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert.p), &der);
  if (len <= 0) return std::unexpected(std::string("i2d_X509_PUBKEY"));
  out.spki_der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
  OPENSSL_free(der);
  return out;
}

// What one start hands to the next through the folder. The signer is the one whose public key the
// configuration names, even when the answers are signed with another.
struct Credentials {
  std::string ca_pem;
  TestCert leaf;
  Signer signer;
};

// A missing file gives an empty string, and only a file that is there but cannot be read is an
// error. symlink_status does not follow links, so a link to nowhere counts as present and goes to
// read_private_file.
std::expected<std::string, std::string> read_if_present(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::string();
  return qh_core::demo::read_private_file(path);
}

struct KeptPorts {
  std::uint16_t api = 0;               // 0: a free one
  std::vector<std::uint16_t> status;  // in the order of the server lists
};

// The ports of the last start; none on the first start or when the file
// cannot be read (the service then takes new ones and writes them).
std::expected<KeptPorts, std::string> read_kept_ports(const fs::path& dir) {
  auto text = QH_TRY(read_if_present(dir / kPortsFile));
  KeptPorts out;
  // Without exceptions, an empty or broken text gives a value that is not an object, and the next
  // line then returns the defaults.
  const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object()) return out;
  // Anything but a whole number below 65536 becomes 0, which means a free port. The range is
  // checked before narrowing, since 65616 would otherwise turn into port 80.
  const auto port_of = [](const Json& value) -> std::uint16_t {
    return value.is_number_unsigned() && value.get<std::uint64_t>() < 65536 ? value.get<std::uint16_t>() : 0;
  };
  if (const auto api = parsed.find("api"); api != parsed.end()) out.api = port_of(*api);
  if (const auto status = parsed.find("status"); status != parsed.end() && status->is_array()) {
    // A bad entry still takes its place as 0, so the ports after it stay with their own servers.
    for (const auto& port : *status) out.status.push_back(port_of(port));
  }
  return out;
}

// The signing key and the certificates are handled apart. A stored key is kept for good, and an
// unreadable one stops the start instead of being replaced; the certificates are renewed when
// needed.
std::expected<Credentials, std::string> load_or_make_credentials(const fs::path& dir) {
  auto key_pem = QH_TRY(read_if_present(dir / kSigningKeyFile));
  std::optional<Signer> signer;
  if (!key_pem.empty()) {
    auto loaded = Signer::from_private_key_pem(key_pem);
    if (!loaded) return std::unexpected("the stored signing key cannot be read: " + loaded.error());
    signer = std::move(*loaded);
  } else {
    signer = Signer::generate();
    if (auto w = demo_files::write_private_file(dir / kSigningKeyFile, signer->private_key_pem()); !w)
      return std::unexpected(w.error());
  }

  auto ca_pem = read_if_present(dir / kCaFile);
  auto leaf_pem = read_if_present(dir / kLeafFile);
  auto leaf_key = read_if_present(dir / kLeafKeyFile);
  if (!ca_pem) return std::unexpected(ca_pem.error());
  if (!leaf_pem) return std::unexpected(leaf_pem.error());
  if (!leaf_key) return std::unexpected(leaf_key.error());
  // The CA's private key is not stored, so no new leaf can be issued from a stored CA. If one of
  // the three files is missing, or the leaf is refused, all three are made again together.
  if (!ca_pem->empty() && !leaf_pem->empty() && !leaf_key->empty()) {
    if (auto leaf = load_leaf(*leaf_pem, *leaf_key)) return Credentials{*ca_pem, std::move(*leaf), std::move(*signer)};
  }

  // First use, or the certificates end soon: a new CA (valid ten days) and leaf.
  const auto ca = TestCa::create("Quendarholm Demo CA");
  // One server answers for all five host names, so the one leaf has to name them all. It ends a
  // day before its CA.
  const auto leaf = ca.issue({.dns = {std::string(kDemoApiHost), std::string(kDemoAssetHost), std::string(kDemoAccountHost),
                                      std::string(kDemoSessionHost), std::string(kDemoTextureHost)},
                              .ips = {"127.0.0.1"},
                              .not_after = std::chrono::hours(9 * 24)});
  for (const auto& [name, bytes] : {std::pair{kCaFile, ca.cert_pem()}, std::pair{kLeafFile, leaf.cert_pem},
                                    std::pair{kLeafKeyFile, leaf.key_pem}}) {
    QH_TRY_VOID(demo_files::write_private_file(dir / name, bytes));
  }
  return Credentials{ca.cert_pem(), leaf, std::move(*signer)};
}

// "/api/servers?region=ru" gives "/api/servers". Without a "?", find returns npos and the whole
// target is kept.
std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

// The caller must have checked the prefix: the characters are dropped by count, and a path shorter
// than the prefix would throw.
std::string after_prefix(const std::string& path, std::string_view prefix) { return path.substr(prefix.size()); }

// Sends one GET over TLS to 127.0.0.1:port with the given host name and gives
// the answer's status and Location header (the sign-in stand-in's
// authorisation step only redirects).
Reply forward_get(const std::string& host, std::uint16_t port, const std::string& target, const std::string& ca_pem) {
  // A failure on the way to the sign-in service becomes a 502 reply that names the step, so the
  // browser page still gets an answer.
  Owned<SSL_CTX, SSL_CTX_free> ctx{SSL_CTX_new(TLS_client_method())};
  if (ctx.p == nullptr) return Reply::text(502, "no TLS context");
  {
    OwnedBio bio{BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size()))};
    Owned<X509, X509_free> ca{PEM_read_bio_X509(bio.p, nullptr, nullptr, nullptr)};
    // The store takes its own reference, so `ca` may be freed at the end of this block. No default
    // roots are loaded, so only certificates under this root are accepted.
    if (ca.p == nullptr || X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.p), ca.p) != 1)
      return Reply::text(502, "no sign-in root");
  }
  // An OpenSSL client does not check the server's certificate unless told to; without this line
  // the root added above would have no effect.
  SSL_CTX_set_verify(ctx.p, SSL_VERIFY_PEER, nullptr);
  Owned<BIO, BIO_free_all> conn{BIO_new_ssl_connect(ctx.p)};
  if (conn.p == nullptr) return Reply::text(502, "no connection");
  const std::string address = "127.0.0.1:" + std::to_string(port);
  BIO_set_conn_hostname(conn.p, address.c_str());
  SSL* ssl = nullptr;
  // The SSL object belongs to conn and is freed with it.
  BIO_get_ssl(conn.p, &ssl);
  // The connection is dialled by number, so the name has to be given twice: once to send to the
  // server, and once to check against its certificate. Both must come before BIO_do_connect, which
  // performs the handshake.
  SSL_set_tlsext_host_name(ssl, host.c_str());
  SSL_set1_host(ssl, host.c_str());
  if (BIO_do_connect(conn.p) <= 0) return Reply::text(502, "sign-in service unreachable");
  // "Connection: close" makes the server end the stream after its answer. The loop below depends
  // on that, as it reads to the end and ignores any Content-Length.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  if (BIO_write(conn.p, request.data(), static_cast<int>(request.size())) != static_cast<int>(request.size()))
    return Reply::text(502, "sign-in request not sent");
  std::string answer;
  char buffer[4096];
  for (;;) {
    const int n = BIO_read(conn.p, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    // Checked after each append, so an answer can pass 1 MiB by at most one buffer before reading
    // stops.
    if (answer.size() > (1 << 20)) break;
  }
  const auto line_end = answer.find("\r\n");
  if (answer.size() < 12 || line_end == std::string::npos) return Reply::text(502, "no answer from the sign-in service");
  // In "HTTP/1.1 302 Found" the code is the three characters from offset 9, which is why an answer
  // needs at least 12 bytes. Text that is not a number gives 0.
  const int status = std::atoi(answer.substr(9, 3).c_str());
  const auto head_end = answer.find("\r\n\r\n");
  const std::string head = answer.substr(0, head_end);
  // Walks the header lines, starting after the status line. When head_end is npos, `head` is the
  // whole answer and the loop ends at the last line.
  for (std::size_t at = line_end + 2; at < head.size();) {
    const auto next = head.find("\r\n", at);
    const std::string line = head.substr(at, next == std::string::npos ? std::string::npos : next - at);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
      // Header names ignore case. find stopped at the first colon, so the one in "https:" stays in
      // the value.
      if (qh_base::iequals(std::string_view(line).substr(0, colon), "location")) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        return Reply::redirect(status, value);
      }
    }
    if (next == std::string::npos) break;
    at = next + 2;
  }
  // Without a Location header, the status and the body are passed on as they came.
  return Reply::text(status, head_end == std::string::npos ? "" : answer.substr(head_end + 4));
}

}  // namespace

// Holds what the handler threads work with. The handler keeps a raw pointer to this object, so it
// has to stay at one address: only the unique_ptr around it may move.
struct DemoService::Impl {
  // The servers go first: their threads read the answers below.
  ~Impl() {
    // Members are destroyed in reverse order, so without these resets the texts and the mutex
    // declared further down would go before the servers.
    server.reset();
    sign_in_page.reset();
  }

  DemoOptions options;
  std::optional<Credentials> credentials;
  // Set only with sign_with_other_key. The configuration still names the stored key, so the
  // signatures then do not match it.
  std::optional<Signer> answer_signer;  // the key the answers are signed with
  std::unique_ptr<HttpsServer> server;
  std::unique_ptr<MsChain> chain;
  std::unique_ptr<HttpsServer> sign_in_page;
  std::vector<std::unique_ptr<StatusServer>> status_servers;
  SyntheticGame game;
  demo::DemoAddon addon;
  Json launcher_version;
  Json start_command;
  Json addon_list;
  std::map<std::string, Json> server_lists;  // by region
  std::string skin;
  std::string skin_id;  // the texture's name: its SHA-256
  std::string news_picture;
  std::map<std::string, std::string> pictures;  // DemoOptions::news_pictures, by file name

  mutable std::mutex mutex;
  std::map<std::string, std::size_t> counts;  // guarded by mutex
  std::set<std::string> installs;             // guarded by mutex
  std::uint64_t tokens_issued = 0;            // guarded by mutex

  [[nodiscard]] const Signer& signer() const { return answer_signer ? *answer_signer : credentials->signer; }
  // Needs a running server, because the port may have been chosen by the system.
  [[nodiscard]] std::string base() const {
    return "https://" + std::string(kDemoApiHost) + ":" + std::to_string(server->port());
  }
  // Where the demo player's skin is served.
  [[nodiscard]] std::string texture_address() const {
    // Needs skin_id as well as the port, so start() makes the skin before it asks for this
    // address.
    return "https://" + std::string(kDemoTextureHost) + ":" + std::to_string(server->port()) + "/texture/" + skin_id;
  }

  // Counts, holds and slow-downs go by the path without its query: requests for two regions both
  // count under "/api/servers". The count is raised before routing, so refused and held requests
  // are included.
  Reply answer(const Request& r) {
    const std::string path = path_of(r.target);
    std::chrono::milliseconds hold{0};
    {
      // The lock must be gone before route() runs, which takes the same mutex for installs and
      // tokens; a std::mutex locked twice by one thread would hang.
      std::lock_guard lock(mutex);
      ++counts[path];
      if (auto it = options.hold.find(path); it != options.hold.end()) hold = it->second;
    }
    Reply reply = route(r, path);
    // A longer delay that the route has set itself is kept.
    reply.head_delay = std::max(reply.head_delay, hold);
    if (auto it = options.trickle.find(path); it != options.trickle.end() && it->second > 0) {
      // Pieces further apart than a client's progress reports (100 ms, an
      // add-on's 200 ms), so that each piece is reported, the last one too.
      reply.trickle_bytes = std::max<std::size_t>(1, it->second * 3 / 10);
      reply.trickle_interval = std::chrono::milliseconds(300);
    }
    if (auto it = options.pause_halfway.find(path); it != options.pause_halfway.end()) {
      // Rounded down: a body of 1001 bytes stalls after 500.
      reply.stall_after = reply.body.size() / 2;
      reply.stall_for = it->second;
    }
    return reply;
  }

  // Assigning the headers replaces any that Reply::text has set, so just one Content-Type goes
  // out.
  Reply json(const Json& value) const {
    Reply reply = Reply::text(200, value.dump());
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    return reply;
  }

  Reply bytes(std::string body, const char* type) const {
    Reply reply = Reply::text(200, std::move(body));
    reply.headers = {{"Content-Type", type}};
    return reply;
  }

  // The three skin hosts come first, since they share this server's port and must not answer API
  // paths. Other host names are not told apart. A branch whose option is off, or whose file is
  // unknown, falls through to the game at the end.
  Reply route(const Request& r, const std::string& path) {
    const std::string host_name = r.host_name();
    if (host_name == kDemoAccountHost || host_name == kDemoSessionHost || host_name == kDemoTextureHost)
      return skin_service(host_name, path);
    if (path == "/meta/launcher-version") return json(launcher_version);
    if (path == kDemoInstallerPath && options.announce_update && options.installer != DemoOptions::Installer::Missing) {
      Reply reply;
      // 50 * 1,048,576 = 52,428,800 bytes, given as a size so that no such body is kept in memory.
      reply.generated_size = 50u << 20;
      if (options.installer == DemoOptions::Installer::Stalls) {
        reply.stall_after = 0;
      } else {
        // One byte every ten seconds: the download goes on but does not finish in any useful time.
        reply.trickle_bytes = 1;
        reply.trickle_interval = std::chrono::seconds(10);
      }
      return reply;
    }
    if (path == "/meta/start") {
      if (options.refuse_start_command) return Reply::text(403, R"({"error":"forbidden"})");
      return json(start_command);
    }
    if (path == "/api/install" && r.method == "POST") {
      std::lock_guard lock(mutex);
      // The whole body is the key, so isNew is true only the first time exactly the same text
      // arrives.
      const bool is_new = installs.insert(r.body).second;
      return json({{"ok", true}, {"isNew", is_new}});
    }
    if (path == "/api/launch-token" && r.method == "POST") {
      std::lock_guard lock(mutex);
      // The number goes up under the lock, so two requests at once cannot get the same token.
      return json({{"token", "demo-launch-token-" + std::to_string(++tokens_issued)}, {"ttlMs", 60000}});
    }
    if (path == "/api/addons") return json(addon_list);
    if (path == "/api/addons/download/" + addon.file_name) return bytes(addon.jar, "application/java-archive");
    if (path == "/api/servers") {
      const auto query = r.target.find("?region=");
      // "?region=" has 8 characters, and everything after it is taken as the region: "?region=ru"
      // gives "ru". It must therefore be the only parameter, and it is not percent-decoded.
      const std::string region = query == std::string::npos ? "" : r.target.substr(query + 8);
      if (auto it = server_lists.find(region); it != server_lists.end()) return json(it->second);
      // An unknown region gets an empty list and not an error, signed like the others so that it
      // passes the same check.
      return json(signer().sign_server_list({{"region", region}, {"servers", Json::array()}}));
    }
    if (path == "/api/news") {
      // A folder of pictures takes the place of the whole ordinary feed.
      if (!options.news_pictures.empty()) return json(picture_news());
      return json(demo::news(base(), options.more_news, std::string(kDemoHugePicturePath)));
    }
    if (path.starts_with(kPicturesPrefix)) {
      auto it = pictures.find(std::string(after_prefix(path, kPicturesPrefix)));
      if (it != pictures.end()) return bytes(it->second, picture_type(it->first));
    }
    if (path == "/api/changelogs") return json(demo::changelog_list());
    if (path.starts_with("/api/changelog/")) {
      const Json log = demo::changelog(demo::percent_decoded(after_prefix(path, "/api/changelog/")));
      if (log.is_null()) return Reply::text(404, R"({"error":"not found"})");
      return json(log);
    }
    if (path == "/media/news-banner.png") return bytes(news_picture, "image/png");
    // These two pictures are made anew for each request, and their addresses exist only along with
    // the posts that name them.
    if (options.more_news && path == "/media/news-gallery.png") return bytes(demo::gallery_picture_png(), "image/png");
    if (options.more_news && path == kDemoHugePicturePath) return bytes(demo::huge_picture_png(), "image/png");
    if (path.starts_with("/mirror/")) {
      // "/mirror/<publisher host>/<path>": the same files as the publisher's.
      const auto slash = path.find('/', 8);
      if (slash == std::string::npos) return Reply::text(404, "not found");
      Request inner = r;
      // For "/mirror/host/a/b.jar" the slash after the host is at 12, which leaves "/a/b.jar" as
      // the target. The host is dropped without being compared with anything. The request is
      // copied because `r` is const.
      inner.target = path.substr(slash);
      return game.serve(inner);
    }
    return game.serve(r);
  }

  static constexpr std::string_view kPicturesPrefix = "/media/pictures/";

  // Goes by the end of the name alone, in lower case; any other ending counts as PNG.
  static const char* picture_type(const std::string& name) {
    if (name.ends_with(".svg")) return "image/svg+xml";
    if (name.ends_with(".gif")) return "image/gif";
    if (name.ends_with(".jpg") || name.ends_with(".jpeg")) return "image/jpeg";
    if (name.ends_with(".webp")) return "image/webp";
    return "image/png";
  }

  // One post a picture of DemoOptions::news_pictures, newest first.
  Json picture_news() const {
    Json posts = Json::array();
    // The map is ordered by file name and each post is dated a minute (60,000 ms) before the one
    // above it, so the first name becomes the newest post.
    std::int64_t timestamp = 1765900000000;
    for (const auto& [name, body] : pictures) {
      posts.push_back({{"id", "picture-" + name},
                       {"content", "## " + name},
                       {"author", "Летописец"},
                       {"timestamp", timestamp},
                       {"attachments", Json::array({{{"url", base() + std::string(kPicturesPrefix) + name},
                                                     {"filename", name},
                                                     {"size", 0},
                                                     {"contentType", picture_type(name)}}})}});
      timestamp -= 60000;
    }
    return {{"news", posts}};
  }

  // The profile, session and texture services, for the demo player only.
  Reply skin_service(const std::string& host, const std::string& path) const {
    // A client goes through three steps: the name gives the id, the id gives the profile, and the
    // profile gives the texture's address. Each path is tied to its host, so the same path on
    // another of these hosts is a 404.
    if (host == kDemoAccountHost && path == "/users/profiles/minecraft/" + std::string(kDemoPlayer))
      return json({{"id", std::string(kDemoProfileId)}, {"name", std::string(kDemoPlayer)}});
    if (host == kDemoSessionHost && path == "/session/minecraft/profile/" + std::string(kDemoProfileId)) {
      // The texture data is a JSON text of its own, carried in Base64 as the value of a property,
      // so it is dumped and encoded before it goes into the outer answer.
      const Json textures = {{"profileId", std::string(kDemoProfileId)},
                             {"profileName", std::string(kDemoPlayer)},
                             {"textures", {{"SKIN", {{"url", texture_address()}}}}}};
      return json({{"id", std::string(kDemoProfileId)},
                   {"name", std::string(kDemoPlayer)},
                   {"properties", Json::array({{{"name", "textures"}, {"value", demo::base64(textures.dump())}}})}});
    }
    if (host == kDemoTextureHost && path == "/texture/" + skin_id) return bytes(skin, "image/png");
    return Reply::text(404, "not found");
  }

  // Reads the ports of the running servers, so it works only once the main server, the sign-in
  // chain and at least one status server exist. It names the stored signing key even when the
  // answers use another.
  Json config() const {
    const auto chain_config = chain->config();
    std::vector<std::string> resolve = server->resolve({std::string(kDemoApiHost), std::string(kDemoAssetHost),
                                                        std::string(kDemoAccountHost), std::string(kDemoSessionHost),
                                                        std::string(kDemoTextureHost)});
    for (const auto& entry : chain->resolve()) resolve.push_back(entry);
    // Only the authorisation page can be moved to plain HTTP; the token and profile steps still go
    // to the chain's own addresses.
    const std::string authorize = options.plain_http_sign_in && sign_in_page
                                      ? "http://127.0.0.1:" + std::to_string(sign_in_page->port())
                                      : chain_config.authorize_address;
    return {
        {"apiBaseUrl", base()},
        {"extraRootCertificates", Json::array({(options.dir / kCaFile).string(), (options.dir / kChainCaFile).string()})},
        {"certPin", credentials->leaf.cert_pin()},
        {"spkiPins", Json::array({credentials->leaf.spki_pin(), "", ""})},
        {"signingPublicKey", credentials->signer.public_key_text()},
        {"trustedDomains", kTrustedDomains},
        {"apiHost", std::string(kDemoApiHost)},
        {"resolve", resolve},
        {"publisherHosts", Json::array({"piston-data.mojang.test", "libraries.minecraft.test",
                                        std::string(kDemoAssetHost) + ":" + std::to_string(server->port())})},
        {"microsoftSignIn",
         {{"authorizeAddress", authorize},
          {"tokenAddress", chain_config.token_address},
          {"xboxLiveAddress", chain_config.xbox_live_address},
          {"xstsAddress", chain_config.xsts_address},
          {"minecraftAddress", chain_config.minecraft_address},
          {"clientId", chain_config.client_id},
          {"siteName", chain_config.site_name},
          {"xboxLiveRelyingParty", chain_config.xbox_live_relying_party},
          {"minecraftRelyingParty", chain_config.minecraft_relying_party}}},
        {"skinHosts",
         {{"accountApi", std::string(kDemoAccountHost) + ":" + std::to_string(server->port())},
          {"sessionServer", std::string(kDemoSessionHost) + ":" + std::to_string(server->port())},
          {"textureHosts", Json::array({std::string(kDemoTextureHost), std::string(kDemoTextureHost)})}}},
        {"defaultServer", status_servers.front()->address()},
    };
  }
};

DemoService::DemoService(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// Defined here because the unique_ptr needs the complete Impl to destroy it.
DemoService::~DemoService() = default;

std::expected<std::unique_ptr<DemoService>, std::string> DemoService::start(DemoOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // The configuration names files in this folder, and the launcher takes only
  // absolute paths there.
  if (!impl->options.dir.empty()) {
    std::error_code ec;
    fs::path absolute = fs::absolute(impl->options.dir, ec).lexically_normal();
    if (ec) return std::unexpected("'" + impl->options.dir.string() + "': " + ec.message());
    // A closing slash leaves an empty file name. ensure_private_dir would then take the folder
    // itself for its parent and create it with ordinary rights, which its own mode check refuses.
    if (!absolute.has_filename()) absolute = absolute.parent_path();  // "dir/"
    impl->options.dir = std::move(absolute);
  }
  const fs::path& dir = impl->options.dir;
  // An empty path was left as it is above, so that this call can refuse it with a clear message.
  QH_TRY_VOID(demo_files::ensure_private_dir(dir));
  auto credentials = QH_TRY(load_or_make_credentials(dir));
  impl->credentials = std::move(credentials);
  if (impl->options.sign_with_other_key) impl->answer_signer = Signer::generate();

  auto kept = QH_TRY(read_kept_ports(dir));
  try {
    // The ports of the last start: the published files' addresses and the
    // game servers' addresses (which the launcher caches) stay the same.
    const auto port_taken = [&](std::uint16_t port, const std::exception& e) {
      return "the demo service cannot listen on 127.0.0.1:" + std::to_string(port) + ", a port it keeps in '" +
             (dir / kPortsFile).string() + "' (" + e.what() +
             "): end the program that holds it, or delete that file to take new ports";
    };
    try {
      impl->server = std::make_unique<HttpsServer>(
          ServerOptions{.cert = impl->credentials->leaf, .threads = 4, .port = kept.api});
    } catch (const std::exception& e) {
      // Port 0 means none was kept, so the error goes on to the outer catch. A kept port that is
      // taken stops the start: moving to another one would break the addresses that must stay the
      // same.
      if (kept.api == 0) throw;
      return std::unexpected(port_taken(kept.api, e));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      // A list shorter than the number of servers gives 0, a free port, for the rest.
      const std::uint16_t port = i < kept.status.size() ? kept.status[i] : 0;
      try {
        impl->status_servers.push_back(std::make_unique<StatusServer>(
            StatusScript{.pieces = {{status_answer(demo::server_status_json(static_cast<int>(i)))}}}, port));
      } catch (const std::exception& e) {
        if (port == 0) throw;
        return std::unexpected(port_taken(port, e));
      }
    }
    // Written with the ports really in use, so a port the system chose on the first start is asked
    // for again on the next.
    Json ports = {{"api", impl->server->port()}, {"status", Json::array()}};
    for (const auto& status : impl->status_servers) ports["status"].push_back(status->port());
    if (auto w = demo_files::write_private_file(dir / kPortsFile, ports.dump() + "\n"); !w)
      return std::unexpected(w.error());
    // The skin's hash is part of its address, which the sign-in script below needs.
    impl->skin = demo::skin_png();
    impl->skin_id = sha256_hex(impl->skin);
    impl->chain = std::make_unique<MsChain>();
    ChainScript script;
    script.player_name = std::string(kDemoPlayer);
    script.profile_id = std::string(kDemoProfileId);
    // The signed-in player's skin is the one this service serves.
    script.skin_url = impl->texture_address();
    impl->chain->set_script(std::move(script));
    if (auto w = demo_files::write_private_file(dir / kChainCaFile, impl->chain->ca_pem()); !w)
      return std::unexpected(w.error());
    if (impl->options.plain_http_sign_in) {
      impl->sign_in_page = std::make_unique<HttpsServer>(ServerOptions{.plain_http = true});
      const auto authorize = impl->chain->config().authorize_address;  // "https://host:port"
      const std::string host = authorize.substr(8, authorize.rfind(':') - 8);
      // The host, port and root are captured by value, because the handler runs on server threads
      // long after this block has ended.
      impl->sign_in_page->set_handler([host, port = impl->chain->port(), ca = impl->chain->ca_pem()](const Request& r) {
        return demo::sign_in_page(r, kDemoPlayer,
                                  [&](const std::string& target) { return forward_get(host, port, target, ca); });
      });
    }

    GameShape shape;
    shape.version = "1.21.1-fabric-0.16.9";
    shape.client_entries = demo::fake_game_entries();
    shape.extra_libraries = {"net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar"};
    shape.java_program = demo::java_program();
    // Made only now because it needs base(), which has no port until the server runs, and the key
    // the answers are signed with.
    impl->game = SyntheticGame::make(shape, impl->signer(), impl->base());
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the demo service cannot start: ") + e.what());
  }

  const Signer& signer = impl->signer();
  Json version = demo::launcher_version();
  if (impl->options.announce_update) {
    // Changed before signing, so that the signature covers the newer version and its download
    // address.
    version["version"] = std::string(kDemoNewerVersion);
    version["downloadUrlLinux"] = impl->base() + std::string(kDemoInstallerPath);
  }
  impl->launcher_version = signer.sign_launcher_version(std::move(version));
  impl->start_command = signer.sign_start_command(
      {{"linux", demo::start_template(impl->options.game_duration)}, {"windows", ""}});
  impl->addon = demo::addon();
  impl->addon_list = signer.sign_addon_list(impl->addon.list);
  std::vector<std::string> addresses;
  for (const auto& s : impl->status_servers) addresses.push_back(s->address());
  impl->server_lists["ru"] = signer.sign_server_list(demo::server_list("ru", addresses));
  // This region gets the second server only, so the two regions give different lists.
  impl->server_lists["other"] = signer.sign_server_list(demo::server_list("other", {addresses.back()}));
  impl->news_picture = demo::news_picture_png();
  if (!impl->options.news_pictures.empty()) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(impl->options.news_pictures, ec)) {
      if (!entry.is_regular_file()) continue;
      std::string body;
      // read_file returns an error number, or 0 on success. One unreadable picture stops the whole
      // start.
      if (int err = qh_base::read_file(entry.path().c_str(), body))
        return std::unexpected(entry.path().string() + ": " + std::strerror(err));
      impl->pictures[entry.path().filename().string()] = std::move(body);
    }
    // A folder that cannot be opened gives a loop with no turns, so its error shows only here.
    if (ec) return std::unexpected(impl->options.news_pictures.string() + ": " + ec.message());
  }

  // Set once the answers above are complete, as requests may come in on other threads from this
  // point. The raw pointer stays good after the move below, which moves the unique_ptr and not the
  // Impl.
  impl->server->set_handler([raw = impl.get()](const Request& r) { return raw->answer(r); });
  // Comes last, so that the addresses, pins and ports it names belong to servers that already
  // answer.
  if (auto w = demo_files::write_private_file(dir / kDemoConfigFile, impl->config().dump(2) + "\n"); !w)
    return std::unexpected(w.error());
  return std::unique_ptr<DemoService>(new DemoService(std::move(impl)));
}

fs::path DemoService::config_path() const { return m_impl->options.dir / kDemoConfigFile; }

std::string DemoService::api_base_url() const { return m_impl->base(); }

const SyntheticGame& DemoService::game() const { return m_impl->game; }

std::vector<std::string> DemoService::server_addresses() const {
  std::vector<std::string> out;
  for (const auto& s : m_impl->status_servers) out.push_back(s->address());
  return out;
}

// The reference is good only as long as the service lives.
const std::string& DemoService::skin_png() const { return m_impl->skin; }

const std::string& DemoService::addon_jar() const { return m_impl->addon.jar; }

// Returns a copy, since the handler threads go on counting once the lock is released.
std::map<std::string, std::size_t> DemoService::request_counts() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->counts;
}

// The path is compared without a query. find is used so that asking for an unseen path gives 0
// without adding an entry, as operator[] would.
std::size_t DemoService::requests_to(std::string_view path) const {
  std::lock_guard lock(m_impl->mutex);
  const auto it = m_impl->counts.find(std::string(path));
  return it == m_impl->counts.end() ? 0 : it->second;
}

// Only the counts start again; known installs and the token number carry on.
void DemoService::clear_counts() {
  std::lock_guard lock(m_impl->mutex);
  m_impl->counts.clear();
}

std::vector<std::string> DemoService::sign_in_refusals() const { return m_impl->chain->refusals(); }

std::vector<Request> DemoService::sign_in_requests(ChainStep step) const { return m_impl->chain->requests(step); }

}  // namespace qh_testkit

// The demo community service: everything a launcher talks to, on 127.0.0.1,
// so the whole flow can be shown and tested on one machine without the
// internet.
//
//   auto service = qh_testkit::DemoService::start({.dir = build / "demo-service"});
//   if (!service) { std::cerr << service.error() << "\n"; return 1; }
//   (*service)->config_path();            // the demo configuration for QH_DEMO_CONFIG
//   (*service)->requests_to("/meta/manifest");
//
// The folder (made absolute) is private (0700, files 0600, created without
// following links). Its first use makes a demo CA with a leaf certificate for
// the service's host names and an Ed448 signing key; later uses take them
// again (a CA about to expire is replaced). The ports of the API server and of
// the two status stand-ins are kept there too, so that the addresses a
// launcher caches stay right; a kept port that another program holds is an
// error naming it. Every start writes the configuration anew (the sign-in
// stand-ins take new ports).
//
// Served over TLS (the launcher API host, the asset host and the skin
// services all name the one server): the launcher version (2.0.0, signed), install
// registration, the signed game (manifest, client, libraries, assets, Java
// archive, overrides; the client is the stand-in game, the Java runs the
// system's JVM), the signed start command, launch tokens, a signed add-on list
// with one add-on and its jar, both regions' signed server lists naming two
// status stand-ins, news and changelogs in Russian with a picture, the demo
// player's skin, and the mirror paths. The Microsoft sign-in stand-in runs
// beside it; the configuration's authorisation address is the demo's own
// sign-in page on plain http, one button that hands the request to the
// stand-in, which sends the browser back to the launcher.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "qh_testkit/game.hpp"
#include "qh_testkit/https_server.hpp"
#include "qh_testkit/ms_chain.hpp"

namespace qh_testkit {

struct DemoOptions {
  // The service's private folder (made when missing; a relative one is taken
  // from the current folder).
  std::filesystem::path dir = {};
  // Answers held back before their head, by URL path ("/meta/launcher-version").
  std::map<std::string, std::chrono::milliseconds> hold = {};
  // How long the stand-in game runs before it ends normally.
  std::chrono::milliseconds game_duration{4000};
  // The authorisation address is the demo's sign-in page on plain http on
  // 127.0.0.1 (a browser reaches it without a certificate warning): one
  // button, whose press hands the request to the Microsoft sign-in stand-in.
  bool plain_http_sign_in = true;
  // Signs every answer with a fresh key that the configuration does not name.
  bool sign_with_other_key = false;
  // Answers sent slowly, by URL path: about this many body bytes a second (a
  // piece every 300 ms), so that a download shows its progress and speed.
  std::map<std::string, std::size_t> trickle = {};
  // Answers that stop halfway through their body for this long, by URL path,
  // so that a download's progress stands still at half for a while.
  std::map<std::string, std::chrono::milliseconds> pause_halfway = {};
  // The start command is refused (403 Forbidden), so that a launch fails
  // once the game's files are in place.
  bool refuse_start_command = false;
  // The launcher version record announces a newer version (kDemoNewerVersion)
  // whose Linux installer (kDemoInstallerPath) fails to come, as `installer`
  // says, so that a launcher started as an AppImage fails its self-update at start.
  bool announce_update = false;
  enum class Installer : std::uint8_t {
    Missing,  // 404 Not Found
    Stalls,   // a head announcing 50 MB, then not a byte
    Drips,    // a head announcing 50 MB, then a byte every 10 s
  };
  Installer installer = Installer::Missing;
  // Two posts more, newer than the others: one with two pictures and a
  // spoiler, and one whose picture declares 50,000 x 50,000 pixels in its
  // header (kDemoHugePicturePath) and holds almost nothing.
  bool more_news = false;
  // A folder of pictures that the news serves in place of its own posts: one
  // post a picture, in the order of the file names, each picture its post's
  // only attachment (at "/media/pictures/<file name>"). For watching the
  // window with pictures of one's own choice; empty: the demo's own news.
  std::filesystem::path news_pictures = {};
};

// The names the service answers for (all resolved to 127.0.0.1 by the configuration).
inline constexpr std::string_view kDemoApiHost = "api.quendarholm.test";
inline constexpr std::string_view kDemoAssetHost = "resources.download.minecraft.test";
// The publisher's profile, session and texture services of the skin lookup.
inline constexpr std::string_view kDemoAccountHost = "api.mojang.test";
inline constexpr std::string_view kDemoSessionHost = "sessionserver.mojang.test";
inline constexpr std::string_view kDemoTextureHost = "textures.minecraft.test";
// The player the walkthrough launches as, whose skin the service holds.
inline constexpr std::string_view kDemoPlayer = "DemoPlayer";
inline constexpr std::string_view kDemoProfileId = "5d1e0c3a9b7f4e2a8c6d4b2a0f1e3d5c";
// The picture of DemoOptions::more_news whose header declares 50,000 x 50,000.
inline constexpr std::string_view kDemoHugePicturePath = "/media/huge.png";
// The version that DemoOptions::announce_update announces, and where its Linux
// installer is.
inline constexpr std::string_view kDemoNewerVersion = "2.0.1";
inline constexpr std::string_view kDemoInstallerPath = "/download/Quendarholm-Launcher-2.0.1.AppImage";
// The add-on's download, by URL path (for DemoOptions::trickle and pause_halfway).
inline constexpr std::string_view kDemoAddonDownloadPath = "/api/addons/download/demo-minimap-1.0.jar";
// The configuration file's name in the service folder.
inline constexpr std::string_view kDemoConfigFile = "demo-config.json";

class DemoService {
 public:
  [[nodiscard]] static std::expected<std::unique_ptr<DemoService>, std::string> start(DemoOptions options);
  ~DemoService();
  DemoService(const DemoService&) = delete;
  DemoService& operator=(const DemoService&) = delete;

  [[nodiscard]] std::filesystem::path config_path() const;
  // "https://api.quendarholm.test:<port>"
  [[nodiscard]] std::string api_base_url() const;
  // The game as published (what a synchronised home must hold).
  [[nodiscard]] const SyntheticGame& game() const;
  // The "host:port" of the two status stand-ins, in the order of the lists.
  [[nodiscard]] std::vector<std::string> server_addresses() const;
  // The demo player's skin file as served.
  [[nodiscard]] const std::string& skin_png() const;
  // The add-on's jar as served.
  [[nodiscard]] const std::string& addon_jar() const;

  // Requests received per URL path (the query left out), since the start or
  // the last clear_counts.
  [[nodiscard]] std::map<std::string, std::size_t> request_counts() const;
  [[nodiscard]] std::size_t requests_to(std::string_view path) const;
  void clear_counts();

  // The Microsoft sign-in stand-in's refusals (empty when every request was right).
  [[nodiscard]] std::vector<std::string> sign_in_refusals() const;
  // What one step of the Microsoft sign-in stand-in received (the token
  // endpoint's requests tell a code exchange from a refresh by their body).
  [[nodiscard]] std::vector<Request> sign_in_requests(ChainStep step) const;

 private:
  struct Impl;
  explicit DemoService(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

// The private folder's checks and writes, shared with the programs of this kit.
namespace demo_files {
// Makes the folder (0700) when missing; refuses one that is a link, not the
// user's, or open to others.
[[nodiscard]] std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);
// Writes a new file (0600, O_EXCL|O_NOFOLLOW) beside the target, then renames it over.
[[nodiscard]] std::expected<void, std::string> write_private_file(const std::filesystem::path& path,
                                                                  std::string_view bytes);
}  // namespace demo_files

}  // namespace qh_testkit

// A synthetic game as the community publishes it: every file's bytes, the signed
// manifest, the library list, the client description and the signed asset index,
// all in memory, answered by serve() for the HTTPS stand-in.
//
//   qh_testkit::GameShape shape;            // small by default
//   shape.assets = 3000; shape.asset_size = 64 * 1024;
//   auto game = qh_testkit::SyntheticGame::make(shape, signer, "https://127.0.0.1:" + port);
//   server.set_handler([&](const qh_testkit::Request& r) { return game.serve(r); });
//   game.published("libraries/org/q/lib0.jar");   // the bytes a synced home must hold
//
// Every URL in the answers starts with the given base (the asset objects too, when
// the launcher's asset host is set to base_host()). Contents are distinct and
// deterministic for a shape.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qh_testkit/https_server.hpp"
#include "qh_testkit/signer.hpp"
#include "qh_testkit/test_certs.hpp"

namespace qh_testkit {

struct ZipItem {
  std::string name;
  std::string data;
  std::uint32_t unix_mode = 0;  // full st_mode (0100644, 0120777 for a link); 0: none recorded
};

struct GameShape {
  int libraries = 3;             // plain libraries for this system
  std::size_t library_size = 2048;
  bool other_system_library = true;  // plus one library for another system
  int native_archives = 1;        // each with two shared libraries and a manifest
  std::size_t native_size = 1024;
  int assets = 6;                 // asset names; two share one hash, one has no size
  std::size_t asset_size = 256;
  int mods = 2;                   // files per override section
  std::size_t mod_size = 512;
  bool java = true;               // a fake JDK archive
  std::string os = "linux";
  std::string version = "1.21.1-q1";
  std::int64_t timestamp = 1700000000;
  std::uint32_t seed = 1;
  // The client archive's entries besides version.json; empty: one synthetic class.
  std::vector<ZipItem> client_entries = {};
  // More libraries for this system, by file name ("net/fabricmc/.../x.jar").
  std::vector<std::string> extra_libraries = {};
  // The Java archive's bin/java; empty: a script that prints a version.
  std::string java_program = {};
};

struct SyntheticGame {
  // Bytes served under each URL path ("/files/…", "/public/…", "/override/…",
  // "/ab/<hash>").
  std::map<std::string, std::string> by_path;
  // Where each file must end up: "client/client.jar", "libraries/…", "natives/…",
  // "assets/objects/…" (home) and "game/mods/qh_…", "game/config/…" (game folder).
  std::map<std::string, std::string> expected;
  nlohmann::ordered_json manifest;   // signed
  nlohmann::ordered_json libraries;  // {"libraries": [...]}
  nlohmann::ordered_json client;     // {"client": {...}}
  nlohmann::ordered_json assets;     // signed index
  std::string base;                  // "https://host:port"
  std::string java_archive;          // the Java archive's name

  [[nodiscard]] static SyntheticGame make(const GameShape& shape, const Signer& signer, std::string base,
                                          std::string java_archive = "jdk-21_linux-x64_bin.zip");

  // "host:port" of the base, for the launcher's asset host.
  [[nodiscard]] std::string base_host() const;
  // The answer to one request: "/meta/manifest", "/meta/client", "/meta/libraries",
  // "/meta/assets" and every file path; 404 otherwise.
  [[nodiscard]] Reply serve(const Request& request) const;
  // Total bytes of the files a first synchronisation downloads one by one.
  [[nodiscard]] std::uint64_t content_bytes() const;
  // Every file URL path with the relative place it is written to, for command-line
  // tools fetching the same files.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> download_list() const;
};

// Lowercase hexadecimal SHA-1 of bytes (sha256_hex is test_certs.hpp's).
[[nodiscard]] std::string sha1_hex(std::string_view bytes);

// A ZIP archive's bytes (entries stored uncompressed, in the given order).
[[nodiscard]] std::string make_zip(const std::vector<ZipItem>& items);

}  // namespace qh_testkit

// What one clean synchronisation must leave: exactly the published files, the
// launcher's state files and the player's own files, and the player's mods in the
// mods backup after a version change.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "qh_sync/zipx.hpp"
#include "qh_testkit/game.hpp"
#include "sync_stand.hpp"

namespace qh_sync::test {

// Every file below `home` and `game_dir` is published by `game` with its bytes, is one
// of the launcher's state files, or is one of the player's `own` files with its bytes
// (named as the game's expected files are: "libraries/…" in the home, "game/…" in the
// game folder); and every published and every own file is there.
inline void expect_exact_tree(const qh_testkit::SyntheticGame& game, const std::filesystem::path& home,
                              const std::filesystem::path& game_dir,
                              const std::map<std::string, std::string>& own = {}) {
  namespace fs = std::filesystem;
  static const std::set<std::string> kState = {
      ".hash_cache.json", ".integrity_last_check", ".game_version", ".manifest_timestamp", ".start_command",
      "natives/.natives-manifest", "java/.launcher-installed", "java/lib/jspawnhelper",
      "client/.version_json_source", "mods_backup.zip"};
  std::set<std::string> seen;
  for (const auto& [root, label] : {std::pair{home, std::string()}, std::pair{game_dir, std::string("game/")}}) {
    if (!fs::exists(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory() && !entry.is_symlink()) continue;
      const std::string name = label + fs::relative(entry.path(), root).generic_string();
      seen.insert(name);
      if (const auto it = game.expected.find(name); it != game.expected.end()) {
        EXPECT_TRUE(read_file(entry.path()) == it->second) << name << " differs from what is published";
        continue;
      }
      if (const auto it = own.find(name); it != own.end()) {
        EXPECT_TRUE(read_file(entry.path()) == it->second) << name << " is not the player's file as it was";
        continue;
      }
      const bool index = name.starts_with("assets/indexes/") && name.ends_with(".json");
      EXPECT_TRUE(kState.contains(name) || index) << name << " is neither published nor a state file";
    }
  }
  for (const auto& [name, bytes] : game.expected) EXPECT_TRUE(seen.contains(name)) << name << " is missing";
  for (const auto& [name, bytes] : own) EXPECT_TRUE(seen.contains(name)) << name << " is missing";
}

// The archive holds each of `files` (names inside the mods folder) with its bytes.
inline void expect_backup_holds(const std::filesystem::path& archive, const std::map<std::string, std::string>& files) {
  auto zip = qh_sync::zipx::open_zip(archive);
  ASSERT_TRUE(zip) << "no readable backup: " << zip.error().to_string();
  for (const auto& [name, bytes] : files) {
    const auto index = zip->find(name);
    if (!index) {
      ADD_FAILURE() << name << " is not in the backup";
      continue;
    }
    const auto content = zip->read(*index, bytes.size());
    ASSERT_TRUE(content) << name << ": " << content.error().to_string();
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(content->data()), content->size()) == bytes)
        << name << " is not in the backup as it was";
  }
}

}  // namespace qh_sync::test

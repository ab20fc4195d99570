// The signed-in player's Minecraft profile as the Minecraft services give it:
// profile id, player name, skins and capes. Carried by the account event.
//
//   qh_core::MinecraftProfile p{.id = "0f3c...", .name = "Anna"};
//   p.skins.push_back({.id = "s1", .state = "ACTIVE", .url = "https://...", .variant = "SLIM"});
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qh_core {

struct ProfileSkin {
  std::string id{};
  std::string state{};  // "ACTIVE" for the skin in use
  std::string url{};
  std::optional<std::string> variant{};

  friend bool operator==(const ProfileSkin&, const ProfileSkin&) = default;
};

struct ProfileCape {
  std::string id{};
  std::string state{};
  std::string url{};
  std::optional<std::string> alias{};

  friend bool operator==(const ProfileCape&, const ProfileCape&) = default;
};

struct MinecraftProfile {
  std::string id{};
  std::string name{};
  std::vector<ProfileSkin> skins{};
  std::vector<ProfileCape> capes{};

  friend bool operator==(const MinecraftProfile&, const MinecraftProfile&) = default;
};

}  // namespace qh_core

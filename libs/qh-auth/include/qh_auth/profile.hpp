// The signed-in player's Minecraft profile as the Minecraft services give it:
// profile id, player name, skins and capes; and its reader, which never fails.
//
//   auto p = qh_auth::service::parse_profile(Json::parse(R"({"id":"0f3c","name":"Anna","skins":[1]})"));
//   // p.id == "0f3c", p.name == "Anna", one skin with empty texts, no capes
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qh_auth {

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

}  // namespace qh_auth

namespace qh_auth::service {

// Texts from JSON strings (empty otherwise), optional texts only from JSON
// strings, lists only from arrays (one entry per element, an element that is
// not an object gives empty texts). Any JSON value gives a profile.
[[nodiscard]] MinecraftProfile parse_profile(const nlohmann::ordered_json& value);

}  // namespace qh_auth::service

// The signed-in player's Minecraft profile: the sign-in's record (qh-auth,
// read by qh_auth::service::parse_profile) under the core's name. Carried by
// the account event.
//
//   qh_core::MinecraftProfile p{.id = "0f3c...", .name = "Anna"};
//   p.skins.push_back({.id = "s1", .state = "ACTIVE", .url = "https://...", .variant = "SLIM"});
#pragma once

#include <qh_auth/profile.hpp>

namespace qh_core {

using MinecraftProfile = qh_auth::MinecraftProfile;
using ProfileSkin = qh_auth::ProfileSkin;
using ProfileCape = qh_auth::ProfileCape;

}  // namespace qh_core

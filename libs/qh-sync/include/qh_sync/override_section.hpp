// The override sections of the game folder, one byte each.
#pragma once

#include <cstdint>

namespace qh_sync {

enum class OverrideSection : std::uint8_t { Mods = 0, Resourcepacks = 1, Config = 2, Other = 3 };

}  // namespace qh_sync

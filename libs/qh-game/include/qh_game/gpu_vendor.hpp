// The graphics vendor that decides the rendering workaround of the game.
#pragma once

#include <cstdint>
#include <string_view>

namespace qh_game {

enum class GpuVendor : std::uint8_t { Intel = 0, Nvidia = 1, Amd = 2, Undetected = 3 };

}  // namespace qh_game

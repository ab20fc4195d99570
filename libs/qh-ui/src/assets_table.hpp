// The generated table behind qh_ui::assets::Assets (built from the asset files
// by scripts/assets/embed.cmake).
#pragma once

#include "qh_ui/assets.hpp"

#include <span>

namespace qh_ui::assets::detail {

// The records sorted ascending by path in bytewise order.
[[nodiscard]] std::span<const AssetFile> table() noexcept;

}  // namespace qh_ui::assets::detail

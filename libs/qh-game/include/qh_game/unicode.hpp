// The Unicode helpers under their earlier name, for the interface code that
// still calls them so; they live in qh_base/unicode.hpp.
#pragma once

#include <qh_base/unicode.hpp>

namespace qh_game {
namespace unicode = qh_base::unicode;
}  // namespace qh_game

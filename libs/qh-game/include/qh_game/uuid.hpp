// The name-based player UUID of the game's offline and Microsoft identities.
//
//   player_uuid("OfflinePlayer:", "abc")   -> "3d5cec06-bd15-31fa-982f-5dac8c06f1c7"
//   player_uuid("MicrosoftPlayer:", "abc") -> "11320925-7caa-3ccc-b343-0c6987a668b7"
#pragma once

#include <string>
#include <string_view>

namespace qh_game::uuid {

// MD5 of prefix followed by name (no namespace UUID), version 3 and the
// RFC 4122 variant set, as 36 lower-case characters.
[[nodiscard]] std::string player_uuid(std::string_view prefix, std::string_view name);

}  // namespace qh_game::uuid

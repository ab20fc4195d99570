// A path as valid UTF-8 text, and the byte-order-mark rule of the state-file
// readers. (UTF-8 itself is qh_base/utf8.hpp.)
//
//   path_to_text(dir / "x.json")        -> the path's bytes as UTF-8, bad bytes replaced
//   strip_utf8_bom("\xEF\xBB\xBF{}")    -> "{}"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qh_paths::node {

// A path as text: its bytes decoded with qh_base::utf8_lossy.
[[nodiscard]] std::string path_to_text(const std::filesystem::path& path);

// The text without a leading UTF-8 byte-order mark (EF BB BF); unchanged otherwise.
[[nodiscard]] std::string_view strip_utf8_bom(std::string_view text) noexcept;

}  // namespace qh_paths::node

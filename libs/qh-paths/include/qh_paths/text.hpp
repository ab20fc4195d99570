// Byte text to valid UTF-8, and the byte-order-mark rule of the state-file readers.
//
//   utf8_lossy("a\xFF" "b")            -> "a\uFFFDb"
//   path_to_text(dir / "x.json")        -> the path's bytes as UTF-8, bad bytes replaced
//   strip_utf8_bom("\xEF\xBB\xBF{}")    -> "{}"
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qh_paths::node {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with U+FFFD
// (the replacement used by WHATWG decoders and Rust's from_utf8_lossy).
[[nodiscard]] std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// A path as text: its bytes decoded with utf8_lossy.
[[nodiscard]] std::string path_to_text(const std::filesystem::path& path);

// The text without a leading UTF-8 byte-order mark (EF BB BF); unchanged otherwise.
[[nodiscard]] std::string_view strip_utf8_bom(std::string_view text) noexcept;

}  // namespace qh_paths::node

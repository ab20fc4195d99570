// Path rules of the 1.x launcher's runtime: absolute paths, the last component
// of a name, and array-index object keys.
//
//   resolve("a/../b", "/x")           -> "/x/b"       (POSIX rules, no file access)
//   resolve_from_cwd("cache.json")    -> "<cwd>/cache.json", "/" when cwd is unreadable
//   basename("C:\\dir\\file.txt\\")   -> "file.txt"   ("/" and "\" both separate)
//   js_array_index("42")              -> 42;  js_array_index("01") -> nothing
//   win::resolve("d:x", "D:\\work")   -> "d:\\work\\x" (Windows rules, pure text)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh_paths::node {

// The absolute, normalised form of path against base (POSIX rules): an absolute
// path stands alone, else it is appended to base; empty segments and "." are
// dropped, ".." removes the previous segment and never climbs above "/".
// A relative base is taken from "/". Symbolic links are not looked at.
[[nodiscard]] std::filesystem::path resolve(const std::filesystem::path& path,
                                            const std::filesystem::path& base);

// resolve against the current directory of the process, or "/" when it cannot be read.
[[nodiscard]] std::filesystem::path resolve_from_cwd(const std::filesystem::path& path);

// The last component of a name that may come from another system: a leading
// drive prefix ("C:") is dropped, trailing "/" and "\" are ignored, and the
// text after the last remaining "/" or "\" is returned (possibly empty).
[[nodiscard]] std::string_view basename(std::string_view path) noexcept;

// The value of an object key that is an array index: not empty, digits only,
// no leading zero unless exactly "0", at most 4294967294.
[[nodiscard]] std::optional<std::uint32_t> js_array_index(std::string_view key) noexcept;

// Windows path rules as pure text functions ("\" and "/" both separate).
// Input that is not valid UTF-8 is converted first (invalid bytes replaced).
namespace win {

struct ParsedRoot {
  std::string device;  // "", "C:" as written, or "\\server\share" ("\\server")
  bool rooted = false;
  std::string tail;

  friend bool operator==(const ParsedRoot&, const ParsedRoot&) = default;
};

[[nodiscard]] ParsedRoot parse_root(std::string_view path);

// The absolute form of path against base: device, "\" and the normalised
// segments joined with "\" ("C:\" for the root of C:).
[[nodiscard]] std::string resolve(std::string_view path, std::string_view base);

}  // namespace win
}  // namespace qh_paths::node

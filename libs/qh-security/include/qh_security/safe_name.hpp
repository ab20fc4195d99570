// Safe joining of outside file names (manifest keys, archive entries) to a folder.
//
//   qh_security::safe_join("/game", "mods/./a.jar");   // "/game/mods/a.jar"
//   qh_security::safe_join("/game", "../etc/passwd");  // EscapesTarget
//   qh_security::safe_join("/game", "a\\b");           // "/game/a/b" (both slashes separate)
//
// Pure: nothing on disk is looked at.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

namespace qh_security {

struct PathSafetyError {
  struct EscapesTarget {
    std::string name;  // the refused name exactly as passed in
  };
  struct UnsafeFileName {
    std::string name;
  };
  std::variant<EscapesTarget, UnsafeFileName> kind;
};

// "Запись архива выходит за пределы целевой директории: <name>" or
// "Небезопасное имя файла: <name>".
[[nodiscard]] std::string to_string(const PathSafetyError& error);

// target joined with the name's segments; refuses absolute names, drive and device
// prefixes, names that climb above the target and names holding a NUL byte.
[[nodiscard]] std::expected<std::filesystem::path, PathSafetyError> safe_join(
    const std::filesystem::path& target, std::string_view name);

}  // namespace qh_security

// The whole content of a file as bytes, for the state files that must see
// their exact bytes (invalid UTF-8 and byte-order marks included).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <qh_base/read_file.hpp>

namespace qh_core::detail {

// Nothing when the file cannot be opened or read.
inline std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::string bytes;
  if (qh_base::read_file(path.c_str(), bytes) != 0) return std::nullopt;
  return bytes;
}

}  // namespace qh_core::detail

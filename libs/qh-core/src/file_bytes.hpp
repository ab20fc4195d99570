// The whole content of a file as bytes, for the state files that must see
// their exact bytes (invalid UTF-8 and byte-order marks included).
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace qh_core::detail {

// Nothing when the file cannot be opened or read.
inline std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return bytes.str();
}

}  // namespace qh_core::detail

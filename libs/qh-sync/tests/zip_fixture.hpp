// Builds ZIP files byte by byte, so tests can make archives that no honest writer
// would: climbing names, wrong CRC-32 values, duplicate names, Unix modes, links.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qh_testkit/scratch_dir.hpp"

namespace qh_sync::testing {

// Turns a list of entries into an archive held in one string, then writes it to disk in one go.
// Each entry's header and data go straight into that string, while its directory record collects
// in a second one, appended after the last entry and followed by the end record. Names, modes and
// checksums go in unchecked, so the caller's list alone decides how odd the archive is. The two
// small file helpers set up and read back whole files around it.
struct RawEntry {
  RawEntry(std::string name_, std::string data_, std::optional<std::uint32_t> unix_mode_ = std::nullopt,
           std::optional<std::uint32_t> crc_ = std::nullopt)
      : name(std::move(name_)), data(std::move(data_)), unix_mode(unix_mode_), crc(crc_) {}
  std::string name;
  std::string data;
  std::optional<std::uint32_t> unix_mode;  // full st_mode, e.g. 0100644 or 0120777
  std::optional<std::uint32_t> crc;        // a wrong value to store instead of the true one
};

inline std::uint32_t crc32_of(const std::string& data) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    // The subtraction gives all ones when the low bit is set and zero otherwise, so the polynomial
    // is mixed in only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
  std::string out;
  // Low byte first, as ZIP stores numbers: 0x0800 goes out as 00 08.
  auto u16 = [&](std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  };
  auto u32 = [&](std::string& s, std::uint32_t v) {
    u16(s, v & 0xFFFF);
    u16(s, v >> 16);
  };
  std::string central;
  for (const auto& e : entries) {
    // Taken before the header is appended, since the directory record must point at the header's
    // first byte.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = e.crc.value_or(crc32_of(e.data));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto name_len = static_cast<std::uint32_t>(e.name.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, 0x0800);
    u16(out, 0);  // stored
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, size);
    u32(out, size);
    u16(out, name_len);
    u16(out, 0);
    out += e.name;
    out += e.data;

    u32(central, 0x02014b50);
    // The 3 in the high byte names Unix as the host, which tells a reader to look for a mode in
    // the external attributes.
    u16(central, e.unix_mode ? (3u << 8) | 20u : 20u);
    u16(central, 20);
    u16(central, 0x0800);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, size);
    u32(central, size);
    u16(central, name_len);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    // The mode sits in the upper 16 bits: 0100644 is 0x81A4, stored as 0x81A40000.
    u32(central, e.unix_mode ? (*e.unix_mode << 16) : 0u);
    u32(central, offset);
    central += e.name;
  }
  const auto central_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u16(out, static_cast<std::uint32_t>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, central_offset);
  u16(out, 0);
  // The unnamed stream closes at the end of this statement, so the file can be read on return.
  std::ofstream(path, std::ios::binary) << out;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened gives an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spit(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder below the system's temporary folder, removed with the object.
using TempDir = qh_testkit::ScratchDir;

}  // namespace qh_sync::testing

// The demo configuration: a JSON file that points a launcher at a local demo
// service (API address, extra root, pins, signing key, trusted domains,
// publisher and Microsoft hosts, default server). Only a launcher built to
// allow it reads one, and only when QH_DEMO_CONFIG names the file.
//
//   qh_core::CoreConfig config{...};                        // the compiled-in values
//   auto applied = qh_core::demo::apply_demo_config(config, "/build/demo/demo-config.json");
//   if (!applied) qh_log::error("[App] Demo configuration refused: {}", applied.error());
//
// The file and the folder it lies in must be the user's own, not links, and
// writable by nobody else; every root certificate it names likewise. The text
// is read strictly: every key present with its type, no other key, no key
// twice, at most 64 KiB.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <qh_core/config.hpp>

namespace qh_core::demo {

// The environment variable naming the file.
inline constexpr std::string_view kDemoConfigVariable = "QH_DEMO_CONFIG";
// The largest file read.
inline constexpr std::uintmax_t kMaxDemoConfigBytes = 64 * 1024;

// Reads the file's bytes when it and its folder pass the ownership checks;
// otherwise a text saying which check failed.
[[nodiscard]] std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path);

// Overwrites the fields of `config` that the text names; on any error
// `config` is left unchanged. Root certificate files are checked as the file is.
[[nodiscard]] std::expected<void, std::string> apply_demo_config_text(CoreConfig& config, std::string_view text);

// read_private_file, then apply_demo_config_text.
[[nodiscard]] std::expected<void, std::string> apply_demo_config(CoreConfig& config,
                                                                 const std::filesystem::path& path);

}  // namespace qh_core::demo

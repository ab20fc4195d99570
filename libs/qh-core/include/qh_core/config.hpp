// The start-up input of the core, filled by the process entry.
//
//   qh_core::CoreConfig config{
//       .paths = paths,
//       .api_base_url = qh_core::default_api_base_url(),
//       .user_agent = std::string(qh_core::kUserAgent),
//   };
//   auto core = qh_core::Core::start(std::move(config));
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <qh_paths/app_paths.hpp>

namespace qh_core {

struct CoreConfig {
  // The application folders, handed over whole.
  qh_paths::node::AppPaths paths{};
  // "https://" and the launcher API host, without a path or trailing slash.
  std::string api_base_url{};
  // "Quendarholm-Launcher/2.0.0" (qh_core::kUserAgent).
  std::string user_agent{};
  // Extra root certificate files for the TLS set-up; the entry leaves it empty.
  std::vector<std::filesystem::path> extra_root_certificates{};
  // The operating system's certificate verifier instead of the built-in roots.
  bool use_platform_verifier = false;
  // False makes the start-up task skip the self-update.
  bool release_build = true;
};

// The program's launcher API base, fixed at build time (CMake QH_API_BASE_URL).
[[nodiscard]] std::string default_api_base_url();

}  // namespace qh_core

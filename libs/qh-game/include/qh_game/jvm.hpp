// The launcher's own JVM flags: heap sizes, collector, rendering workaround,
// temporary folder and launch token, and the command line as it is logged.
//
//   HeapSizes h = heap_sizes(/*ram_mb=*/12000, /*total=*/16384ull << 20);  // {11468, 512}, WARN line
//   auto list = jvm_arguments({.vendor = GpuVendor::Intel, .heap = h, ...}, template_args);
//   printable_command_line(list)   // "--accessToken" value and launch token as "***"
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <qh_game/gpu_vendor.hpp>

namespace qh_game::jvm {

struct HeapSizes {
  std::uint32_t max_mb = 0;      // -Xmx
  std::uint32_t initial_mb = 0;  // -Xms
  friend bool operator==(const HeapSizes&, const HeapSizes&) = default;
};

// The heap for a ram setting (0: none) on a machine with this much memory:
// the setting capped at a safe limit, or 2048, 3072 or 4096 without one.
[[nodiscard]] HeapSizes heap_sizes(std::uint32_t ram_mb, std::uint64_t total_memory_bytes);

// True when the launch token may go on the command line: not empty, ASCII
// letters, digits, "-", "." and "_" only.
[[nodiscard]] bool is_acceptable_launch_token(std::string_view token);

struct FlagInputs {
  GpuVendor vendor = GpuVendor::Undetected;
  std::optional<std::filesystem::path> tmpdir_override{};
  HeapSizes heap{};
  std::optional<std::string> launch_token{};
};

// The launcher's flags followed by the template's arguments.
[[nodiscard]] std::vector<std::string> jvm_arguments(const FlagInputs& in,
                                                     std::span<const std::string> template_arguments);

// The arguments joined with spaces; the value after "--accessToken", the
// launch token property and every occurrence of the given secrets are
// written "***".
[[nodiscard]] std::string printable_command_line(std::span<const std::string> arguments,
                                                 std::span<const std::string> secrets = {});

}  // namespace qh_game::jvm

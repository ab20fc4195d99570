// Process-wide state of the log: the installed pipeline and the recorded folder.
#pragma once

#include <atomic>
#include <filesystem>

namespace qh_log::detail {

class Pipeline;

// The pipeline installed by init; never replaced and never freed, so that a
// logging call racing the guard's release only finds a closed queue.
extern std::atomic<Pipeline*> g_pipeline;

// Records the chosen folder (first call wins).
void record_log_dir(const std::filesystem::path& dir);

// The recorded folder as a NUL-terminated text for the signal-safe writer;
// empty text when none.
[[nodiscard]] const char* recorded_log_dir_c() noexcept;

}  // namespace qh_log::detail

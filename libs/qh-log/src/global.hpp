// Process-wide state of the log: the installed pipeline and the recorded folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <qh_log/log.hpp>

namespace qh_log::detail {

class Pipeline;

// The pipeline installed by init; never replaced and never freed, so that a
// logging call racing the guard's release only finds a closed queue.
extern std::atomic<Pipeline*> g_pipeline;

// Whether a line receiver (qh_log/capture.hpp) is attached.
extern std::atomic<bool> g_any_receiver;

// The lowest level the file takes (4 while there is none); enabled() answers
// for it and for the attached receivers together.
void set_file_threshold(std::uint8_t threshold) noexcept;

// Gives a line to each attached receiver that takes its level.
void hand_to_receivers(Level level, std::string_view message);

// Records the chosen folder (first call wins).
void record_log_dir(const std::filesystem::path& dir);

// The recorded folder as a NUL-terminated text for the signal-safe writer;
// empty text when none.
[[nodiscard]] const char* recorded_log_dir_c() noexcept;

}  // namespace qh_log::detail

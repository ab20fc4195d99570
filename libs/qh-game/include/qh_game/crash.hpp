// The short crash text for the player: an error line picked from the game's
// standard error, a note when it printed nothing, the head of the game's own
// latest crash report, the runtime and the exit code.
//
//   StderrText err;                       // filled by the standard-error pump
//   err.append("Exception in thread \"main\" java.lang.Error: boom\n");
//   build_crash_summary(err, 1, 3s, game_dir)
//     -> "boom\n\nRuntime: 3s, Exit code: 1"
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace qh_game::crash {

// The four error-line patterns, compiled once (a pattern that fails to
// compile is left out).
[[nodiscard]] const std::vector<const re2::RE2*>& error_line_patterns();

// The game's standard error of one run, kept whole up to a cap (about
// 1 MiB). Past the cap only its head (for the log line), its tail (for the
// last lines) and the first match of each error-line pattern (searched as
// the text arrives) are kept.
class StderrText {
 public:
  static constexpr std::size_t kDefaultCap = 1 << 20;

  explicit StderrText(std::size_t cap = kDefaultCap) : m_cap(cap) {}
  explicit StderrText(std::string_view whole) { append(whole); }

  // Adds valid UTF-8 text.
  void append(std::string_view text);

  [[nodiscard]] bool capped() const noexcept { return m_capped; }
  // Whole text below the cap; the head once capped.
  [[nodiscard]] const std::string& text() const noexcept { return m_text; }
  // Nothing but white space so far.
  [[nodiscard]] bool blank() const noexcept { return !m_any_visible; }
  // Once capped: group 1 of the first match of each pattern, in pattern order.
  [[nodiscard]] std::array<std::optional<std::string>, 4> first_matches() const;
  // Once capped: the last part of the text.
  [[nodiscard]] const std::string& tail() const noexcept { return m_tail; }

 private:
  void search(std::string_view window);
  void search_lines();

  std::size_t m_cap = kDefaultCap;
  bool m_capped = false;
  bool m_any_visible = false;
  std::string m_text;
  std::string m_tail;
  std::string m_carry;  // once capped: the unfinished last line, searched when it ends
  std::array<std::optional<std::string>, 4> m_first{};
};

// The latest "crash-*.txt" of game_dir/crash-reports: from its
// "---- Minecraft Crash Report ----" header up to the first "\n-- " after it
// (else the whole report), cut to 500 UTF-16 units.
[[nodiscard]] std::optional<std::string> find_latest_crash_report(const std::filesystem::path& game_dir);

// Logs the standard error and builds the summary ("null" for an absent exit code).
[[nodiscard]] std::string build_crash_summary(const StderrText& stderr_text, std::optional<std::uint32_t> exit_code,
                                              std::chrono::nanoseconds runtime,
                                              const std::filesystem::path& game_dir);

}  // namespace qh_game::crash

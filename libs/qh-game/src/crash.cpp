/*
 * Condenses a crashed game's stderr, exit code, run time and newest crash report into a short
 * summary. Pieces of stderr go in through append, which keeps the text whole up to a cap and after
 * that only a head, a tail and an unfinished last line, searching for error lines as data passes.
 * build_crash_summary reads either form: the whole text if it is still there, otherwise the
 * matches remembered on the way. Both paths use the same pattern list, whose order sets the
 * priority.
 */
#include <qh_game/crash.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/files.hpp>
#include <qh_paths/text.hpp>
#include <re2/re2.h>

#include <qh_base/unicode.hpp>

namespace qh_game::crash {
namespace fs = std::filesystem;
using qh_base::unicode::truncate_utf16;

namespace {

constexpr std::size_t kHeadBytes = 64 * 1024;   // holds the 5000 units of the log line
constexpr std::size_t kTailBytes = 64 * 1024;   // holds the last lines
constexpr std::size_t kCarryBytes = 4 * 1024;   // a line split between two pieces

// The cut moves forward to a character boundary, so the result may be a little shorter than asked
// but does not begin inside a UTF-8 sequence.
std::string last_of(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  return std::string(text.substr(qh_base::ceil_char_boundary(text, text.size() - bytes)));
}

bool has_visible(std::string_view text) { return !qh_base::unicode::trim_white_space(text).empty(); }

std::optional<std::string> first_match(const re2::RE2& pattern, std::string_view text) {
  std::string group;
  if (!RE2::PartialMatch(text, pattern, &group)) return std::nullopt;
  return group;
}

// The last three non-blank lines, joined with "\n".
std::string last_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (;;) {
    const auto nl = text.find('\n', start);
    const auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Blank lines are dropped before counting, which also removes the empty piece after a final
    // newline: "a\n\nb\nc\nd\n" gives b, c and d.
    if (has_visible(line)) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  std::string out;
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!out.empty()) out += '\n';
    out.append(lines[i]);
  }
  return out;
}

}  // namespace

// Built once, on first use. The order matters twice: earlier patterns win in the summary, and the
// index of a pattern is also its slot in m_first. The patterns aren't anchored to a line start, so
// "java.lang.OutOfMemoryError: Java heap space" matches the second one and yields "Java heap
// space".
const std::vector<const re2::RE2*>& error_line_patterns() {
  struct Patterns {
    std::vector<std::unique_ptr<re2::RE2>> owned;
    std::vector<const re2::RE2*> usable;
  };
  static const Patterns patterns = [] {
    Patterns p;
    for (const char* source : {R"((?i)Exception in thread[^\n\r]*?:\s*([^\n\r]+))", R"((?i)Error:\s*([^\n\r]+))",
                               R"((?i)Caused by:\s*([^\n\r]+))", R"((?i)Fatal:\s*([^\n\r]+))"}) {
      auto re = std::make_unique<re2::RE2>(source, re2::RE2::Quiet);
      // The raw pointers stay good when p is returned, because each RE2 lives on the heap and
      // moving the vector of owners doesn't move it.
      if (re->ok()) p.usable.push_back(re.get());
      p.owned.push_back(std::move(re));
    }
    return p;
  }();
  return patterns.usable;
}

void StderrText::append(std::string_view piece) {
  if (!m_any_visible && has_visible(piece)) m_any_visible = true;
  if (!m_capped) {
    // Text that exactly fills the cap is still kept whole. Until the cap is passed, the tail, the
    // carry and the remembered matches are not touched.
    if (m_text.size() + piece.size() <= m_cap) {
      m_text.append(piece);
      return;
    }
    // Past the cap: remember the first matches of everything so far, then
    // keep only the head, the tail and the unfinished last line.
    m_text.append(piece);
    m_capped = true;
    // The order counts here: the tail is cut while m_text is still complete, and the head is
    // copied out of the carry before search_lines erases the lines it has searched.
    m_tail = last_of(m_text, kTailBytes);
    m_carry = std::move(m_text);
    m_text = m_carry.substr(0, qh_base::floor_char_boundary(m_carry, kHeadBytes));
    search_lines();
    return;
  }
  // From here on the head in m_text is frozen; new data reaches only the carry and the tail.
  m_carry.append(piece);
  search_lines();
  m_tail.append(piece);
  // Letting the tail grow to twice its size before cutting means a copy about once per 64 KiB
  // rather than at each piece.
  if (m_tail.size() > 2 * kTailBytes) m_tail = last_of(m_tail, kTailBytes);
}

// Searches the complete lines of the carry; keeps its unfinished last line
// (at most a few KiB of it) for the next piece.
void StderrText::search_lines() {
  // Splitting at the last newline keeps a message from being matched half-written: with "abc\nErr"
  // the search sees "abc\n", and "Err" waits for its continuation.
  const auto nl = m_carry.rfind('\n');
  if (nl != std::string::npos) {
    search(std::string_view(m_carry).substr(0, nl + 1));
    m_carry.erase(0, nl + 1);
  }
  // A line that goes on without a newline is searched as it stands, then cut to its end. Memory
  // stays bounded, and a phrase lying across the next piece border can still be found.
  if (m_carry.size() > kCarryBytes) {
    search(m_carry);
    m_carry = last_of(m_carry, kCarryBytes);
  }
}

void StderrText::search(std::string_view window) {
  const auto& patterns = error_line_patterns();
  for (std::size_t i = 0; i < patterns.size() && i < m_first.size(); ++i) {
    // A filled slot is not overwritten, so it holds the earliest match in the stream.
    if (!m_first[i]) m_first[i] = first_match(*patterns[i], window);
  }
}

std::array<std::optional<std::string>, 4> StderrText::first_matches() const {
  // Works on a copy and also tries the unfinished last line, since a process may die without
  // writing a final newline. The stored state is unchanged, so more text can still be appended
  // afterwards.
  auto out = m_first;
  const auto& patterns = error_line_patterns();
  for (std::size_t i = 0; i < patterns.size() && i < out.size(); ++i) {
    if (!out[i]) out[i] = first_match(*patterns[i], m_carry);
  }
  return out;
}

// Returns an excerpt of at most 500 UTF-16 units, or nothing if the folder can't be opened, holds
// no fitting name, or the chosen file can't be read.
std::optional<std::string> find_latest_crash_report(const fs::path& game_dir) {
  std::error_code ec;
  fs::directory_iterator it(game_dir / "crash-reports", ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = qh_base::utf8_lossy(it->path().filename().native());
    if (name.starts_with("crash-") && name.ends_with(".txt")) names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // Latest means greatest by name, not by modification time. This works because Minecraft puts a
  // timestamp with the year first into the name.
  std::sort(names.begin(), names.end());
  const std::string& latest = names.back();
  qh_log::info("[GameController] Found latest crash report: {}", latest);
  auto text = qh_paths::node::read_text_file(game_dir / "crash-reports" / latest);
  if (!text) {
    qh_log::error("[GameController] Failed to read crash report: {}", text.error().to_string());
    return std::nullopt;
  }
  std::string_view section = *text;
  static constexpr std::string_view kHeader = "---- Minecraft Crash Report ----";
  if (const auto header = section.find(kHeader); header != std::string_view::npos) {
    // The excerpt ends before the first "-- ... --" section heading after the header. If either
    // mark is absent, the text is taken from the start of the file.
    const auto end = section.find("\n-- ", header);
    if (end != std::string_view::npos) section = section.substr(header, end - header);
  }
  return truncate_utf16(section, 500);
}

// The first line is the best error text found, followed by optional notes and then the run time.
// An absent exit code is printed as "null".
std::string build_crash_summary(const StderrText& stderr_text, std::optional<std::uint32_t> exit_code,
                                std::chrono::nanoseconds runtime, const fs::path& game_dir) {
  const bool blank = stderr_text.blank();
  if (!blank) {
    qh_log::error("[GameController] Full stderr output:\n{}", truncate_utf16(stderr_text.text(), 5000));
  } else {
    qh_log::warn("[GameController] No stderr output captured (possible native/GPU driver crash)");
  }
  const auto report = find_latest_crash_report(game_dir);
  const std::string code_text = exit_code ? std::to_string(*exit_code) : std::string("null");

  std::optional<std::string> error_line;
  // Once capped, text() is only the head, so searching it would miss later errors; the remembered
  // matches cover the whole stream. In both branches the pattern order beats the position: an
  // "Exception in thread" line wins over an "Error:" line printed before it.
  if (stderr_text.capped()) {
    for (const auto& match : stderr_text.first_matches()) {
      if (match) {
        error_line = truncate_utf16(*match, 200);
        break;
      }
    }
  } else {
    for (const auto* pattern : error_line_patterns()) {
      if (auto match = first_match(*pattern, stderr_text.text())) {
        error_line = truncate_utf16(*match, 200);
        break;
      }
    }
  }
  // With no pattern matched, the last visible lines stand in. If there are none either, the exit
  // code becomes the headline.
  if (!error_line) {
    std::string lines =
        truncate_utf16(last_lines(stderr_text.capped() ? stderr_text.tail() : stderr_text.text()), 200);
    if (!lines.empty()) error_line = std::move(lines);
  }

  std::string summary =
      error_line ? std::move(*error_line) : "Game crashed with exit code " + code_text + ", signal: none";
  if (blank) summary += "\n\nNo stderr output — likely a native crash (GPU driver, out of memory, or system kill).";
  if (report) summary += "\n\nCrash report: " + *report;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(runtime).count();
  // Rounds to the nearest second: 1499 ms shows as 1s and 1500 ms as 2s.
  const auto seconds = static_cast<long long>(std::round(static_cast<double>(ms) / 1000.0));
  summary += fmt::format("\n\nRuntime: {}s, Exit code: {}", seconds, code_text);
  return summary;
}

}  // namespace qh_game::crash

/*
 * Resolves paths purely as text, by POSIX and by Windows rules, without asking the disk whether a
 * name exists or is a link. Both resolvers join the path to a base and pass the result through one
 * shared normaliser; the Windows one first splits each side into device and tail. Only
 * resolve_from_cwd calls the system, for the working folder. The other functions take the last
 * name off a path and test a string as an array index.
 */
#include <qh_base/ascii.hpp>
#include <qh_paths/path_rules.hpp>

#include <unistd.h>

#include <cerrno>
#include <vector>

#include <qh_base/utf8.hpp>
#include <qh_paths/text.hpp>

namespace qh_paths::node {
namespace {

bool is_win_separator(char c) noexcept { return c == '\\' || c == '/'; }



// Splits at the separators, dropping empty segments and ".", and applying ".."
// (never above the root). Appends the kept segments to out, each after sep.
template <typename IsSeparator>
void append_normalised(std::string_view text, IsSeparator is_sep, char sep, std::string& out) {
  // These are views into text, so out must be a different string from the one behind text.
  std::vector<std::string_view> kept;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_sep(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_sep(text[end])) ++end;
    const std::string_view segment = text.substr(i, end - i);
    if (segment == "..") {
      // With nothing kept the ".." is dropped: "/a/../../b" loses a, ignores the second "..", then
      // keeps b and gives "/b".
      if (!kept.empty()) kept.pop_back();
    } else if (!segment.empty() && segment != ".") {
      kept.push_back(segment);
    }
    i = end;
  }
  if (kept.empty()) {
    // An empty result is still rooted, which gives "/" here and "C:\" when out already holds a
    // drive.
    out.push_back(sep);
    return;
  }
  for (const auto segment : kept) {
    out.push_back(sep);
    out.append(segment);
  }
}

}  // namespace

std::filesystem::path resolve(const std::filesystem::path& path, const std::filesystem::path& base) {
  const std::string& p = path.native();
  std::string joined;
  if (!p.empty() && p.front() == '/') {
    joined = p;
  } else {
    joined.reserve(base.native().size() + 1 + p.size());
    // A relative base still gives a rooted result: "x" on "rel" joins to "rel/x" and comes out as
    // "/rel/x".
    joined.append(base.native()).push_back('/');
    joined.append(p);
  }
  std::string out;
  out.reserve(joined.size() + 1);
  append_normalised(joined, [](char c) { return c == '/'; }, '/', out);
  return out;
}

std::filesystem::path resolve_from_cwd(const std::filesystem::path& path) {
  // An absolute path does not depend on the working folder: no getcwd for it.
  if (path.is_absolute()) return resolve(path, "/");
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      const std::string_view cwd(buffer.data());
      // Linux reports an unreachable directory with a "(unreachable)" prefix.
      if (!cwd.empty() && cwd.front() == '/') return resolve(path, std::filesystem::path(cwd));
      break;
    }
    // Only ERANGE means the buffer was too small. It doubles from 4096 bytes until 1 MiB has been
    // tried; another error ends the loop at once.
    if (errno != ERANGE || buffer.size() >= (std::size_t{1} << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  return resolve(path, "/");
}

std::string_view basename(std::string_view path) noexcept {
  // The drive goes first, so "c:evil.jar" gives "evil.jar". The result is a view into the caller's
  // text.
  if (path.size() >= 2 && qh_base::is_ascii_alpha(path[0]) && path[1] == ':') {
    path.remove_prefix(2);
    if (path.empty()) return {};
  }
  while (!path.empty() && is_win_separator(path.back())) path.remove_suffix(1);
  if (path.empty()) return {};
  std::size_t last = path.size();
  while (last > 0 && !is_win_separator(path[last - 1])) --last;
  return path.substr(last);
}

std::optional<std::uint32_t> js_array_index(std::string_view key) noexcept {
  // Ten digits stay below 10^10, so the 64-bit sum can't overflow before the range check.
  if (key.empty() || key.size() > 10) return std::nullopt;
  if (key.size() > 1 && key.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // 2^32 - 2 is the largest array index in JavaScript, because a length stops at 2^32 - 1.
  if (value > 4294967294ULL) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

namespace win {

ParsedRoot parse_root(std::string_view text) {
  // The views below point into this copy, so what goes into root is copied out as strings.
  const std::string valid = qh_base::utf8_lossy(text);
  const std::string_view path = valid;
  ParsedRoot root;
  const std::size_t n = path.size();
  if (n >= 2 && is_win_separator(path[0]) && is_win_separator(path[1])) {
    std::size_t server_end = 2;
    while (server_end < n && !is_win_separator(path[server_end])) ++server_end;
    const std::string_view server = path.substr(2, server_end - 2);
    std::string_view share;
    std::string_view tail;
    if (server_end < n) {
      const std::size_t share_start = server_end + 1;
      std::size_t share_end = share_start;
      while (share_end < n && !is_win_separator(path[share_end])) ++share_end;
      share = path.substr(share_start, share_end - share_start);
      // The separator after the share is skipped: "//srv/share/a" has the tail "a", while "C:\a"
      // keeps "\a".
      if (share_end < n) tail = path.substr(share_end + 1);
    }
    root.device = "\\\\";
    root.device.append(server);
    if (!share.empty()) {
      root.device.push_back('\\');
      root.device.append(share);
    }
    root.rooted = true;
    root.tail = std::string(tail);
    return root;
  }
  if (n >= 2 && qh_base::is_ascii_alpha(path[0]) && path[1] == ':') {
    root.device = std::string(path.substr(0, 2));
    root.rooted = n >= 3 && is_win_separator(path[2]);
    root.tail = std::string(path.substr(2));
    return root;
  }
  root.rooted = n >= 1 && is_win_separator(path[0]);
  root.tail = std::string(path);
  return root;
}

std::string resolve(std::string_view path, std::string_view base) {
  const ParsedRoot p = parse_root(path);
  std::string device;
  std::string tail;
  if (p.rooted && !p.device.empty()) {
    device = p.device;
    tail = p.tail;
  } else {
    const ParsedRoot b = parse_root(base);
    if (p.rooted) {
      device = b.device;
      tail = p.tail;
    } else if (!p.device.empty()) {
      device = p.device;
      // A drive-relative path continues the base's tail only on the same drive, in either case:
      // "d:x" on "D:\work" gives "d:\work\x", but "E:x" gives "E:\x".
      tail = qh_base::iequals(p.device, b.device) ? b.tail + "\\" + p.tail : "\\" + p.tail;
    } else {
      device = b.device;
      tail = b.tail + "\\" + p.tail;
    }
  }
  std::string out = std::move(device);
  append_normalised(tail, is_win_separator, '\\', out);
  return out;
}

}  // namespace win
}  // namespace qh_paths::node

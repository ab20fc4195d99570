/*
 * Finds the file name by plain text search, without parsing the header's grammar or its other
 * parameters. The value is cut down to the text after the equals sign, stripped of quotes and then
 * reduced to its last path component, so a result is one name that can be joined to a folder.
 */
#include <qh_selfupdate/content_disposition.hpp>

#include <algorithm>

#include <qh_log/log.hpp>

namespace qh_selfupdate {

namespace {

// The last path component, or nothing when it cannot name a file of its own.
std::optional<std::string> safe_last_component(std::string name) {
  // Trailing separators are dropped before the last component is taken, so "a\b\" gives "b", while
  // a name made only of separators ends up empty and gives nothing.
  std::replace(name.begin(), name.end(), '\\', '/');
  while (!name.empty() && name.back() == '/') name.pop_back();
  const auto slash = name.rfind('/');
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::optional<std::string> filename_from_content_disposition(std::string_view value) {
  constexpr std::string_view kKey = "filename";
  const auto key = value.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const std::string_view rest = value.substr(key + kKey.size());
  const auto equals = rest.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  if (rest.substr(0, equals).find_first_of(";\n") != std::string_view::npos) return std::nullopt;

  const std::string_view part = rest.substr(equals + 1);
  std::string_view name;
  if (!part.empty() && (part.front() == '"' || part.front() == '\'')) {
    const auto close = part.find(part.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    name = part.substr(1, close - 1);
  } else {
    name = part.substr(0, part.find_first_of(";\n"));
  }

  // Quotes must go before the path check: a name like .'. becomes ".." here and is then refused,
  // instead of turning into it after being accepted.
  std::string unquoted;
  for (char c : name)
    if (c != '"' && c != '\'') unquoted.push_back(c);

  auto safe = safe_last_component(unquoted);
  if (!safe) {
    qh_log::warn("[Download] Ignoring unsafe Content-Disposition filename '{}': Небезопасное имя файла: {}", unquoted,
                 unquoted);
  }
  return safe;
}

bool is_visible_ascii_header(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte < 0x7F);
  });
}

}  // namespace qh_selfupdate

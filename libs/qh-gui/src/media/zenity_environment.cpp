// The environment zenity is started with.
#include <algorithm>
#include <cctype>

#include "qh_gui/native.hpp"

extern char** environ;

namespace qh_gui {
namespace {

// The value of NAME in `vars`; empty when unset.
std::string_view value_of(const std::vector<std::string>& vars, std::string_view name) {
  for (const std::string& v : vars) {
    if (v.size() > name.size() && v.starts_with(name) && v[name.size()] == '=') {
      return std::string_view(v).substr(name.size() + 1);
    }
  }
  return {};
}

bool names_utf8(std::string_view locale) {
  std::string lower(locale);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}

}  // namespace

std::vector<std::string> zenity_environment(std::vector<std::string> ours) {
  // The character set comes from the first of these that is set.
  std::string_view ctype = value_of(ours, "LC_ALL");
  if (ctype.empty()) ctype = value_of(ours, "LC_CTYPE");
  if (ctype.empty()) ctype = value_of(ours, "LANG");
  if (names_utf8(ctype)) return ours;
  std::erase_if(ours, [](const std::string& v) { return v.starts_with("LC_ALL=") || v.starts_with("LC_CTYPE="); });
  ours.emplace_back("LC_CTYPE=C.UTF-8");
  return ours;
}

std::vector<std::string> zenity_environment() {
  std::vector<std::string> ours;
  for (char** e = environ; *e != nullptr; ++e) ours.emplace_back(*e);
  return zenity_environment(std::move(ours));
}

}  // namespace qh_gui

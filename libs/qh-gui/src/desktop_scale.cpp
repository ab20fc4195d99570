// The display scale from GDK_SCALE or Xft.dpi.
#include "qh_gui/desktop_scale.hpp"

#include <cstdlib>
#include <optional>
#include <string>

namespace qh_gui {

namespace {

// Picks the display scale from two text settings, taking the first that parses completely and lies
// within 1 to this limit, and otherwise 1. A value that fails either test is passed over, not
// clamped.
constexpr float kMaxScale = 8;

// The value of resource `name` in an X resource database string: lines of
// "name:<blanks>value".
std::optional<std::string_view> resource(std::string_view resources, std::string_view name) {
  while (!resources.empty()) {
    const std::size_t end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    // The colon must follow the name at once, so a longer resource name with the same beginning
    // does not match.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    return line;
  }
  return std::nullopt;
}

}  // namespace

float desktop_scale(const char* gdk_scale, std::string_view x_resources) {
  if (gdk_scale != nullptr) {
    char* end = nullptr;
    const long v = std::strtol(gdk_scale, &end, 10);
    // Whole numbers only: "2" gives 2, while "1.5" stops at the point and falls through to
    // Xft.dpi.
    if (end != gdk_scale && *end == '\0' && v >= 1 && v <= static_cast<long>(kMaxScale)) return static_cast<float>(v);
  }
  if (const auto dpi = resource(x_resources, "Xft.dpi")) {
    // strtod needs a terminating null, which a string_view does not promise.
    const std::string text(*dpi);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() && *end == '\0') {
      // 96 dpi is scale 1: 144 gives 1.5, while 72 gives 0.75 and is refused.
      const double scale = v / 96;
      if (scale >= 1 && scale <= kMaxScale) return static_cast<float>(scale);
    }
  }
  return 1.0f;
}

}  // namespace qh_gui

// Reading the library list straight from the JSON events.
#include "qh_sync/library_list.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "json_sink_parts.hpp"
#include "qh_json/events.hpp"

namespace qh_sync::libraries {
namespace {

enum class Field : std::uint8_t { Name, Platform, Url, FileName, Sha1, Sha256, Size };

struct Key {
  std::string_view text;
  Field field;
};

constexpr std::array<Key, 7> kKeys = {{{"name", Field::Name},
                                       {"platform", Field::Platform},
                                       {"url", Field::Url},
                                       {"fileName", Field::FileName},
                                       {"sha1", Field::Sha1},
                                       {"sha256", Field::Sha256},
                                       {"size", Field::Size}}};

class LibrariesSink final : public detail::StrictSink {
 public:
  explicit LibrariesSink(LibraryFilesResponse& out) : m_out(out) {}

  Result on_null() override {
    if (skipping_scalar()) return {};
    switch (m_level) {
      case Level::Top:
        m_out.libraries.clear();  // "libraries": null is an empty list
        return {};
      case Level::Entry:
        if (m_field == Field::Size) {
          m_entry.size = 0;
        } else {
          set_text(std::nullopt);
        }
        return {};
      default:
        return misplaced(qh_json::found::null());
    }
  }
  Result on_signed(std::int64_t v) override {
    if (skipping_scalar()) return {};
    if (m_level == Level::Entry && m_field == Field::Size) {
      m_entry.size = v;
      return {};
    }
    return misplaced(qh_json::found::integer(v));
  }
  Result on_unsigned(std::uint64_t v) override {
    if (skipping_scalar()) return {};
    if (m_level == Level::Entry && m_field == Field::Size) {
      if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(qh_json::invalid_value(qh_json::found::integer(v), "i64"));
      }
      m_entry.size = static_cast<std::int64_t>(v);
      return {};
    }
    return misplaced(qh_json::found::integer(v));
  }
  Result on_string(std::string&& v) override {
    if (skipping_scalar()) return {};
    if (m_level != Level::Entry || m_field == Field::Size) return misplaced(qh_json::found::string(v));
    set_text(std::move(v));
    return {};
  }

  Result on_key(std::string&& key) override {
    if (m_skip.inside()) return {};
    if (m_level == Level::Top) {
      if (key != "libraries") {
        m_skip.skip_next();
        return {};
      }
      if (m_seen_libraries) return std::unexpected(qh_json::duplicate_field(key));
      m_seen_libraries = true;
      return {};
    }
    // Level::Entry
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (kKeys[i].text != key) continue;
      if (m_seen_fields & (1u << i)) return std::unexpected(qh_json::duplicate_field(key));
      m_seen_fields |= 1u << i;
      m_field = kKeys[i].field;
      return {};
    }
    m_skip.skip_next();
    return {};
  }

 private:
  enum class Level : std::uint8_t { Start, Top, List, Entry, Done };

  // True when the scalar that arrives now belongs to a skipped value.
  std::string_view expected_here() const override {
    switch (m_level) {
      case Level::Start:
        return "struct LibraryFilesResponse";
      case Level::Top:
        return "a sequence";
      case Level::List:
        return "struct LibraryFile";
      case Level::Entry:
        return m_field == Field::Size ? "i64" : "a string";
      case Level::Done:
        break;
    }
    return "nothing";
  }

  // A text field gets a string, or its default for null.
  void set_text(std::optional<std::string> v) {
    switch (m_field) {
      case Field::Name:
        m_entry.name = std::move(v).value_or("");
        break;
      case Field::FileName:
        m_entry.file_name = std::move(v).value_or("");
        break;
      case Field::Platform:
        m_entry.platform = std::move(v);
        break;
      case Field::Url:
        m_entry.url = std::move(v);
        break;
      case Field::Sha1:
        m_entry.sha1 = std::move(v);
        break;
      case Field::Sha256:
        m_entry.sha256 = std::move(v);
        break;
      case Field::Size:
        break;
    }
  }

  Result open(bool object) override {
    const std::string found = container(object);
    switch (m_level) {
      case Level::Start:
        if (!object) return misplaced(found);
        m_level = Level::Top;
        return {};
      case Level::Top:
        if (object) return misplaced(found);
        m_out.libraries.clear();
        m_level = Level::List;
        return {};
      case Level::List:
        if (!object) return misplaced(found);
        m_entry = LibraryFile{};
        m_seen_fields = 0;
        m_level = Level::Entry;
        return {};
      case Level::Entry:
      case Level::Done:
        break;
    }
    return misplaced(found);
  }

  Result close() override {
    switch (m_level) {
      case Level::Entry:
        m_out.libraries.push_back(std::move(m_entry));
        m_level = Level::List;
        break;
      case Level::List:
        m_level = Level::Top;
        break;
      case Level::Top:
        m_level = Level::Done;
        break;
      case Level::Start:
      case Level::Done:
        break;
    }
    return {};
  }

  LibraryFilesResponse& m_out;
  Level m_level = Level::Start;
  bool m_seen_libraries = false;
  std::uint32_t m_seen_fields = 0;
  Field m_field = Field::Name;
  LibraryFile m_entry;
};

}  // namespace

std::expected<LibraryFilesResponse, qh_json::JsonError> parse_libraries_response(std::string_view body) {
  LibraryFilesResponse response;
  LibrariesSink sink(response);
  if (auto r = qh_json::read_events(body, sink); !r) return std::unexpected(std::move(r).error());
  return response;
}

}  // namespace qh_sync::libraries

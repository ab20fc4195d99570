// Reading the asset index straight from the JSON events.
#include "qh_sync/asset_index.hpp"

#include <cstdint>
#include <limits>
#include <string>

#include "json_sink_parts.hpp"
#include "qh_json/events.hpp"

namespace qh_sync::assets {
namespace {

class IndexSink final : public detail::StrictSink {
 public:
  explicit IndexSink(AssetFilesResponse& out) : m_out(out) {}

  Result on_null() override {
    if (skipping_scalar()) return {};
    if (m_level == Level::Top && m_field == Field::Signature) {
      m_out.signature.reset();
      return {};
    }
    if (m_level == Level::Object && m_field == Field::Hash) {
      m_object->hash.reset();
      return {};
    }
    if (m_level == Level::Object && m_field == Field::Size) {
      m_object->size = 0;
      return {};
    }
    return misplaced(qh_json::found::null());
  }
  Result on_signed(std::int64_t v) override {
    if (skipping_scalar()) return {};
    return size(v, qh_json::found::integer(v));
  }
  Result on_unsigned(std::uint64_t v) override {
    if (skipping_scalar()) return {};
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      if (m_level == Level::Object && m_field == Field::Size) {
        return std::unexpected(qh_json::invalid_value(qh_json::found::integer(v), "i64"));
      }
      return misplaced(qh_json::found::integer(v));
    }
    return size(static_cast<std::int64_t>(v), qh_json::found::integer(v));
  }
  Result on_string(std::string&& v) override {
    if (skipping_scalar()) return {};
    if (m_level == Level::Top && m_field == Field::Signature) {
      m_out.signature = std::move(v);
      return {};
    }
    if (m_level == Level::Object && m_field == Field::Hash) {
      m_object->hash = std::move(v);
      return {};
    }
    return misplaced(qh_json::found::string(v));
  }

  Result on_key(std::string&& key) override {
    if (m_skip.inside()) return {};
    switch (m_level) {
      case Level::Top:
        if (key == "objects") return take(Field::Objects, key);
        if (key == "signature") return take(Field::Signature, key);
        break;
      case Level::Objects:
        // A name given twice keeps its first place and its last value.
        m_object = &m_out.objects.insert_or_assign(std::move(key), AssetFile{});
        m_seen_object = 0;
        return {};
      case Level::Object:
        if (key == "hash") return take(Field::Hash, key);
        if (key == "size") return take(Field::Size, key);
        break;
      case Level::Start:
      case Level::Done:
        break;
    }
    m_skip.skip_next();
    return {};
  }

 private:
  enum class Level : std::uint8_t { Start, Top, Objects, Object, Done };
  enum class Field : std::uint8_t { None, Objects, Signature, Hash, Size };

  Result take(Field field, const std::string& key) {
    std::uint32_t& seen = m_level == Level::Top ? m_seen_top : m_seen_object;
    const auto bit = 1u << static_cast<unsigned>(field);
    if (seen & bit) return std::unexpected(qh_json::duplicate_field(key));
    seen |= bit;
    m_field = field;
    return {};
  }

  Result size(std::int64_t v, const std::string& found) {
    if (m_level == Level::Object && m_field == Field::Size) {
      m_object->size = v;
      return {};
    }
    return misplaced(found);
  }

  std::string_view expected_here() const override {
    switch (m_level) {
      case Level::Start:
        return "struct AssetFilesResponse";
      case Level::Top:
        return m_field == Field::Objects ? "a map" : "a string";
      case Level::Objects:
        return "struct AssetFile";
      case Level::Object:
        return m_field == Field::Size ? "i64" : "a string";
      case Level::Done:
        break;
    }
    return "nothing";
  }

  Result open(bool object) override {
    const std::string found = container(object);
    if (!object) return misplaced(found);
    switch (m_level) {
      case Level::Start:
        m_level = Level::Top;
        return {};
      case Level::Top:
        if (m_field != Field::Objects) return misplaced(found);
        m_out.objects = {};
        m_level = Level::Objects;
        return {};
      case Level::Objects:
        m_level = Level::Object;
        return {};
      case Level::Object:
      case Level::Done:
        break;
    }
    return misplaced(found);
  }

  Result close() override {
    switch (m_level) {
      case Level::Object:
        m_level = Level::Objects;
        break;
      case Level::Objects:
        m_level = Level::Top;
        m_field = Field::None;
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

  AssetFilesResponse& m_out;
  AssetFile* m_object = nullptr;
  Level m_level = Level::Start;
  Field m_field = Field::None;
  std::uint32_t m_seen_top = 0;
  std::uint32_t m_seen_object = 0;
};

}  // namespace

std::expected<AssetFilesResponse, qh_json::JsonError> parse_asset_index(std::string_view body) {
  AssetFilesResponse index;
  IndexSink sink(index);
  if (auto r = qh_json::read_events(body, sink); !r) return std::unexpected(std::move(r).error());
  return index;
}

}  // namespace qh_sync::assets

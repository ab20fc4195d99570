// Reading the manifest straight from the JSON events, without a document tree: each
// value is checked against the field it lands in as it arrives.
#include "qh_sync/manifest.hpp"

#include <array>
#include <functional>
#include <limits>
#include <utility>
#include <variant>
#include <vector>

#include "qh_base/try.hpp"
#include "qh_json/events.hpp"

namespace qh_sync {
namespace {

using qh_json::EventSink;
using SignatureMap = qh_json::OrderedMap<std::optional<std::string>>;

struct SkipValue {};

// Where the next value goes; the kind of pointer says which rule reads it.
using Target = std::variant<SkipValue, std::optional<std::string>*, std::optional<std::int64_t>*, std::int64_t*,
                            std::optional<ManifestClientEntry>*, FileSection*, qh_json::OrderedMap<ManifestZipEntry>*,
                            qh_json::OrderedMap<ManifestJavaEntry>*, std::optional<SignatureMap>*, FileManifest*,
                            FileEntry*, ManifestClientEntry*, ManifestZipEntry*, ManifestJavaEntry*, ClientFileResponse*>;

struct Field {
  std::string_view name;
  Target target;
};

struct Fields {
  std::array<Field, 12> items{};
  std::size_t count = 0;
};

Fields fields_of(FileManifest& m) {
  return {{{{"version", &m.version},
            {"timestamp", &m.timestamp},
            {"client", &m.client},
            {"libraries", &m.libraries},
            {"natives", &m.natives},
            {"mods", &m.mods},
            {"resourcepacks", &m.resourcepacks},
            {"config", &m.config},
            {"other", &m.other},
            {"zips", &m.zips},
            {"java", &m.java},
            {"signatures", &m.signatures}}},
          12};
}
Fields fields_of(FileEntry& e) {
  return {{{{"sha256", &e.sha256}, {"sha1", &e.sha1}, {"size", &e.size}}}, 3};
}
Fields fields_of(ManifestClientEntry& e) {
  return {{{{"url", &e.url}, {"sha1", &e.sha1}, {"sha256", &e.sha256}, {"size", &e.size}}},
          4};
}
Fields fields_of(ClientFileResponse& r) { return {{{{"client", &r.client}}}, 1}; }
Fields fields_of(ManifestZipEntry& e) {
  return {{{{"sha256", &e.sha256}, {"size", &e.size}, {"url", &e.url}}}, 3};
}
Fields fields_of(ManifestJavaEntry& e) {
  return {{{{"fileName", &e.file_name}, {"sha256", &e.sha256}, {"size", &e.size}, {"url", &e.url}}},
          4};
}

// What a target expects, for "invalid type" texts; the client description names its
// client record "ClientFile".
std::string_view expected_of(const Target& t, bool client_response) {
  if (client_response && (std::holds_alternative<ManifestClientEntry*>(t) ||
                          std::holds_alternative<std::optional<ManifestClientEntry>*>(t))) {
    return "struct ClientFile";
  }
  struct V {
    std::string_view operator()(SkipValue) const { return "any value"; }
    std::string_view operator()(std::optional<std::string>*) const { return "a string"; }
    std::string_view operator()(std::optional<std::int64_t>*) const { return "i64"; }
    std::string_view operator()(std::int64_t*) const { return "i64"; }
    std::string_view operator()(std::optional<ManifestClientEntry>*) const { return "struct ManifestClientEntry"; }
    std::string_view operator()(FileSection*) const { return "a map"; }
    std::string_view operator()(qh_json::OrderedMap<ManifestZipEntry>*) const { return "a map"; }
    std::string_view operator()(qh_json::OrderedMap<ManifestJavaEntry>*) const { return "a map"; }
    std::string_view operator()(std::optional<SignatureMap>*) const { return "a map"; }
    std::string_view operator()(FileManifest*) const { return "struct FileManifest"; }
    std::string_view operator()(FileEntry*) const { return "struct FileEntry"; }
    std::string_view operator()(ManifestClientEntry*) const { return "struct ManifestClientEntry"; }
    std::string_view operator()(ManifestZipEntry*) const { return "struct ManifestZipEntry"; }
    std::string_view operator()(ManifestJavaEntry*) const { return "struct ManifestJavaEntry"; }
    std::string_view operator()(ClientFileResponse*) const { return "struct ClientFileResponse"; }
  };
  return std::visit(V{}, t);
}

class ManifestSink final : public EventSink {
 public:
  explicit ManifestSink(FileManifest& out) : m_next(&out) {}
  explicit ManifestSink(ClientFileResponse& out) : m_next(&out), m_client_response(true) {}

  Result on_null() override {
    const Target t = QH_TRY(take());
    if (auto* p = std::get_if<std::optional<std::string>*>(&t)) return (**p).reset(), Result{};
    if (auto* p = std::get_if<std::optional<std::int64_t>*>(&t)) return (**p).reset(), Result{};
    if (auto* p = std::get_if<std::int64_t*>(&t)) return **p = 0, Result{};
    if (auto* p = std::get_if<std::optional<ManifestClientEntry>*>(&t)) return (**p).reset(), Result{};
    if (auto* p = std::get_if<std::optional<SignatureMap>*>(&t)) return (**p).reset(), Result{};
    if (auto* p = std::get_if<FileSection*>(&t)) return **p = {}, Result{};
    if (auto* p = std::get_if<qh_json::OrderedMap<ManifestZipEntry>*>(&t)) return **p = {}, Result{};
    if (auto* p = std::get_if<qh_json::OrderedMap<ManifestJavaEntry>*>(&t)) return **p = {}, Result{};
    return refuse(t, qh_json::found::null());
  }
  Result on_bool(bool v) override { return refuse_scalar(qh_json::found::boolean(v)); }
  Result on_signed(std::int64_t v) override { return integer(v, qh_json::found::integer(v)); }
  Result on_unsigned(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      const Target t = QH_TRY(take());
      if (std::holds_alternative<SkipValue>(t)) return {};
      if (std::holds_alternative<std::int64_t*>(t) || std::holds_alternative<std::optional<std::int64_t>*>(t)) {
        return std::unexpected(qh_json::invalid_value(qh_json::found::integer(v), "i64"));
      }
      return refuse(t, qh_json::found::integer(v));
    }
    return integer(static_cast<std::int64_t>(v), qh_json::found::integer(v));
  }
  Result on_float(double, std::string_view text) override { return refuse_scalar(qh_json::found::floating(text)); }
  Result on_string(std::string&& v) override {
    const Target t = QH_TRY(take());
    if (auto* p = std::get_if<std::optional<std::string>*>(&t)) return **p = std::move(v), Result{};
    return refuse(t, qh_json::found::string(v));
  }

  Result on_begin_object() override { return open(Shape::Object); }
  Result on_begin_array() override { return open(Shape::Array); }
  Result on_end_object() override { return close(); }
  Result on_end_array() override { return close(); }

  Result on_key(std::string&& key) override {
    Frame& f = m_frames.back();
    if (f.skip_depth > 0) return {};
    if (f.map_insert) {
      m_next = f.map_insert(std::move(key));
      return {};
    }
    for (std::size_t i = 0; i < f.fields.count; ++i) {
      if (f.fields.items[i].name != key) continue;
      if (f.seen & (1u << i)) return std::unexpected(qh_json::duplicate_field(key));
      f.seen |= 1u << i;
      m_next = f.fields.items[i].target;
      return {};
    }
    m_next = SkipValue{};
    return {};
  }

 private:
  enum class Shape { Object, Array };

  struct Frame {
    Shape shape = Shape::Object;
    std::size_t skip_depth = 0;  // > 0: inside a value that is skipped
    Fields fields;               // a record being read
    std::size_t index = 0;       // next field of a record written as an array
    std::uint32_t seen = 0;      // fields already read from an object
    // A map being read: stores an empty value under the key and says where it is.
    std::function<Target(std::string&&)> map_insert;
  };

  // The target of the value that begins now.
  std::expected<Target, std::string> take() {
    if (m_next) {
      Target t = *m_next;
      m_next.reset();
      return t;
    }
    if (m_frames.empty()) return Target{SkipValue{}};
    Frame& f = m_frames.back();
    if (f.skip_depth > 0) return Target{SkipValue{}};
    // An element of a record written as an array takes the next field.
    if (f.index >= f.fields.count) return std::unexpected(std::string("trailing characters"));
    return f.fields.items[f.index++].target;
  }

  Result refuse(const Target& t, const std::string& found) {
    if (std::holds_alternative<SkipValue>(t)) return {};
    return std::unexpected(qh_json::invalid_type(found, expected_of(t, m_client_response)));
  }
  Result refuse_scalar(const std::string& found) {
    const Target t = QH_TRY(take());
    return refuse(t, found);
  }
  Result integer(std::int64_t v, const std::string& found) {
    const Target t = QH_TRY(take());
    // The client description's size is unsigned.
    if (m_client_response && v < 0 && std::holds_alternative<std::int64_t*>(t)) {
      return std::unexpected(qh_json::invalid_value(found, "u64"));
    }
    if (auto* p = std::get_if<std::int64_t*>(&t)) return **p = v, Result{};
    if (auto* p = std::get_if<std::optional<std::int64_t>*>(&t)) return **p = v, Result{};
    return refuse(t, found);
  }

  template <class R>
  Result open_record(R& record, Shape shape) {
    Frame f;
    f.shape = shape;
    f.fields = fields_of(record);
    m_frames.push_back(std::move(f));
    return {};
  }

  template <class V>
  Result open_map(qh_json::OrderedMap<V>& map, Shape shape, std::string_view expected) {
    if (shape == Shape::Array) return std::unexpected(qh_json::invalid_type(qh_json::found::sequence(), expected));
    map = {};
    Frame f;
    f.map_insert = [&map](std::string&& key) -> Target { return &map.insert_or_assign(std::move(key), V{}); };
    m_frames.push_back(std::move(f));
    return {};
  }

  Result open(Shape shape) {
    auto taken = take();
    if (!taken) return std::unexpected(std::move(taken).error());
    const Target t = *taken;
    if (std::holds_alternative<SkipValue>(t)) {
      if (!m_frames.empty() && m_frames.back().skip_depth > 0) {
        ++m_frames.back().skip_depth;
      } else {
        Frame f;
        f.skip_depth = 1;
        m_frames.push_back(std::move(f));
      }
      return {};
    }
    if (auto* p = std::get_if<FileManifest*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<FileEntry*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<ManifestClientEntry*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<ManifestZipEntry*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<ManifestJavaEntry*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<ClientFileResponse*>(&t)) return open_record(**p, shape);
    if (auto* p = std::get_if<std::optional<ManifestClientEntry>*>(&t)) return open_record((**p).emplace(), shape);
    if (auto* p = std::get_if<FileSection*>(&t)) return open_map(**p, shape, "a map");
    if (auto* p = std::get_if<qh_json::OrderedMap<ManifestZipEntry>*>(&t)) return open_map(**p, shape, "a map");
    if (auto* p = std::get_if<qh_json::OrderedMap<ManifestJavaEntry>*>(&t)) return open_map(**p, shape, "a map");
    if (auto* p = std::get_if<std::optional<SignatureMap>*>(&t)) {
      if (shape == Shape::Array) return refuse(t, qh_json::found::sequence());
      return open_map((**p).emplace(), shape, "a map");
    }
    return refuse(t, shape == Shape::Array ? qh_json::found::sequence() : qh_json::found::map());
  }

  Result close() {
    Frame& f = m_frames.back();
    if (f.skip_depth > 1) {
      --f.skip_depth;
      return {};
    }
    m_frames.pop_back();
    return {};
  }

  std::optional<Target> m_next;
  std::vector<Frame> m_frames;
  bool m_client_response = false;
};

}  // namespace

std::expected<ClientFileResponse, qh_json::JsonError> ClientFileResponse::deserialize(std::string_view body) {
  ClientFileResponse response;
  ManifestSink sink(response);
  if (auto r = qh_json::read_events(body, sink); !r) return std::unexpected(std::move(r).error());
  return response;
}

std::expected<FileManifest, qh_json::JsonError> FileManifest::deserialize(std::string_view body) {
  FileManifest manifest;
  ManifestSink sink(manifest);
  if (auto r = qh_json::read_events(body, sink); !r) return std::unexpected(std::move(r).error());
  return manifest;
}

std::expected<FileManifest, qh_json::JsonError> FileManifest::deserialize(std::span<const std::uint8_t> body) {
  return deserialize(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
}

}  // namespace qh_sync

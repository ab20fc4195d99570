// The add-on list: its strict reader straight from the JSON events, its signature
// check and its fetch.
#include "qh_addons/addon_list.hpp"

#include <array>
#include <limits>

#include "qh_base/try.hpp"
#include "qh_json/events.hpp"
#include "qh_log/log.hpp"
#include "qh_rt/time.hpp"
#include "qh_security/canon.hpp"
#include "qh_security/signature.hpp"

namespace qh_addons::service {
namespace {

// The records the reader builds, and the places a value can stand.
enum class Frame : std::uint8_t { Response, AddonSeq, Addon, FileSeq, File, TagSeq };

enum class Slot : std::uint8_t {
  Root,
  Addons,
  Signature,
  AddonElement,
  Slug,
  Name,
  Description,
  IconUrl,
  Author,
  ModrinthUrl,
  Files,
  Tags,
  FileElement,
  FileName,
  Size,
  Sha256,
  TagElement,
};

constexpr std::array<std::string_view, 2> kResponseKeys = {"addons", "signature"};
constexpr std::array<std::string_view, 8> kAddonKeys = {"slug",   "name",        "description", "iconUrl",
                                                        "author", "modrinthUrl", "files",       "tags"};
constexpr std::array<std::string_view, 3> kFileKeys = {"fileName", "size", "sha256"};

struct Level {
  Frame frame;
  bool array_form = false;
  std::size_t index = 0;   // array form: the next element's position
  int field = -1;          // object form: the field of the value that comes next
  std::uint32_t seen = 0;  // object form: fields given so far
};

std::span<const std::string_view> keys_of(Frame frame) {
  switch (frame) {
    case Frame::Response: return kResponseKeys;
    case Frame::Addon: return kAddonKeys;
    case Frame::File: return kFileKeys;
    default: return {};
  }
}

std::string_view struct_name(Frame frame) {
  switch (frame) {
    case Frame::Response: return "struct AddonsResponse";
    case Frame::Addon: return "struct AddonDto";
    case Frame::File: return "struct AddonFileDto";
    default: return "a sequence";
  }
}

class AddonsSink final : public qh_json::EventSink {
 public:
  explicit AddonsSink(AddonsResponse& out) : m_out(out) {}

  Result on_key(std::string&& key) override {
    if (m_skip_depth > 0) return {};
    Level& top = m_stack.back();
    const auto keys = keys_of(top.frame);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != key) continue;
      if (top.seen & (1u << i)) return std::unexpected(qh_json::duplicate_field(key));
      top.seen |= 1u << i;
      top.field = static_cast<int>(i);
      return {};
    }
    m_skip_next = true;
    return {};
  }

  Result on_null() override {
    if (skipped_scalar()) return {};
    const Slot slot = QH_TRY(slot_here());
    switch (slot) {
      case Slot::Addons: m_out.addons.clear(); break;
      case Slot::Signature: m_out.signature.reset(); break;
      case Slot::Name: m_addon.name.reset(); break;
      case Slot::Description: m_addon.description.reset(); break;
      case Slot::IconUrl: m_addon.icon_url.reset(); break;
      case Slot::Author: m_addon.author.reset(); break;
      case Slot::ModrinthUrl: m_addon.modrinth_url.reset(); break;
      case Slot::Files: m_addon.files.reset(); break;
      case Slot::Tags: m_addon.tags.reset(); break;
      case Slot::FileName: m_file.file_name.reset(); break;
      case Slot::Size: m_file.size = 0; break;
      case Slot::Sha256: m_file.sha256.reset(); break;
      default: return misplaced(slot, qh_json::found::null());
    }
    return value_done();
  }

  Result on_string(std::string&& v) override {
    if (skipped_scalar()) return {};
    const Slot slot = QH_TRY(slot_here());
    switch (slot) {
      case Slot::Signature: m_out.signature = std::move(v); break;
      case Slot::Slug: m_addon.slug = std::move(v); break;
      case Slot::Name: m_addon.name = std::move(v); break;
      case Slot::Description: m_addon.description = std::move(v); break;
      case Slot::IconUrl: m_addon.icon_url = std::move(v); break;
      case Slot::Author: m_addon.author = std::move(v); break;
      case Slot::ModrinthUrl: m_addon.modrinth_url = std::move(v); break;
      case Slot::FileName: m_file.file_name = std::move(v); break;
      case Slot::Sha256: m_file.sha256 = std::move(v); break;
      case Slot::TagElement: m_addon.tags->push_back(std::move(v)); break;
      default: return misplaced(slot, qh_json::found::string(v));
    }
    return value_done();
  }

  Result on_signed(std::int64_t v) override { return size_value(v, qh_json::found::integer(v)); }
  Result on_unsigned(std::uint64_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      if (skipped_scalar()) return {};
      return std::unexpected(qh_json::invalid_value(qh_json::found::integer(v), "i64"));
    }
    return size_value(static_cast<std::int64_t>(v), qh_json::found::integer(v));
  }
  Result on_float(double, std::string_view text) override { return other_scalar(qh_json::found::floating(text)); }
  Result on_bool(bool v) override { return other_scalar(qh_json::found::boolean(v)); }

  Result on_begin_object() override { return open(true); }
  Result on_begin_array() override { return open(false); }
  Result on_end_object() override { return close(); }
  Result on_end_array() override { return close(); }

 private:
  // True when the scalar arriving now is (part of) the value of a skipped key.
  bool skipped_scalar() {
    if (m_skip_depth > 0) return true;
    if (!m_skip_next) return false;
    m_skip_next = false;
    return true;
  }

  std::expected<Slot, std::string> slot_here() const {
    if (m_stack.empty()) return Slot::Root;
    const Level& top = m_stack.back();
    switch (top.frame) {
      case Frame::AddonSeq: return Slot::AddonElement;
      case Frame::FileSeq: return Slot::FileElement;
      case Frame::TagSeq: return Slot::TagElement;
      default: break;
    }
    std::size_t field = 0;
    if (top.array_form) {
      const auto count = keys_of(top.frame).size();
      if (top.index >= count) {
        return std::unexpected("invalid length " + std::to_string(top.index + 1) + ", expected " +
                               std::string(struct_name(top.frame)) + " with " + std::to_string(count) + " elements");
      }
      field = top.index;
    } else {
      field = static_cast<std::size_t>(top.field);
    }
    switch (top.frame) {
      case Frame::Response: return field == 0 ? Slot::Addons : Slot::Signature;
      case Frame::Addon: return static_cast<Slot>(static_cast<std::size_t>(Slot::Slug) + field);
      default: return static_cast<Slot>(static_cast<std::size_t>(Slot::FileName) + field);
    }
  }

  static std::string_view expected_at(Slot slot) {
    switch (slot) {
      case Slot::Root: return "struct AddonsResponse";
      case Slot::Addons:
      case Slot::Files:
      case Slot::Tags: return "a sequence";
      case Slot::AddonElement: return "struct AddonDto";
      case Slot::FileElement: return "struct AddonFileDto";
      case Slot::Size: return "i64";
      default: return "a string";
    }
  }

  static Result misplaced(Slot slot, const std::string& found) {
    return std::unexpected(qh_json::invalid_type(found, expected_at(slot)));
  }

  Result size_value(std::int64_t v, const std::string& found) {
    if (skipped_scalar()) return {};
    const Slot slot = QH_TRY(slot_here());
    if (slot != Slot::Size) return misplaced(slot, found);
    m_file.size = v;
    return value_done();
  }

  Result other_scalar(const std::string& found) {
    if (skipped_scalar()) return {};
    const Slot slot = QH_TRY(slot_here());
    return misplaced(slot, found);
  }

  // A value of the current place is complete.
  Result value_done() {
    if (m_stack.empty()) return {};
    Level& top = m_stack.back();
    if (top.array_form) {
      ++top.index;
    } else {
      top.field = -1;
    }
    return {};
  }

  Result open(bool object) {
    if (m_skip_depth > 0 || m_skip_next) {
      m_skip_next = false;
      ++m_skip_depth;
      return {};
    }
    const Slot slot = QH_TRY(slot_here());
    const std::string found = object ? qh_json::found::map() : qh_json::found::sequence();
    switch (slot) {
      case Slot::Root: push(Frame::Response, object); return {};
      case Slot::AddonElement:
        m_addon = AddonDto{};
        push(Frame::Addon, object);
        return {};
      case Slot::FileElement:
        m_file = AddonFileDto{};
        push(Frame::File, object);
        return {};
      case Slot::Addons:
        if (object) break;
        m_out.addons.clear();
        push(Frame::AddonSeq, false);
        return {};
      case Slot::Files:
        if (object) break;
        m_addon.files.emplace();
        push(Frame::FileSeq, false);
        return {};
      case Slot::Tags:
        if (object) break;
        m_addon.tags.emplace();
        push(Frame::TagSeq, false);
        return {};
      default: break;
    }
    return misplaced(slot, found);
  }

  void push(Frame frame, bool object) { m_stack.push_back(Level{.frame = frame, .array_form = !object}); }

  Result close() {
    if (m_skip_depth > 0) {
      --m_skip_depth;
      return {};
    }
    const Frame frame = m_stack.back().frame;
    m_stack.pop_back();
    if (frame == Frame::Addon) m_out.addons.push_back(std::move(m_addon));
    if (frame == Frame::File) m_addon.files->push_back(std::move(m_file));
    return value_done();
  }

  AddonsResponse& m_out;
  std::vector<Level> m_stack;
  std::size_t m_skip_depth = 0;
  bool m_skip_next = false;
  AddonDto m_addon;
  AddonFileDto m_file;
};

AddonError list_error(std::string text) { return AddonError{AddonError::List{std::move(text)}}; }

}  // namespace

std::expected<AddonsResponse, qh_json::JsonError> parse_addons_response(std::string_view body) {
  AddonsResponse response;
  AddonsSink sink(response);
  QH_TRY_VOID(qh_json::read_events(body, sink));
  return response;
}

bool addon_list_signature_valid(const AddonsResponse& response) {
  if (!response.signature || response.signature->empty()) return false;
  // A list with a control character in a field or a digest that is not SHA-256 hex
  // has no canonical text, so no signature can cover it.
  const auto text = qh_security::canon::checked_addon_list_text(response);
  return text && qh_security::verify_signature(*text, *response.signature);
}

asio::awaitable<std::expected<std::vector<AddonDto>, AddonError>> fetch_signed_addon_list(AddonsContext context) {
  const auto limit = context.timing.list_timeout;
  // One deadline for head and body: a trickled or endless body cannot hold the
  // add-on lock past it.
  auto body = co_await qh_rt::with_timeout(qh_net::api::get_bytes(limit, context.api, "/api/addons"), limit);
  if (!body) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    qh_net::api::ApiError timeout{qh_net::api::ApiError::Timeout{static_cast<std::uint64_t>(millis)}};
    co_return std::unexpected(list_error(qh_net::api::to_string(timeout)));
  }
  if (!*body) co_return std::unexpected(list_error(qh_net::api::to_string(body->error())));
  auto response = parse_addons_response(**body);
  if (!response) co_return std::unexpected(list_error(qh_net::api::to_string(qh_net::api::json_error(response.error()))));
  if (!addon_list_signature_valid(*response)) {
    co_return std::unexpected(
        list_error(qh_security::to_string(qh_security::SignatureError{qh_security::SignatureError::Kind::AddonListInvalid, {}})));
  }
  qh_log::info("[Security] Addon list signature verified ({} addon(s))", response->addons.size());
  co_return std::move(response->addons);
}

}  // namespace qh_addons::service

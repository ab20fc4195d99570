// The community's signed add-on list ("/api/addons"): its records, its strict
// reader and the fetch that hands on nothing before the signature has passed.
//
//   auto addons = co_await qh_addons::service::fetch_signed_addon_list(context);
//   if (!addons) log(to_string(addons.error()));
//   // "Список аддонов не подписан или подпись недействительна",
//   // "Request timeout: Request timeout after 5000ms", "Network error: <reader's message>"
//
// Only the file lines are signed (qh_security::canon::addon_list_text): name, hash and
// size of every file. Slugs, texts, tags and the order of the add-ons are not.
//
// Reading is strict: a key of the records given twice, a value of another type, a
// fractional size or one outside the signed 64-bit range fail the whole list; keys
// the records do not name are skipped; an array of the values in declared order
// stands for an object (missing trailing values are absent).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include <qh_addons/context.hpp>
#include <qh_addons/error.hpp>
#include <qh_json/error.hpp>

namespace qh_addons::service {

// One jar of an add-on. Absent differs from the empty text.
struct AddonFileDto {
  std::optional<std::string> file_name = {};  // "fileName"
  std::int64_t size = 0;                 // absent or null: 0
  std::optional<std::string> sha256 = {};

  friend bool operator==(const AddonFileDto&, const AddonFileDto&) = default;
};

struct AddonDto {
  std::string slug = {};  // absent: empty; null fails the list
  std::optional<std::string> name = {};
  std::optional<std::string> description = {};
  std::optional<std::string> icon_url = {};      // "iconUrl"
  std::optional<std::string> author = {};
  std::optional<std::string> modrinth_url = {};  // "modrinthUrl"
  std::optional<std::vector<AddonFileDto>> files = {};
  std::optional<std::vector<std::string>> tags = {};

  friend bool operator==(const AddonDto&, const AddonDto&) = default;
};

struct AddonsResponse {
  std::vector<AddonDto> addons = {};           // absent or null: empty
  std::optional<std::string> signature = {};  // base64 Ed448 over the canonical text

  friend bool operator==(const AddonsResponse&, const AddonsResponse&) = default;
};

// The body read as received (no byte-order mark handling).
[[nodiscard]] std::expected<AddonsResponse, qh_json::JsonError> parse_addons_response(std::string_view body);

// True when the response carries a non-empty signature valid for its canonical text
// under the process-wide key; a list that has no canonical text (a control character
// in a field, a digest that is not SHA-256 hex) is never valid.
[[nodiscard]] bool addon_list_signature_valid(const AddonsResponse& response);

// GET "/api/addons" (head and body within context.timing.list_timeout), read,
// verify; logs "[Security] Addon list signature verified (N addon(s))". Every
// failure is AddonError::List with its reason.
[[nodiscard]] asio::awaitable<std::expected<std::vector<AddonDto>, AddonError>> fetch_signed_addon_list(
    AddonsContext context);

}  // namespace qh_addons::service

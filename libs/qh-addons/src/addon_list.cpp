// The add-on list: its strict reader straight from the JSON events, its signature
// check and its fetch.
#include "qh_addons/addon_list.hpp"

#include "qh_json/records.hpp"
#include "qh_log/log.hpp"
#include "qh_security/canon.hpp"
#include "qh_security/signature.hpp"

namespace qh_addons::service {
namespace {

using qh_json::ArrayForm;
using qh_json::field;
using qh_json::kText;
using qh_json::Null;
using qh_json::record_of;
using qh_json::sequence_of;
using OptionalText = std::optional<std::string>;

// Every record may also be written as an array of its fields' values in this order.
constexpr qh_json::Field kFileFields[] = {
    field<&AddonFileDto::file_name>("fileName", kText<OptionalText>),
    field<&AddonFileDto::size>("size", qh_json::kInteger<std::int64_t>, Null::Empties),
    field<&AddonFileDto::sha256>("sha256", kText<OptionalText>),
};
constexpr auto kFile = record_of<AddonFileDto>("struct AddonFileDto", kFileFields, ArrayForm::Length);
constexpr auto kFiles = sequence_of<std::optional<std::vector<AddonFileDto>>>(kFile);
constexpr auto kTags = sequence_of<std::optional<std::vector<std::string>>>(kText<std::string>);

// "slug" may be absent (empty) but not null.
constexpr qh_json::Field kAddonFields[] = {
    field<&AddonDto::slug>("slug", kText<std::string>),
    field<&AddonDto::name>("name", kText<OptionalText>),
    field<&AddonDto::description>("description", kText<OptionalText>),
    field<&AddonDto::icon_url>("iconUrl", kText<OptionalText>),
    field<&AddonDto::author>("author", kText<OptionalText>),
    field<&AddonDto::modrinth_url>("modrinthUrl", kText<OptionalText>),
    field<&AddonDto::files>("files", kFiles),
    field<&AddonDto::tags>("tags", kTags),
};
constexpr auto kAddon = record_of<AddonDto>("struct AddonDto", kAddonFields, ArrayForm::Length);
constexpr auto kAddons = sequence_of<std::vector<AddonDto>>(kAddon);

// "addons": null is an empty list.
constexpr qh_json::Field kResponseFields[] = {
    field<&AddonsResponse::addons>("addons", kAddons, Null::Empties),
    field<&AddonsResponse::signature>("signature", kText<OptionalText>),
};
constexpr auto kResponse = record_of<AddonsResponse>("struct AddonsResponse", kResponseFields, ArrayForm::Length);

AddonError list_error(std::string text) { return AddonError{AddonError::List{std::move(text)}}; }

}  // namespace

std::expected<AddonsResponse, qh_json::JsonError> parse_addons_response(std::string_view body) {
  // A number past the 64-bit signed range is refused as out of range wherever it stands.
  return qh_json::read_record(body, kResponse, {.read = {}, .out_of_range_anywhere = true});
}

bool addon_list_signature_valid(const AddonsResponse& response) {
  if (!response.signature || response.signature->empty()) return false;
  // A list with a control character in a field or a digest that is not SHA-256 hex
  // has no canonical text, so no signature can cover it.
  const auto text = qh_security::canon::checked_addon_list_text(response);
  return text && qh_security::verify_signature(*text, *response.signature);
}

asio::awaitable<std::expected<std::vector<AddonDto>, AddonError>> fetch_signed_addon_list(AddonsContext context) {
  // One deadline for head and body: a trickled or endless body cannot hold the
  // add-on lock past it.
  const qh_net::api::RequestBounds bounds(context.timing.list_timeout, context.timing.list_timeout);
  auto body = co_await qh_net::api::get_bytes(bounds, context.api, "/api/addons");
  if (!body) co_return std::unexpected(list_error(qh_net::api::to_string(body.error())));
  auto response = parse_addons_response(*body);
  if (!response) co_return std::unexpected(list_error(qh_net::api::to_string(qh_net::api::json_error(response.error()))));
  if (!addon_list_signature_valid(*response)) {
    co_return std::unexpected(
        list_error(qh_security::to_string(qh_security::SignatureError{qh_security::SignatureError::Kind::AddonListInvalid, {}})));
  }
  qh_log::info("[Security] Addon list signature verified ({} addon(s))", response->addons.size());
  co_return std::move(response->addons);
}

}  // namespace qh_addons::service

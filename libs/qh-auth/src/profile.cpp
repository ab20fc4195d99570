/*
 * Reads a profile from JSON leniently: a missing member or one of the wrong type becomes an empty
 * string, an absent optional or an empty list instead of an error. A null value therefore gives an
 * empty profile, and callers that care must check before parsing.
 */
#include <qh_auth/profile.hpp>

#include <nlohmann/json.hpp>

namespace qh_auth::service {
namespace {

using Json = nlohmann::ordered_json;

std::string text_member(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Keeps a missing value apart from an empty one: "" stays an empty string, while null or a number
// counts as absent.
std::optional<std::string> optional_text_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <class Entry, class Read>
std::vector<Entry> list_member(const Json& object, const char* name, Read read) {
  std::vector<Entry> out;
  if (!object.is_object()) return out;
  const auto it = object.find(name);
  if (it == object.end() || !it->is_array()) return out;
  // Elements are not filtered, so the list is as long as the array; one that is not an object
  // becomes an entry with empty fields.
  for (const Json& element : *it) out.push_back(read(element));
  return out;
}

}  // namespace

MinecraftProfile parse_profile(const Json& value) {
  MinecraftProfile profile;
  profile.id = text_member(value, "id");
  profile.name = text_member(value, "name");
  profile.skins = list_member<ProfileSkin>(value, "skins", [](const Json& e) {
    return ProfileSkin{text_member(e, "id"), text_member(e, "state"), text_member(e, "url"),
                       optional_text_member(e, "variant")};
  });
  profile.capes = list_member<ProfileCape>(value, "capes", [](const Json& e) {
    return ProfileCape{text_member(e, "id"), text_member(e, "state"), text_member(e, "url"),
                       optional_text_member(e, "alias")};
  });
  return profile;
}

}  // namespace qh_auth::service

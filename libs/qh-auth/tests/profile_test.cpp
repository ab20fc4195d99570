/*
 * Pins down how parse_profile turns JSON into a MinecraftProfile: known fields are copied, unknown
 * ones dropped, and values of the wrong type become defaults instead of errors.
 */
#include <qh_auth/profile.hpp>

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace QH_TEST_FILE {
namespace {

using qh_auth::MinecraftProfile;
using qh_auth::ProfileCape;
using qh_auth::ProfileSkin;
using qh_auth::service::parse_profile;
using Json = nlohmann::ordered_json;

TEST(ParseProfile, ReadsEveryFieldAndIgnoresOthers) {
  // "extra" and "textureKey" have no counterpart in the expected value and must not disturb the
  // rest.
  const Json value = Json::parse(R"({"id":"0f3c","name":"Anna","extra":1,
    "skins":[{"id":"s1","state":"ACTIVE","url":"https://t/s1","variant":"SLIM","textureKey":"k"}],
    "capes":[{"id":"c1","state":"INACTIVE","url":"https://t/c1","alias":"Migrator"}]})");
  const MinecraftProfile expected{"0f3c", "Anna", {{"s1", "ACTIVE", "https://t/s1", "SLIM"}},
                                  {{"c1", "INACTIVE", "https://t/c1", "Migrator"}}};
  EXPECT_EQ(parse_profile(value), expected);
}

TEST(ParseProfile, WrongTypesNeverFail) {
  // A list of the wrong type becomes empty, but a wrong entry inside a list keeps its place as a
  // default one: [1,"x"] gives two empty skins. For variant, 5 counts as absent (nullopt), while
  // "" stays a present, empty string.
  const struct {
    const char* json;
    MinecraftProfile expected;
  } cases[] = {
      {R"({"skins":{},"capes":5})", {}},
      {R"({"skins":null})", {}},
      {R"({"skins":[1,"x"]})", {"", "", {ProfileSkin{}, ProfileSkin{}}, {}}},
      {R"({"id":123,"name":null})", {}},
      {R"({"name":"Bob"})", {"", "Bob", {}, {}}},
      {R"({"skins":[{"id":"s"}]})", {"", "", {{"s", "", "", std::nullopt}}, {}}},
      {R"({"skins":[{"variant":5}]})", {"", "", {ProfileSkin{}}, {}}},
      {R"({"skins":[{"variant":""}]})", {"", "", {{"", "", "", std::string()}}, {}}},
      {R"({"capes":[{"alias":"A"},[]]})", {"", "", {}, {ProfileCape{"", "", "", "A"}, ProfileCape{}}}},
      {R"([1,2])", {}},
      {R"("text")", {}},
      {R"(null)", {}},
  };
  for (const auto& c : cases) {
    // Names the JSON text in a failure, since the cases share one check.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(parse_profile(Json::parse(c.json)), c.expected);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

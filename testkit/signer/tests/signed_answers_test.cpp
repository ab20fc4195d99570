// Small answers with their canonical texts written out by hand, signed by the test
// signer and checked the way the launcher checks them.
#include "qh_testkit/signer.hpp"

#include <string>

#include <gtest/gtest.h>

#include "qh_json/ordered_map.hpp"
#include "qh_json/value.hpp"
#include "qh_security/base64.hpp"
#include "qh_security/canon.hpp"
#include "qh_sync/manifest.hpp"

namespace QH_TEST_FILE {
namespace {

using Json = nlohmann::ordered_json;

const char* const kManifest = R"({
  "version": "1.21.1-q7",
  "timestamp": 1734000000000,
  "client": {"url": "https://cdn.example/client.jar", "sha1": "c1c1000000000000000000000000000000000000", "sha256": "c256c25600000000000000000000000000000000000000000000000000000000", "size": 24000000},
  "libraries": {
    "org/lwjgl/lwjgl.jar": {"sha256": "aa01000000000000000000000000000000000000000000000000000000000000", "sha1": "bb01000000000000000000000000000000000000", "size": 800},
    "com/google/gson.jar": {"sha256": "aa02000000000000000000000000000000000000000000000000000000000000", "size": 300}
  },
  "natives": {"lwjgl-natives.dll": {"sha1": "bb03000000000000000000000000000000000000", "size": 120}},
  "mods": {"sodium.jar": {"sha256": "dd01000000000000000000000000000000000000000000000000000000000000", "sha1": "ee01000000000000000000000000000000000000", "size": 1000},
           "Fabric-API.jar": {"sha256": "dd02000000000000000000000000000000000000000000000000000000000000", "size": 2000}},
  "resourcepacks": {},
  "config": {"sodium-options.json": {"sha256": "ff01000000000000000000000000000000000000000000000000000000000000", "size": 64}},
  "other": null,
  "zips": {"mods.zip": {"sha256": "9901000000000000000000000000000000000000000000000000000000000000", "size": 5000, "url": "https://cdn.example/mods.zip"},
           "config.zip": {"sha256": "9902000000000000000000000000000000000000000000000000000000000000", "size": 80, "url": "https://cdn.example/config.zip"}},
  "java": {"jdk-21_windows-x64_bin.zip": {"fileName": "jdk-21_windows-x64_bin.zip", "sha256": "7701000000000000000000000000000000000000000000000000000000000000",
                                          "size": 190000000, "url": "https://cdn.example/jdk.zip"}}
})";

const std::pair<const char*, const char*> kManifestTexts[] = {
    {"mods", "v1\nmanifest-mods\nFabric-API.jar\tdd02000000000000000000000000000000000000000000000000000000000000\t2000\nsodium.jar\tdd01000000000000000000000000000000000000000000000000000000000000\t1000\n#zip\t9901000000000000000000000000000000000000000000000000000000000000\t5000"},
    {"resourcepacks", "v1\nmanifest-resourcepacks"},
    {"config", "v1\nmanifest-config\nsodium-options.json\tff01000000000000000000000000000000000000000000000000000000000000\t64\n#zip\t9902000000000000000000000000000000000000000000000000000000000000\t80"},
    {"other", "v1\nmanifest-other"},
    {"base",
     "v1\nmanifest-base\nversion\t1.21.1-q7\nclient\tc256c25600000000000000000000000000000000000000000000000000000000\tc1c1000000000000000000000000000000000000\t24000000"
     "\nlib\tcom/google/gson.jar\taa02000000000000000000000000000000000000000000000000000000000000\t\t300\nlib\torg/lwjgl/lwjgl.jar\taa01000000000000000000000000000000000000000000000000000000000000\tbb01000000000000000000000000000000000000\t800"
     "\nnat\tlwjgl-natives.dll\t\tbb03000000000000000000000000000000000000\t120\njava\tjdk-21_windows-x64_bin.zip\t7701000000000000000000000000000000000000000000000000000000000000\t190000000"},
};

const char* const kAssetIndex = R"({"objects": {
  "minecraft/sounds/ambient/cave1.ogg": {"hash": "5f3a000000000000000000000000000000000000", "size": 10233},
  "icons/icon_16x16.png": {"hash": "bdf4000000000000000000000000000000000000", "size": 3665},
  "minecraft/lang/ru_ru.json": {"hash": "0c1e000000000000000000000000000000000000", "size": 412000}}})";
const char* const kAssetText =
    "v1\nassets\nicons/icon_16x16.png\tbdf4000000000000000000000000000000000000\t3665\nminecraft/lang/ru_ru.json\t0c1e000000000000000000000000000000000000\t412000"
    "\nminecraft/sounds/ambient/cave1.ogg\t5f3a000000000000000000000000000000000000\t10233";

const char* const kAddonList = R"({"addons": [
  {"slug": "shaders", "name": "Шейдеры", "files": [{"fileName": "iris.jar", "sha256": "ab12", "size": 5000},
                                                  {"fileName": "Sodium-Extra.jar", "sha256": "cd34", "size": 700}]},
  {"slug": "maps", "files": [{"fileName": "journeymap.jar", "size": 900}]},
  {"slug": "empty", "files": null},
  {"slug": "nameless", "files": [{"sha256": "ef56", "size": 1}]}]})";
const char* const kAddonText =
    "v2\naddons\nSodium-Extra.jar\tcd34\t700\niris.jar\tab12\t5000\njourneymap.jar\t\t900\nnull\tef56\t1";

const char* const kServerList = R"({"region": "ru", "servers": [
  {"name": "Квендархольм", "ip": "play.quendarholm.example", "resourcePackPrompt": true},
  {"name": "Резерв", "ip": "reserve.quendarholm.example:25566", "resourcePackPrompt": false},
  {"ip": "backup.example"}]})";
const char* const kServerText =
    "v1\nru\nКвендархольм\tplay.quendarholm.example\t1\nРезерв\treserve.quendarholm.example:25566\t0"
    "\nnull\tbackup.example\t0";

const char* const kLauncherVersion =
    R"({"version": "2.0.1", "sha256Windows": "aa", "signature": "old", "notes": ["x", 1.50]})";
const char* const kLauncherVersionText = R"({"notes":["x",1.5],"sha256Windows":"aa","version":"2.0.1"})";

Json parse(const char* text) {
  auto v = qh_json::parse_value(text);
  EXPECT_TRUE(v.has_value());
  return v ? *v : Json();
}

// Every single changed byte of the text, and of the signature, is refused.
void expect_every_byte_matters(const qh_security::PublicKey& key, const std::string& text, const std::string& signature) {
  ASSERT_TRUE(key.verify(text, signature));
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string changed = text;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(key.verify(changed, signature)) << "text byte " << i;
  }
  const auto sig = qh_security::decode_signature_base64(signature);
  for (std::size_t i = 0; i < sig.size(); ++i) {
    auto changed = sig;
    changed[i] = static_cast<std::uint8_t>(changed[i] ^ 0x01);
    EXPECT_FALSE(key.verify(text, qh_security::encode_base64(changed))) << "signature byte " << i;
  }
}

class SignedAnswers : public ::testing::Test {
 protected:
  qh_testkit::Signer m_signer = qh_testkit::Signer::generate();
  qh_security::PublicKey m_key = m_signer.public_key();
};

TEST_F(SignedAnswers, ManifestSectionsVerifyOverHandWrittenTexts) {
  auto signed_json = m_signer.sign_manifest(parse(kManifest));
  ASSERT_TRUE(signed_json.has_value()) << signed_json.error();
  auto manifest = qh_sync::FileManifest::deserialize(signed_json->dump(2));
  ASSERT_TRUE(manifest.has_value()) << manifest.error().message();

  for (const auto& [section, text] : kManifestTexts) {
    SCOPED_TRACE(section);
    EXPECT_EQ(qh_security::canon::manifest_section_text(*manifest, section), text);
    const auto signature = manifest->signatures->find(section);
    ASSERT_NE(signature, nullptr);
    expect_every_byte_matters(m_key, text, **signature);
  }
  EXPECT_TRUE(qh_security::canon::verify_manifest_sections(m_key, *manifest).has_value());
}

TEST_F(SignedAnswers, ManifestRefusalsAndNothingRemembered) {
  using K = qh_security::SignatureError::Kind;
  auto signed_json = m_signer.sign_manifest(parse(kManifest));
  ASSERT_TRUE(signed_json.has_value());
  auto read = [](const Json& j) {
    auto m = qh_sync::FileManifest::deserialize(j.dump());
    EXPECT_TRUE(m.has_value());
    return m ? *m : qh_sync::FileManifest{};
  };
  const qh_sync::FileManifest good = read(*signed_json);
  auto verify = [&](const qh_sync::FileManifest& m) { return qh_security::canon::verify_manifest_sections(m_key, m); };
  ASSERT_TRUE(verify(good).has_value());

  // Unsigned manifest.
  qh_sync::FileManifest m = good;
  m.signatures.reset();
  EXPECT_EQ(verify(m).error(), (qh_security::SignatureError{K::ManifestUnsigned, {}}));

  // A section without its signature, null or empty.
  for (const char* how : {"absent", "null", "empty"}) {
    SCOPED_TRACE(how);
    Json j = *signed_json;
    if (std::string_view(how) == "absent") j["signatures"].erase("config");
    if (std::string_view(how) == "null") j["signatures"]["config"] = nullptr;
    if (std::string_view(how) == "empty") j["signatures"]["config"] = "";
    EXPECT_EQ(verify(read(j)).error(), (qh_security::SignatureError{K::SectionUnsigned, "config"}));
  }

  // mods comes first: a bad mods signature wins over a missing config one.
  Json j = *signed_json;
  j["signatures"].erase("config");
  j["signatures"]["mods"] = j["signatures"]["base"];
  EXPECT_EQ(verify(read(j)).error(), (qh_security::SignatureError{K::SectionInvalid, "mods"}));

  // A changed digest, an added digest where the signed entry had none, a changed size.
  m = good;
  m.mods.insert_or_assign("sodium.jar", qh_sync::FileEntry{"dd0f000000000000000000000000000000000000000000000000000000000000", "ee01000000000000000000000000000000000000", 1000});
  EXPECT_EQ(verify(m).error(), (qh_security::SignatureError{K::SectionInvalid, "mods"}));
  m = good;
  m.libraries.insert_or_assign("com/google/gson.jar", qh_sync::FileEntry{"aa02000000000000000000000000000000000000000000000000000000000000", "bb02000000000000000000000000000000000000", 300});
  EXPECT_EQ(verify(m).error(), (qh_security::SignatureError{K::SectionInvalid, "base"}));
  m = good;
  m.zips.insert_or_assign("config.zip", qh_sync::ManifestZipEntry{"9902000000000000000000000000000000000000000000000000000000000000", 81, std::nullopt});
  EXPECT_EQ(verify(m).error(), (qh_security::SignatureError{K::SectionInvalid, "config"}));
  m = good;
  m.other.insert_or_assign("options.txt", qh_sync::FileEntry{"01", std::nullopt, 1});
  EXPECT_EQ(verify(m).error(), (qh_security::SignatureError{K::SectionInvalid, "other"}));

  // Fields outside every text may change.
  m = good;
  m.client->url = "https://elsewhere.example/client.jar";
  m.timestamp = 1;
  EXPECT_TRUE(verify(m).has_value());

  // The good manifest still verifies after all the refusals: nothing was remembered.
  EXPECT_TRUE(verify(good).has_value());
}

struct AssetFile {
  std::optional<std::string> hash;
  std::int64_t size = 0;
};
struct AssetIndex {
  qh_json::OrderedMap<AssetFile> objects;
  std::optional<std::string> signature;
};

TEST_F(SignedAnswers, AssetIndex) {
  const Json signed_json = m_signer.sign_asset_index(parse(kAssetIndex));
  EXPECT_EQ(qh_testkit::asset_index_text(signed_json), kAssetText);
  expect_every_byte_matters(m_key, kAssetText, signed_json["signature"].get<std::string>());

  AssetIndex index;
  index.objects.insert_or_assign("minecraft/sounds/ambient/cave1.ogg", {"5f3a000000000000000000000000000000000000", 10233});
  index.objects.insert_or_assign("icons/icon_16x16.png", {"bdf4000000000000000000000000000000000000", 3665});
  index.objects.insert_or_assign("minecraft/lang/ru_ru.json", {"0c1e000000000000000000000000000000000000", 412000});
  EXPECT_FALSE(qh_security::canon::verify_asset_index(m_key, index));  // unsigned
  index.signature = signed_json["signature"].get<std::string>();
  EXPECT_TRUE(qh_security::canon::verify_asset_index(m_key, index));
  index.objects.insert_or_assign("icons/icon_16x16.png", {"bdf4000000000000000000000000000000000000", 3666});
  EXPECT_FALSE(qh_security::canon::verify_asset_index(m_key, index));
}

struct AddonFile {
  std::optional<std::string> file_name;
  std::optional<std::string> sha256;
  std::int64_t size = 0;
};
struct Addon {
  std::optional<std::vector<AddonFile>> files;
};
struct AddonList {
  std::vector<Addon> addons;
};

TEST_F(SignedAnswers, AddonList) {
  const Json signed_json = m_signer.sign_addon_list(parse(kAddonList));
  EXPECT_EQ(qh_testkit::addon_list_text(signed_json), kAddonText);
  expect_every_byte_matters(m_key, kAddonText, signed_json["signature"].get<std::string>());

  // The same list as the add-on service reads it, in another order of add-ons.
  const AddonList list{{{std::vector<AddonFile>{{std::nullopt, "ef56", 1}}},
                        {std::nullopt},
                        {std::vector<AddonFile>{{"journeymap.jar", std::nullopt, 900}}},
                        {std::vector<AddonFile>{{"iris.jar", "ab12", 5000}, {"Sodium-Extra.jar", "cd34", 700}}}}};
  const std::string text = qh_security::canon::addon_list_text(list);
  EXPECT_EQ(text, kAddonText);
  EXPECT_TRUE(m_key.verify(text, signed_json["signature"].get<std::string>()));
}

struct Server {
  std::optional<std::string> name;
  std::optional<std::string> ip;
  bool resource_pack_prompt = false;
};
struct ServerList {
  std::optional<std::string> region;
  std::vector<Server> servers;
  std::optional<std::string> signature;
};

TEST_F(SignedAnswers, ServerList) {
  const Json signed_json = m_signer.sign_server_list(parse(kServerList));
  EXPECT_EQ(qh_testkit::server_list_text(signed_json), kServerText);
  expect_every_byte_matters(m_key, kServerText, signed_json["signature"].get<std::string>());

  ServerList list{"ru",
                  {{"Квендархольм", "play.quendarholm.example", true},
                   {"Резерв", "reserve.quendarholm.example:25566", false},
                   {std::nullopt, "backup.example", false}},
                  signed_json["signature"].get<std::string>()};
  EXPECT_TRUE(qh_security::canon::verify_server_list(m_key, list));
  list.servers[1].resource_pack_prompt = true;
  EXPECT_FALSE(qh_security::canon::verify_server_list(m_key, list));
  list.servers[1].resource_pack_prompt = false;
  list.region = "other";
  EXPECT_FALSE(qh_security::canon::verify_server_list(m_key, list));
  list.region = "ru";
  list.signature = "";
  EXPECT_FALSE(qh_security::canon::verify_server_list(m_key, list));
}

TEST_F(SignedAnswers, LauncherVersionAndStartCommand) {
  Json answer = m_signer.sign_launcher_version(parse(kLauncherVersion));
  EXPECT_EQ(qh_security::canon::canonical_json_without_signature(answer), kLauncherVersionText);
  EXPECT_EQ(qh_security::verify_launcher_version(m_key, answer), true);
  expect_every_byte_matters(m_key, kLauncherVersionText, answer["signature"].get<std::string>());
  answer["version"] = "2.0.2";
  EXPECT_FALSE(qh_security::verify_launcher_version(m_key, answer).has_value());

  const Json start = m_signer.sign_start_command(parse(R"({"mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient", "args": ["--demo", 3]})"));
  const auto signature = qh_security::canon::signature_field(start);
  ASSERT_TRUE(signature);
  EXPECT_TRUE(m_key.verify(qh_security::canon::canonical_json_without_signature(start), *signature));
}

TEST(Signer, KeyTextsAndPemRoundTrip) {
  const auto signer = qh_testkit::Signer::generate();
  const std::string text = signer.public_key_text();
  EXPECT_EQ(text.size(), 92u);
  const auto key = qh_security::PublicKey::from_text(text);
  ASSERT_TRUE(key.usable());
  EXPECT_TRUE(key.verify("hello", signer.sign("hello")));
  auto again = qh_testkit::Signer::from_private_key_pem(signer.private_key_pem());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->public_key_text(), text);
  EXPECT_FALSE(qh_testkit::Signer::from_private_key_pem("nonsense").has_value());
  EXPECT_FALSE(qh_testkit::Signer::generate().public_key().verify("hello", signer.sign("hello")));
  EXPECT_FALSE(signer.sign_manifest(Json::array()).has_value());
  EXPECT_FALSE(signer.sign_manifest(Json::parse(R"({"mods": 5})")).has_value());
}

}  // namespace

}  // namespace QH_TEST_FILE

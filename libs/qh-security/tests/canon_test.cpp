#include "qh_security/canon.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "qh_json/ordered_map.hpp"

namespace QH_TEST_FILE {
namespace {

using Text = std::optional<std::string>;

// Records shaped like the launcher's, as far as the texts read them.
struct File {
  Text sha256;
  Text sha1;
  std::int64_t size = 0;
};
struct Client {
  Text url, sha1, sha256;
  std::int64_t size = 0;
};
struct Zip {
  Text sha256;
  std::int64_t size = 0;
  Text url;
};
struct Java {
  Text file_name, sha256;
  std::int64_t size = 0;
  Text url;
};
struct Manifest {
  Text version;
  std::optional<Client> client;
  qh_json::OrderedMap<File> libraries, natives, mods, resourcepacks, config, other;
  qh_json::OrderedMap<Zip> zips;
  qh_json::OrderedMap<Java> java;
  std::optional<qh_json::OrderedMap<Text>> signatures;
};

TEST(ManifestText, BaseSection) {
  Manifest m;
  m.version = "1.21.1-q7";
  m.client = Client{"https://u/client.jar", "c1", "c256", 100};
  m.libraries.insert_or_assign("org/z.jar", File{"z256", "z1", 3});
  m.libraries.insert_or_assign("org/a.jar", File{"a256", std::nullopt, -4});
  m.natives.insert_or_assign("n.dll", File{std::nullopt, "n1", 5});
  m.java.insert_or_assign("jdk.zip", Java{"ignored.zip", "j256", 7, "https://u/j"});
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "base"),
            "v1\nmanifest-base\nversion\t1.21.1-q7\nclient\tc256\tc1\t100"
            "\nlib\torg/a.jar\ta256\t\t-4\nlib\torg/z.jar\tz256\tz1\t3\nnat\tn.dll\t\tn1\t5\njava\tjdk.zip\tj256\t7");
  m.client.reset();
  m.version.reset();
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "base"),
            "v1\nmanifest-base\nversion\t"
            "\nlib\torg/a.jar\ta256\t\t-4\nlib\torg/z.jar\tz256\tz1\t3\nnat\tn.dll\t\tn1\t5\njava\tjdk.zip\tj256\t7");
}

TEST(ManifestText, OverrideSections) {
  Manifest m;
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "mods"), "v1\nmanifest-mods");
  m.zips.insert_or_assign("mods.zip", Zip{"zz", 40, "https://u/mods.zip"});
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "mods"), "v1\nmanifest-mods\n#zip\tzz\t40");
  m.mods.insert_or_assign("b.jar", File{"b256", "b1", 2});
  m.mods.insert_or_assign("a.jar", File{std::nullopt, "a1", 1});
  m.mods.insert_or_assign("\xC3\xA4.jar", File{"x", std::nullopt, 0});
  m.mods.insert_or_assign("B.jar", File{"y", std::nullopt, 0});
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "mods"),
            "v1\nmanifest-mods\nB.jar\ty\t0\na.jar\t\t1\nb.jar\tb256\t2\n\xC3\xA4.jar\tx\t0\n#zip\tzz\t40");
  m.config.insert_or_assign("c/x.toml", File{"c", std::nullopt, 9});
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "config"), "v1\nmanifest-config\nc/x.toml\tc\t9");
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "other"), "v1\nmanifest-other");
  EXPECT_EQ(qh_security::canon::manifest_section_text(m, "nothing"), "");
}

TEST(ManifestSignatures, RefusalsInSectionOrder) {
  const qh_security::PublicKey no_key;  // nothing verifies under it
  using K = qh_security::SignatureError::Kind;
  Manifest m;
  auto r = qh_security::canon::verify_manifest_sections(no_key, m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, K::ManifestUnsigned);

  m.signatures.emplace();
  m.signatures->insert_or_assign("mods", "AAAA");
  r = qh_security::canon::verify_manifest_sections(no_key, m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(qh_security::to_string(r.error()), "Недействительная подпись раздела манифеста 'mods'");

  m.signatures->insert_or_assign("mods", std::nullopt);
  r = qh_security::canon::verify_manifest_sections(no_key, m);
  EXPECT_EQ(qh_security::to_string(r.error()), "Раздел манифеста 'mods' не подписан");
  m.signatures->insert_or_assign("mods", "");
  r = qh_security::canon::verify_manifest_sections(no_key, m);
  EXPECT_EQ(qh_security::to_string(r.error()), "Раздел манифеста 'mods' не подписан");
}

struct AssetFile {
  Text hash;
  std::int64_t size = 0;
};
struct AssetIndex {
  std::map<std::string, AssetFile> objects;
  Text signature;
};

TEST(AssetIndexText, SortedByName) {
  AssetIndex index;
  index.objects["minecraft/sounds/b.ogg"] = {"bb", 20};
  index.objects["icons/a.png"] = {std::nullopt, -1};
  EXPECT_EQ(qh_security::canon::asset_index_text(index),
            "v1\nassets\nicons/a.png\t\t-1\nminecraft/sounds/b.ogg\tbb\t20");
  EXPECT_FALSE(qh_security::canon::verify_asset_index(qh_security::PublicKey{}, index));
  index.signature = "";
  EXPECT_FALSE(qh_security::canon::verify_asset_index(qh_security::PublicKey{}, index));
}

struct AddonFile {
  Text file_name;
  Text sha256;
  std::int64_t size = 0;
};
struct Addon {
  Text slug;
  std::optional<std::vector<AddonFile>> files;
};
struct AddonList {
  std::vector<Addon> addons;
};

TEST(AddonListText, LinesSortedAsWholeTexts) {
  AddonList list;
  list.addons.push_back({"second", std::vector<AddonFile>{{"b.jar", "bb", 2}, {std::nullopt, std::nullopt, 7}}});
  list.addons.push_back({"none", std::nullopt});
  list.addons.push_back({"first", std::vector<AddonFile>{{"a.jar", std::nullopt, 1}}});
  EXPECT_EQ(qh_security::canon::addon_list_text(list), "v2\naddons\na.jar\t\t1\nb.jar\tbb\t2\nnull\t\t7");
  EXPECT_EQ(qh_security::canon::addon_list_text(AddonList{}), "v2\naddons");
}

struct Server {
  Text name;
  Text ip;
  bool resource_pack_prompt = false;
};
struct ServerList {
  Text region;
  std::vector<Server> servers;
};

TEST(ServerListText, AnswerOrderAndNulls) {
  ServerList list{"ru", {{"Zeta", "z.example:25565", true}, {std::nullopt, "a.example", false}, {"Alpha", std::nullopt, false}}};
  EXPECT_EQ(qh_security::canon::server_list_text(list),
            "v1\nru\nZeta\tz.example:25565\t1\nnull\ta.example\t0\nAlpha\tnull\t0");
  EXPECT_EQ(qh_security::canon::server_list_text(ServerList{}), "v1\nnull");
}

TEST(CheckedTexts, FieldsThatCouldFoldAreRefused) {
  const std::string sha256(64, 'c');
  AddonList addons;
  addons.addons.push_back({"a", std::vector<AddonFile>{{"a.jar", sha256, 1}, {"b.jar", std::nullopt, 2}}});
  auto good = qh_security::canon::checked_addon_list_text(addons);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, qh_security::canon::addon_list_text(addons));

  struct Row {
    const char* name;
    std::optional<std::string> file_name;
    std::optional<std::string> sha;
  };
  const std::vector<Row> rows = {{"line feed in a name", "a.jar\nb.jar", sha256},
                                 {"tab in a digest", "a.jar", sha256 + "\t1"},
                                 {"unit separator", "a\x1f.jar", sha256},
                                 {"DEL", "a\x7f.jar", sha256},
                                 {"upper-case hexadecimal of the wrong length", "a.jar", std::string(63, 'C')}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AddonList list;
    list.addons.push_back({"a", std::vector<AddonFile>{{row.file_name, row.sha, 1}}});
    EXPECT_FALSE(qh_security::canon::checked_addon_list_text(list));
  }

  ServerList servers{"ru", {{"Zeta\nAlpha", "z.example", false}}};
  EXPECT_FALSE(qh_security::canon::checked_server_list_text(servers));
  servers.servers[0].name = "Zeta";
  EXPECT_EQ(qh_security::canon::checked_server_list_text(servers), qh_security::canon::server_list_text(servers));
  servers.region = "ru\t";
  EXPECT_FALSE(qh_security::canon::checked_server_list_text(servers));
}

TEST(CanonicalJson, WithoutSignature) {
  const auto answer = nlohmann::ordered_json::parse(R"({"z":1,"signature":"abc","a":{"signature":"kept"}})");
  EXPECT_EQ(qh_security::canon::canonical_json_without_signature(answer), R"({"a":{"signature":"kept"},"z":1})");
  EXPECT_EQ(qh_security::canon::signature_field(answer), "abc");
  EXPECT_EQ(qh_security::canon::signature_field(nlohmann::ordered_json::parse(R"({"signature":""})")), std::nullopt);
  EXPECT_EQ(qh_security::canon::signature_field(nlohmann::ordered_json::parse(R"({"signature":null})")), std::nullopt);
  EXPECT_EQ(qh_security::canon::signature_field(nlohmann::ordered_json::parse(R"({"signature":1})")), std::nullopt);
  EXPECT_EQ(qh_security::canon::signature_field(nlohmann::ordered_json::parse(R"({})")), std::nullopt);
}

}  // namespace

}  // namespace QH_TEST_FILE

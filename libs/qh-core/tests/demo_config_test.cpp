/*
 * Checks how a JSON file overrides a core configuration, and which files and texts are refused.
 * The fixture builds a private folder with a certificate file and a complete valid document, and
 * the refusal tests spoil one thing at a time, so that the expected error has a single cause.
 * Texts go straight to apply_demo_config_text; rules about links, modes, owners and size need real
 * files and go through apply_demo_config. Errors are compared by a fragment of their text.
 */
#include <qh_core/demo_config.hpp>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>
#include "qh_testkit/skip.hpp"

namespace QH_TEST_FILE {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using qh_core::CoreConfig;
using qh_core::demo::apply_demo_config;
using qh_core::demo::apply_demo_config_text;

// Parentheses matter here: with braces this would be a string of two characters, the one with code
// 64 and an 'a'. The result is 64 lowercase hex digits, the form certPin must have.
const std::string kPin(64, 'a');

class DemoConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_root / "service";
    fs::create_directory(m_dir);
    // The mode is set outright because the umask could leave the folder writable by the group,
    // which the loader refuses.
    fs::permissions(m_dir, fs::perms::owner_all, fs::perm_options::replace);
    // A header line without a certificate body is enough for the valid document to be accepted, so
    // a passing test here says nothing about whether a certificate can be parsed.
    write(m_dir / "ca.pem", "-----BEGIN CERTIFICATE-----\n");
  }

  // Sets exactly the given mode after writing, whatever the umask; the default lets only the owner
  // read and write.
  static void write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                    fs::perms::owner_write) {
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms, fs::perm_options::replace);
  }

  // Builds a fresh document on each call, so a change made for one case cannot leak into another.
  // The certificate path is absolute and lies in m_dir, which is why this is a member and not a
  // constant.
  Json valid() const {
    // The JSON library turns a braced list into an object when each element is a pair that starts
    // with a string. Json::array states the lists outright, so their meaning does not hang on that
    // rule.
    return {
        {"apiBaseUrl", "https://api.quendarholm.test:4443"},
        {"extraRootCertificates", Json::array({(m_dir / "ca.pem").string()})},
        {"certPin", kPin},
        {"spkiPins", Json::array({std::string(64, 'b'), "", ""})},
        {"signingPublicKey", "MEMwBQYDK2VxAzoA"},
        {"trustedDomains", Json::array({"quendarholm.test", "minecraft.test", "mojang.test", "fabricmc.test"})},
        {"apiHost", "api.quendarholm.test"},
        {"resolve", Json::array({"api.quendarholm.test:4443:127.0.0.1"})},
        {"publisherHosts", Json::array({"a.mojang.test", "b.minecraft.test", "c.minecraft.test:4443"})},
        {"microsoftSignIn",
         {{"authorizeAddress", "http://127.0.0.1:5000"},
          {"tokenAddress", "https://login.live.test:5001"},
          {"xboxLiveAddress", "https://user.auth.xboxlive.test:5001"},
          {"xstsAddress", "https://xsts.auth.xboxlive.test:5001"},
          {"minecraftAddress", "https://api.minecraftservices.test:5001"},
          {"clientId", "00000000-0000-0000-0000-000000000001"},
          {"siteName", "user.auth.xboxlive.test"},
          {"xboxLiveRelyingParty", "http://auth.xboxlive.test"},
          {"minecraftRelyingParty", "rp://api.minecraftservices.test/"}}},
        {"skinHosts",
         {{"accountApi", "api.mojang.test:4443"},
          {"sessionServer", "sessionserver.mojang.test:4443"},
          {"textureHosts", Json::array({"textures.minecraft.test", "textures.minecraft.test"})}}},
        {"defaultServer", "127.0.0.1:25565"},
    };
  }

  qh_testkit::ScratchDir m_scratch{"qh-demo-config"};
  fs::path m_root = m_scratch.path();
  fs::path m_dir;
};

TEST_F(DemoConfigTest, FillsEveryFieldItNames) {
  write(m_dir / "demo.json", valid().dump());
  CoreConfig config;
  // The document has no key for the paths, so the value kept here must still be there after the
  // call.
  const auto before_paths = config.paths.data_dir;
  ASSERT_TRUE(apply_demo_config(config, m_dir / "demo.json"));
  EXPECT_EQ(config.api_base_url, "https://api.quendarholm.test:4443");
  EXPECT_EQ(config.extra_root_certificates, std::vector<fs::path>{m_dir / "ca.pem"});
  EXPECT_EQ(config.pins.cert_pin, kPin);
  EXPECT_EQ(config.pins.spki_pins[0], std::string(64, 'b'));
  // An empty string is accepted as an entry of spkiPins, unlike in apiHost, where the table of
  // refused texts expects an error.
  EXPECT_EQ(config.pins.spki_pins[1], "");
  EXPECT_EQ(config.signing_public_key, "MEMwBQYDK2VxAzoA");
  EXPECT_EQ(config.trust.api_host, "api.quendarholm.test");
  EXPECT_EQ(config.trust.trusted_domains.size(), 4u);
  EXPECT_EQ(config.resolve, std::vector<std::string>{"api.quendarholm.test:4443:127.0.0.1"});
  EXPECT_EQ(config.publisher_hosts[2], "c.minecraft.test:4443");
  EXPECT_EQ(config.microsoft_sign_in.authorize_address, "http://127.0.0.1:5000");
  EXPECT_EQ(config.microsoft_sign_in.minecraft_relying_party, "rp://api.minecraftservices.test/");
  EXPECT_EQ(config.skin_hosts.session_server, "sessionserver.mojang.test:4443");
  EXPECT_EQ(config.default_server_address, "127.0.0.1:25565");
  EXPECT_EQ(config.paths.data_dir, before_paths);
}

TEST_F(DemoConfigTest, StrictTextsAreRefusedAndChangeNothing) {
  // Applies one change to a new valid document and gives its text.
  const auto with = [this](auto change) {
    Json j = valid();
    change(j);
    return j.dump();
  };
  // Erasing one of four domains leaves three, and the number 25565 is refused where a string is
  // due. The doubled keys are written as raw text because a Json object cannot hold a key twice.
  // Those texts also lack nearly all required keys, yet the doubled key is what must be reported,
  // so that check has to come before the one for missing keys.
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"not JSON", "{", "not a JSON document"},
      {"an array", "[]", "not a JSON object"},
      {"unknown key", with([](Json& j) { j["extra"] = 1; }), "unknown key \"extra\""},
      {"unknown nested key", with([](Json& j) { j["skinHosts"]["x"] = "y"; }), "unknown key \"skinHosts.x\""},
      {"missing key", with([](Json& j) { j.erase("certPin"); }), "missing key \"certPin\""},
      {"wrong type", with([](Json& j) { j["defaultServer"] = 25565; }), "\"defaultServer\" must be a string"},
      {"empty text", with([](Json& j) { j["apiHost"] = ""; }), "\"apiHost\" must be a non-empty string"},
      {"three domains", with([](Json& j) { j["trustedDomains"].erase(0); }), "\"trustedDomains\" must be 4 strings"},
      {"short pin", with([](Json& j) { j["certPin"] = "abc"; }), "\"certPin\" must be 64 lowercase hex digits"},
      {"plain http API", with([](Json& j) { j["apiBaseUrl"] = "http://api.quendarholm.test"; }), "\"apiBaseUrl\""},
      {"relative root", with([](Json& j) { j["extraRootCertificates"] = Json::array({"ca.pem"}); }),
       "not an absolute path"},
      {"missing root", with([](Json& j) { j["extraRootCertificates"] = Json::array({"/nonexistent/ca.pem"}); }),
       "No such file"},
      {"key twice", R"({"apiHost":"a","apiHost":"b"})", "key \"apiHost\" given twice"},
      {"nested key twice", R"({"skinHosts":{"accountApi":"a","accountApi":"b"}})",
       "key \"accountApi\" given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreConfig config;
    const CoreConfig before = config;
    auto r = apply_demo_config_text(config, c.text);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    // Some texts, such as the one with the missing root, carry a valid apiBaseUrl, signing key and
    // pin next to the bad value. A loader that filled the configuration while still checking could
    // show up here.
    EXPECT_EQ(config.api_base_url, before.api_base_url);
    EXPECT_EQ(config.signing_public_key, before.signing_public_key);
    EXPECT_EQ(config.pins.cert_pin, before.pins.cert_pin);
  }
}

TEST_F(DemoConfigTest, FilesThatOthersCouldChangeAreRefused) {
  const std::string text = valid().dump();
  // A private folder with an acceptable file, so that in the link cases the link is the only thing
  // wrong.
  fs::create_directory(m_root / "real");
  fs::permissions(m_root / "real", fs::perms::owner_all, fs::perm_options::replace);
  write(m_root / "real" / "demo.json", text);
  const struct {
    const char* name;
    // Called inside the loop, so each case sets up its files just before they are checked.
    std::function<fs::path()> make;
    const char* error;
  } cases[] = {
      {"file is a link",
       [&] {
         fs::create_symlink(m_root / "real" / "demo.json", m_dir / "link.json");
         return m_dir / "link.json";
       },
       "is a link"},
      {"folder is a link",
       [&] {
         fs::create_directory_symlink(m_root / "real", m_root / "linked");
         // The file at the end is a regular one; it is the folder in the path that is the link, so
         // looking at the last component alone would miss it.
         return m_root / "linked" / "demo.json";
       },
       "is a link"},
      {"group-writable file",
       [&] {
         write(m_dir / "g.json", text, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
         return m_dir / "g.json";
       },
       "writable by the group or others"},
      {"world-writable folder",
       [&] {
         fs::create_directory(m_root / "open");
         write(m_root / "open" / "demo.json", text);
         // Opened up only after the write. The file keeps its private mode, which leaves the
         // folder as the reason for the refusal: whoever can write to it could replace the file.
         fs::permissions(m_root / "open", fs::perms::all, fs::perm_options::replace);
         return m_root / "open" / "demo.json";
       },
       "writable by the group or others"},
      {"not a regular file",
       [&] {
         fs::create_directory(m_dir / "dir.json");
         // A private mode rules out the check on group and others as the cause.
         fs::permissions(m_dir / "dir.json", fs::perms::owner_all, fs::perm_options::replace);
         return m_dir / "dir.json";
       },
       "not a regular file"},
      {"too large",
       [&] {
         // One byte over the limit. Spaces alone are not JSON either, so expecting the size error
         // also shows that size is checked before parsing.
         write(m_dir / "big.json", std::string(qh_core::demo::kMaxDemoConfigBytes + 1, ' '));
         return m_dir / "big.json";
       },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CoreConfig config;
    auto r = apply_demo_config(config, c.make());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
  }
}

TEST_F(DemoConfigTest, FilesOfAnotherUserAreRefused) {
  if (::geteuid() != 0) QH_SKIP_FOR_ENVIRONMENT() << "giving a file to another user needs root";
  write(m_dir / "demo.json", valid().dump());
  // Root has created the file, so any other id makes it a stranger's.
  ASSERT_EQ(::chown((m_dir / "demo.json").c_str(), 65534, 65534), 0);
  CoreConfig config;
  auto r = apply_demo_config(config, m_dir / "demo.json");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("does not belong to the user"), std::string::npos) << r.error();

  // A root certificate of another user, named by a file of the user's own.
  write(m_dir / "ok.json", valid().dump());
  ASSERT_EQ(::chown((m_dir / "ca.pem").c_str(), 65534, 65534), 0);
  r = apply_demo_config(config, m_dir / "ok.json");
  ASSERT_FALSE(r);
  // The closing quote after ca.pem ties the error to the certificate: a complaint about ok.json
  // would not match.
  EXPECT_NE(r.error().find("ca.pem' does not belong to the user"), std::string::npos) << r.error();
}

}  // namespace

}  // namespace QH_TEST_FILE

// Signed records whose fields would fold one signed line into another: the text stays
// the same, so the signature alone can't tell them apart; the fields are refused.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "qh_security/canon.hpp"
#include "qh_sync/asset_index.hpp"
#include "qh_sync/manifest.hpp"
#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using nlohmann::ordered_json;
using qh_sync::test::signer;

// Digests of the right length and alphabet, 64 hex digits for SHA-256 and 40 for SHA-1, so the
// honest records pass the field checks.
const std::string kA = std::string(64, 'a');
const std::string kB = std::string(64, 'b');
const std::string kS1 = std::string(40, '1');
const std::string kS2 = std::string(40, '2');

// Unsigned baseline that each forged row edits. Libraries and mods hold two entries apiece, so
// that one record can be folded into its neighbour.
ordered_json honest_manifest() {
  ordered_json m;
  m["version"] = "1.21.1-q7";
  m["client"] = {{"url", "https://x/client.jar"}, {"sha1", kS1}, {"sha256", kA}, {"size", 5}};
  m["libraries"] = {{"org/x.jar", {{"sha256", kA}, {"sha1", kS1}, {"size", 1}}},
                    {"org/y.jar", {{"sha256", kB}, {"sha1", kS2}, {"size", 2}}}};
  m["natives"] = ordered_json::object();
  m["mods"] = {{"a.jar", {{"sha256", kA}, {"size", 1}}}, {"b.jar", {{"sha256", kB}, {"size", 2}}}};
  m["resourcepacks"] = ordered_json::object();
  m["config"] = ordered_json::object();
  m["other"] = ordered_json::object();
  return m;
}

// The honest manifest's signatures on a forged body.
std::expected<void, qh_security::SignatureError> verify_with_honest_signatures(ordered_json forged) {
  auto honest = signer().sign_manifest(honest_manifest());
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  EXPECT_TRUE(honest) << honest.error();
  forged["signatures"] = (*honest)["signatures"];
  auto read = qh_sync::FileManifest::deserialize(forged.dump());
  EXPECT_TRUE(read) << read.error().message();
  return qh_security::canon::verify_manifest_sections(*read);
}

// The control for the refusals below: without it they would also pass if verification rejected
// everything.
TEST(SignedRecords, SignersOwnOutputVerifies) {
  auto honest = signer().sign_manifest(honest_manifest());
  ASSERT_TRUE(honest) << honest.error();
  auto read = qh_sync::FileManifest::deserialize(honest->dump());
  ASSERT_TRUE(read);
  EXPECT_TRUE(qh_security::canon::verify_manifest_sections(*read));

  ordered_json index;
  index["objects"] = {{"a", {{"hash", kS1}, {"size", 1}}}, {"b", {{"hash", kS2}, {"size", 2}}}};
  auto signed_index = qh_sync::assets::parse_asset_index(signer().sign_asset_index(index).dump());
  ASSERT_TRUE(signed_index);
  EXPECT_TRUE(qh_security::canon::verify_asset_index(*signed_index));
}

TEST(SignedRecords, FoldedManifestRecordsAreRefused) {
  struct Row {
    const char* name;
    // Edits a fresh honest manifest in place; the honest signatures are attached only afterwards.
    std::function<void(ordered_json&)> fold;
    // The section that must be blamed: version, client and libraries fall under base, while mods
    // is signed separately.
    const char* section;
  };
  const std::vector<Row> rows = {
      {"mod folded into its neighbour's digest",
       [](ordered_json& m) {
         // The sha256 value swallows a.jar's size 1, the line break and b.jar's name and digest.
         // The entry's own size 2 then ends the second line, so one entry spells out the two
         // honest records.
         m["mods"] = {{"a.jar", {{"sha256", kA + "\t1\nb.jar\t" + kB}, {"size", 2}}}};
       },
       "mods"},
      {"client entry folded into the version",
       [](ordered_json& m) {
         // The version carries the whole client line, ending in size 5. The real client entry has
         // to go, or its line would appear twice.
         m["version"] = "1.21.1-q7\nclient\t" + kA + "\t" + kS1 + "\t5";
         m.erase("client");
       },
       "base"},
      {"library folded into another's sha1",
       [](ordered_json& m) {
         // Here sha1 is the field just before the size, so it takes in everything from org/x.jar's
         // size to org/y.jar's sha1, and size 2 closes the line.
         m["libraries"] = {{"org/x.jar", {{"sha256", kA}, {"sha1", kS1 + "\t1\nlib\torg/y.jar\t" + kB + "\t" + kS2}, {"size", 2}}}};
       },
       "base"},
      {"a key holding a tab",
       [](ordered_json& m) { m["mods"] = {{"a.jar\t" + kA + "\t1\nb.jar", {{"sha256", kB}, {"size", 2}}}}; },
       "mods"},
      {"DEL in the version", [](ordered_json& m) { m["version"] = std::string("1.21\x7f"); }, "base"},
      {"NUL in a mod name", [](ordered_json& m) { m["mods"]["x" + std::string(1, '\0') + ".jar"] = {{"sha256", kA}}; }, "mods"},
      {"digest shorter than its kind", [](ordered_json& m) { m["mods"]["a.jar"]["sha256"] = kA.substr(1); }, "mods"},
      {"digest not hexadecimal", [](ordered_json& m) { m["libraries"]["org/x.jar"]["sha1"] = std::string(40, 'g'); }, "base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ordered_json forged = honest_manifest();
    row.fold(forged);
    auto verified = verify_with_honest_signatures(forged);
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().kind, qh_security::SignatureError::Kind::SectionInvalid);
    EXPECT_EQ(verified.error().section, row.section);
  }
}

TEST(SignedRecords, FoldedAssetObjectIsRefused) {
  ordered_json honest;
  honest["objects"] = {{"a", {{"hash", kS1}, {"size", 1}}}, {"b", {{"hash", kS2}, {"size", 2}}}};
  const ordered_json signed_honest = signer().sign_asset_index(honest);
  ordered_json forged;
  // Object a's hash runs on through its size 1 and b's name and hash; with size 2 at the end, the
  // text reads as the two honest lines.
  forged["objects"] = {{"a", {{"hash", kS1 + "\t1\nb\t" + kS2}, {"size", 2}}}};
  forged["signature"] = signed_honest["signature"];
  auto index = qh_sync::assets::parse_asset_index(forged.dump());
  // Parsing accepts the malformed hash, so the refusal has to come from verification.
  ASSERT_TRUE(index);
  // Both give one text; only the honest one passes.
  EXPECT_EQ(qh_security::canon::asset_index_text(*index),
            qh_security::canon::asset_index_text(*qh_sync::assets::parse_asset_index(signed_honest.dump())));
  // With equal texts the borrowed signature matches, which leaves the check on the hash field as
  // the only ground for refusal.
  EXPECT_FALSE(qh_security::canon::verify_asset_index(*index));

  // A hash that is no SHA-1 is refused even under its own valid signature.
  ordered_json short_hash;
  short_hash["objects"] = {{"a", {{"hash", "a"}, {"size", 1}}}};
  auto refused = qh_sync::assets::parse_asset_index(signer().sign_asset_index(short_hash).dump());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(qh_security::canon::verify_asset_index(*refused));
}

}  // namespace

}  // namespace QH_TEST_FILE

/*
 * Pins which digest a signed manifest yields for a file: a non-empty sha256 wins, then a non-empty
 * sha1, and otherwise there is no hash at all. Each test parses a small JSON manifest and looks
 * keys up in one named section of it.
 */
#include "qh_sync/signed_file_hash.hpp"

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_hash::digest::HashAlgorithm;

TEST(SignedFileHash, PrefersSha256ThenSha1ThenNothing) {
  auto m = qh_sync::FileManifest::deserialize(R"({"libraries": {
      "both.jar": {"sha256": "AB12", "sha1": "cd34"},
      "empty256.jar": {"sha256": "", "sha1": "cd34"},
      "only1.jar": {"sha1": "ef56"},
      "none.jar": {"size": 5},
      "blank.jar": {"sha256": "", "sha1": ""}}})");
  ASSERT_TRUE(m.has_value());
  struct Case {
    const char* key;
    std::optional<qh_sync::SignedFileHash> expected;
  };
  // Digests come back as written, so AB12 keeps its capitals, and keys match exactly: neither
  // another letter case nor a leading ./ finds both.jar.
  const Case cases[] = {
      {"both.jar", qh_sync::SignedFileHash{"AB12", HashAlgorithm::Sha256}},
      {"empty256.jar", qh_sync::SignedFileHash{"cd34", HashAlgorithm::Sha1}},
      {"only1.jar", qh_sync::SignedFileHash{"ef56", HashAlgorithm::Sha1}},
      {"none.jar", std::nullopt},
      {"blank.jar", std::nullopt},
      {"BOTH.jar", std::nullopt},
      {"missing.jar", std::nullopt},
      {"./both.jar", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(qh_sync::signed_file_hash(*m, qh_sync::HashedSection::Libraries, c.key), c.expected);
  }
}

TEST(SignedFileHash, GivesItsOwnCopy) {
  auto m = qh_sync::FileManifest::deserialize(R"({"natives": {"a.so": {"sha256": "11"}}, "libraries": {"a.so": {"sha1": "33"}}})");
  ASSERT_TRUE(m.has_value());
  auto h = qh_sync::signed_file_hash(*m, qh_sync::HashedSection::Natives, "a.so");
  // The lookup ran first, so replacing the entry's 11 with 22 must leave h at 11.
  m->natives.insert_or_assign("a.so", qh_sync::FileEntry{"22", std::nullopt, 0});
  ASSERT_TRUE(h);
  EXPECT_EQ(h->digest, "11");
  EXPECT_EQ(qh_sync::signed_file_hash(*m, qh_sync::HashedSection::Libraries, "a.so")->digest, "33");
}

}  // namespace

}  // namespace QH_TEST_FILE

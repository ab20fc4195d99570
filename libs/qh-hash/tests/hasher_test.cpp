/*
 * Feeds known texts to the incremental hasher, whole and in pieces, and checks that neither the
 * split nor earlier input changes the digest.
 */
#include "qh_hash/hasher.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qh_hash::digest {
namespace QH_TEST_FILE {
namespace {

TEST(Hasher, GivesTheKnownDigestsWhateverThePieces) {
  struct Case {
    HashAlgorithm algorithm;
    std::string text;
    std::string hex;
  };
  // The 56-byte text matters for padding: with the marker byte and the 8-byte length it needs 65
  // bytes, one more than a 64-byte block, so a second block is hashed.
  const Case cases[] = {
      {HashAlgorithm::Sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashAlgorithm::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgorithm::Sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashAlgorithm::Sha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Hasher whole(c.algorithm);
    whole.update(c.text);
    EXPECT_EQ(whole.finish(), c.hex);
    // One byte at a time, with empty pieces between: the same digest.
    Hasher pieces(c.algorithm);
    for (char ch : c.text) {
      pieces.update(std::string(1, ch));
      pieces.update("");
    }
    EXPECT_EQ(pieces.finish(), c.hex);
    // After finish the hasher starts from nothing again.
    pieces.update(c.text);
    EXPECT_EQ(pieces.finish(), c.hex);
  }
}

TEST(Hasher, ResetForgetsWhatCameBefore) {
  Hasher hasher(HashAlgorithm::Sha1);
  // These 32 bytes do not fill a 64-byte block, so reset has to discard partial input as well.
  hasher.update("stale bytes of an earlier answer");
  hasher.reset();
  hasher.update("abc");
  EXPECT_EQ(hasher.finish(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_hash::digest

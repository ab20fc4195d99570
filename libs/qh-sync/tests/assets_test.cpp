/*
 * Checks how the asset index is fetched and kept, and how it is turned into a list of objects to
 * download. The session gets the signed index from the server once and holds it in a slot; the
 * plan then takes each distinct hash and judges the file on disk by its length or, where that
 * can't decide, by its digest. The tests go from the path of one object, through fetching and the
 * check of files, to the whole plan.
 */
#include "qh_sync/assets.hpp"

#include <gtest/gtest.h>

#include "qh_hash/digest.hpp"
#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
using qh_sync::assets::AssetObject;
using qh_sync::assets::ObjectCheck;
namespace fs = std::filesystem;


// Goes through a file because the digest function takes a path; the scratch file is removed again.
// A failed digest gives an empty string.
std::string sha1_of(const std::string& bytes, const fs::path& scratch) {
  write_file(scratch, bytes);
  auto d = qh_hash::digest::digest_file_blocking(scratch, qh_hash::digest::HashAlgorithm::Sha1);
  fs::remove(scratch);
  return d.value_or("");
}

class Assets : public SessionStand {
 protected:
  fs::path objects() const { return m_dir / "home" / "assets" / "objects"; }
};

// The folder is the first two bytes of the hash, so "ab12" lies at ab/ab12. The cut must not split
// a character: "é" is two bytes and is taken whole, but "€" is three, so its folder part is empty
// and the path starts with a slash.
TEST(AssetObjectFor, PathAndAddress) {
  EXPECT_EQ(qh_sync::assets::object_for_hash("ab12", "assets.example"),
            (AssetObject{"ab12", "ab/ab12", "https://assets.example/ab/ab12"}));
  // Two bytes that don't form whole characters give an empty part.
  EXPECT_EQ(qh_sync::assets::object_for_hash("\xc3\xa9z", "h").path, "\xc3\xa9/\xc3\xa9z");
  EXPECT_EQ(qh_sync::assets::object_for_hash("\xe2\x82\xac", "h").path, "/\xe2\x82\xac");
}

TEST_F(Assets, VerifiedIndexCachedOnceAndRefusalsNeverCached) {
  const nlohmann::ordered_json index = {{"objects", {{"a.png", {{"hash", "aa11" + std::string(36, '1')}, {"size", 3}}}}}};
  const std::string good = signer().sign_asset_index(index).dump();
  auto tampered = nlohmann::ordered_json::parse(good);
  // Changes the size from 3 to 4 after signing, so the signature is present but no longer fits the
  // content.
  tampered["objects"]["a.png"]["size"] = 4;

  for (const std::string& body : {index.dump(), tampered.dump(), std::string(R"({"objects": {}})")}) {
    serve(body);
    auto refused = m_rt.block_on(m_session->asset_index());
    ASSERT_FALSE(refused) << body;
    EXPECT_TRUE(refused.error().is<SyncError::Signature>());
    EXPECT_EQ(refused.error().to_string(), "Индекс ассетов не подписан или подпись недействительна");
    // A refused index must not stay in the slot, or the next call would hand it out without asking
    // the server.
    EXPECT_FALSE(m_session->asset_index_slot.peek());
  }
  // This body is unsigned as well, yet the error is Api and not Signature: the text is read before
  // its signature is looked at.
  serve(R"({"objects": {}, "objects": {}})");
  auto broken = m_rt.block_on(m_session->asset_index());
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().is<SyncError::Api>());
  EXPECT_NE(broken.error().to_string().find("Network error: duplicate field `objects`"), std::string::npos);
  // Three refusals and one unreadable body, each of which went to the server again.
  EXPECT_EQ(requests_to("/meta/assets"), 4u);

  serve(good);
  auto first = m_rt.block_on(m_session->asset_index());
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(first->objects.find("a.png")->hash, "aa11" + std::string(36, '1'));
  auto second = m_rt.block_on(m_session->asset_index());
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  // Only one request more for two calls, so the second was answered from the slot.
  EXPECT_EQ(requests_to("/meta/assets"), 5u);
}

TEST_F(Assets, ObjectFilesJudgedBySizeOrDigest) {
  write_file(objects() / "aa" / "aa11", "abc");
  write_file(objects() / "bb" / "bb22", "abcd");
  fs::create_directories(objects() / "cc" / "cc33");
  write_file(objects() / "dd" / "dd44", "x");
  // Results keep the order of the input. "abc" has the indexed 3 bytes and is present; "abcd" has
  // 4 and is downloaded. Size 0 means no known size, so dd44 has to be checked by digest, while
  // cc33 is downloaded because a folder stands in its place. A missing file and a path that climbs
  // out of the folder are downloads too.
  const auto checks = qh_sync::assets::check_object_files(
      objects(), {{"aa/aa11", 3}, {"bb/bb22", 3}, {"cc/cc33", 0}, {"dd/dd44", 0}, {"ee/ee55", 2}, {"../../x", 1}});
  const std::vector<ObjectCheck> expected = {{ObjectCheck::Outcome::Present, {}},
                                             {ObjectCheck::Outcome::Download, {}},
                                             {ObjectCheck::Outcome::Download, {}},
                                             {ObjectCheck::Outcome::CheckDigest, objects() / "dd" / "dd44"},
                                             {ObjectCheck::Outcome::Download, {}},
                                             {ObjectCheck::Outcome::Download, {}}};
  EXPECT_EQ(checks, expected);

  // After a cut-off step the length no longer vouches: the digest decides; another length still downloads.
  const auto after_cut = qh_sync::assets::check_object_files(objects(), {{"aa/aa11", 3}, {"bb/bb22", 3}}, false);
  EXPECT_EQ(after_cut, (std::vector<ObjectCheck>{{ObjectCheck::Outcome::CheckDigest, objects() / "aa" / "aa11"},
                                                 {ObjectCheck::Outcome::Download, {}}}));
}

TEST_F(Assets, PlanListsMissingObjectsOncePerHash) {
  const std::string same_length = "xyz";  // the indexed length, other content: trusted
  const std::string unsized = "no size given";
  const std::string unsized_sha1 = sha1_of(unsized, m_dir / "scratch");
  const std::string h1(40, '1');
  const std::string h2(40, '2');
  const std::string h3(40, '3');
  // Seven names give five objects to download: h2 is used twice and planned once, and the null
  // hash names no object. The upper-case hash counts as a different one from its lower-case twin.
  const nlohmann::ordered_json index = {{"objects",
                                         {{"one", {{"hash", h1}, {"size", 3}}},
                                          {"two", {{"hash", h2}, {"size", 5}}},
                                          {"two-again", {{"hash", h2}, {"size", 5}}},
                                          {"sized-ok", {{"hash", unsized_sha1}}},
                                          {"upper", {{"hash", upper(unsized_sha1)}}},
                                          {"null", {{"hash", nullptr}}},
                                          {"three", {{"hash", h3}, {"size", 0}}}}}};
  serve(signer().sign_asset_index(index).dump());

  // No objects folder: every distinct object is planned, nothing is looked at.
  auto first = m_rt.block_on(qh_sync::assets::plan_assets(m_session));
  ASSERT_TRUE(first) << first.error().to_string();
  std::vector<std::string> hashes;
  for (const auto& o : first->to_download) hashes.push_back(o.hash);
  EXPECT_EQ(hashes, (std::vector<std::string>{h1, h2, unsized_sha1, upper(unsized_sha1), h3}));
  EXPECT_EQ(first->to_download[0].path, "11/" + h1);
  // The plan carries the full index, including the names that led to no download.
  EXPECT_EQ(first->index.objects.size(), 7u);

  // Each file is there for one rule: h1 passes on its 3 bytes alone, the file without a size
  // passes by digest, and h3 has size 0, so its digest is taken and doesn't match. Nothing is
  // written for h2, which stays missing.
  write_file(objects() / "11" / h1, same_length);
  write_file(objects() / unsized_sha1.substr(0, 2) / unsized_sha1, unsized);
  write_file(objects() / upper(unsized_sha1).substr(0, 2) / upper(unsized_sha1), unsized);
  write_file(objects() / "33" / h3, "wrong");
  auto second = m_rt.block_on(qh_sync::assets::plan_assets(m_session));
  ASSERT_TRUE(second) << second.error().to_string();
  hashes.clear();
  for (const auto& o : second->to_download) hashes.push_back(o.hash);
  // An uppercase hash never equals the computed digest; "three" has no size and a wrong digest.
  EXPECT_EQ(hashes, (std::vector<std::string>{h2, upper(unsized_sha1), h3}));
  // Both plans used the index of one request; the second read it from the session.
  EXPECT_EQ(requests_to("/meta/assets"), 1u);
}

}  // namespace

}  // namespace QH_TEST_FILE

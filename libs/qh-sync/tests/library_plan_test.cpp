/*
 * Serves library lists to a sync session and checks which libraries end up planned for download
 * and which local files count as stale. A test builds LibraryFile values with lib, turns them into
 * a response body with json_of and hands that to serve; the planners then compare the fetched list
 * with files written under the home folder. A session keeps a list once it has been fetched, so
 * the body must be served before the first request, and a different answer later needs a new
 * session. The last test plans native libraries from the same kind of list and a fingerprint file.
 */
#include "qh_sync/library_plan.hpp"

#include <gtest/gtest.h>

#include "log_capture.hpp"
#include "qh_hash/digest.hpp"
#include "qh_paths/files.hpp"
#include "sync_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_hash::digest::HashAlgorithm;
using qh_sync::LibraryFile;
using qh_sync::SyncError;
using qh_sync::libraries::LibraryCheck;
namespace fs = std::filesystem;

using LibraryList = std::expected<std::vector<LibraryFile>, SyncError>;


// A failed digest marks the test as failed but doesn't stop it: the caller gets an empty string
// and goes on.
std::string digest_of(const fs::path& path, HashAlgorithm algorithm) {
  auto d = qh_hash::digest::digest_file_blocking(path, algorithm);
  EXPECT_TRUE(d);
  return d.value_or("");
}

// The name is built before file_name is moved from; the other way round it would be made from a
// moved-from string. lib("a.jar") gets the name "g:a.jar:1", size 0 and no digests. The platform
// stays unset, and tests that need one set it afterwards.
LibraryFile lib(std::string file_name, std::int64_t size = 0, std::optional<std::string> sha256 = std::nullopt,
                std::optional<std::string> sha1 = std::nullopt) {
  LibraryFile f;
  f.name = "g:" + file_name + ":1";
  f.file_name = std::move(file_name);
  f.size = size;
  f.sha256 = std::move(sha256);
  f.sha1 = std::move(sha1);
  return f;
}

// Optional fields are written only when set, so the reader sees an absent key and not a null. The
// size is written even when it is 0, which the checks treat as no size given.
nlohmann::ordered_json json_of(const std::vector<LibraryFile>& list) {
  nlohmann::ordered_json libraries = nlohmann::ordered_json::array();
  for (const auto& l : list) {
    nlohmann::ordered_json entry = {{"name", l.name}, {"fileName", l.file_name}, {"size", l.size}};
    if (l.platform) entry["platform"] = *l.platform;
    if (l.sha1) entry["sha1"] = *l.sha1;
    if (l.sha256) entry["sha256"] = *l.sha256;
    libraries.push_back(entry);
  }
  // nlohmann turns a list of pairs that start with a string into an object, so this is an object
  // with the one key "libraries", not an array.
  return {{"libraries", libraries}};
}

// Takes the pointer by value: the coroutine's own copy keeps the session alive while it is
// suspended.
asio::awaitable<LibraryList> ask(std::shared_ptr<qh_sync::SyncSession> s) { co_return co_await s->libraries(); }

class LibraryPlan : public SessionStand {
 protected:
  fs::path libs() const { return m_dir / "home" / "libraries"; }
};

TEST_F(LibraryPlan, ListFetchedOnceForConcurrentCallers) {
  const std::vector<LibraryFile> list = {lib("a.jar", 3), lib("b.jar")};
  serve(json_of(list).dump());
  // All eight callers must get the full list while the server counts one request, so a caller that
  // comes during a fetch has to share its result.
  auto results = ask_at_once(ask, 8);
  ASSERT_EQ(results.size(), 8u);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ(*r, list);
  }
  EXPECT_EQ(requests_to("/meta/libraries"), 1u);
}

// A failure must leave the slot empty, or the session would go on giving out the old error. Both
// an error status and bodies the reader refuses are tried.
TEST_F(LibraryPlan, FailedFetchesAreNotCachedAndReaderErrorsAreApiErrors) {
  serve("oops", 503);
  auto failed = m_rt.block_on(m_session->libraries());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<SyncError::Api>());
  EXPECT_FALSE(m_session->libraries_slot.peek());

  // These are well-formed JSON, yet refused: a repeated key, a fraction, an exponent form (though
  // 2e3 is a whole number) and 2^64 - 1, which is past the largest i64.
  const std::pair<std::string, std::string> bodies[] = {
      {R"({"libraries": [{"fileName": "a", "fileName": "b"}]})", "duplicate field `fileName`"},
      {R"({"libraries": [{"size": 1.5}]})", "expected i64"},
      {R"({"libraries": [{"size": 2e3}]})", "expected i64"},
      {R"({"libraries": [{"size": 18446744073709551615}]})", "expected i64"},
  };
  for (const auto& [body, text] : bodies) {
    serve(body);
    auto r = m_rt.block_on(m_session->libraries());
    ASSERT_FALSE(r) << body;
    ASSERT_TRUE(r.error().is<SyncError::Api>());
    const auto& api = std::get<SyncError::Api>(r.error().kind).error;
    EXPECT_TRUE(std::holds_alternative<qh_net::api::ApiError::Network>(api.kind)) << body;
    // rfind with start position 0 can match only at index 0, so this tests for a prefix.
    EXPECT_EQ(r.error().to_string().rfind("Network error: ", 0), 0u) << r.error().to_string();
    EXPECT_NE(r.error().to_string().find(text), std::string::npos) << r.error().to_string();
    EXPECT_FALSE(m_session->libraries_slot.peek());
  }
  // One request for the 503 answer and one for each of the four bodies.
  EXPECT_EQ(requests_to("/meta/libraries"), 5u) << "every failure asks again";

  serve(json_of({lib("a.jar")}).dump());
  ASSERT_TRUE(m_rt.block_on(m_session->libraries()));
  ASSERT_TRUE(m_rt.block_on(m_session->libraries()));
  // The first of the two calls fetches and the second is answered from the slot, so 5 becomes 6.
  EXPECT_EQ(requests_to("/meta/libraries"), 6u);
}

TEST_F(LibraryPlan, CheckLibraryOutcomes) {
  const std::string kilo(1000, 'k');
  // 999 and 1000 bytes lie on either side of the limit that applies when the list gives neither
  // digest nor size: a smaller file is a mismatch, one of 1000 bytes passes.
  write_file(libs() / "small.jar", std::string(999, 's'));
  write_file(libs() / "kilo.jar", kilo);
  write_file(libs() / "g" / "x.jar", "exact bytes");
  const fs::path x = libs() / "g" / "x.jar";
  const std::string x256 = digest_of(x, HashAlgorithm::Sha256);
  const std::string x1 = digest_of(x, HashAlgorithm::Sha1);
  const std::string wrong256(64, '0');
  // The file holds 11 bytes, so xs + 1 asks for 12 and must fail even with the right digest.
  const auto xs = static_cast<std::int64_t>(fs::file_size(x));

  struct Case {
    const char* what;
    LibraryFile library;
    LibraryCheck expected;
  };
  // A SHA-256 that isn't empty decides alone, even beside a correct SHA-1; an empty one counts as
  // absent and lets the SHA-1 decide. Hex case doesn't matter but length does: the first 40
  // characters of the right SHA-256 are still a mismatch. Names that lead out of the libraries
  // folder count as missing.
  const Case cases[] = {
      {"999 bytes, no digest or size", lib("small.jar"), LibraryCheck::mismatch(libs() / "small.jar")},
      {"1000 bytes, no digest or size", lib("kilo.jar"), LibraryCheck::up_to_date()},
      {"999 bytes with its size", lib("small.jar", 999), LibraryCheck::up_to_date()},
      {"size differs", lib("g/x.jar", xs + 1, x256), LibraryCheck::mismatch(x)},
      {"negative size is no size", lib("g/x.jar", -1, x256), LibraryCheck::up_to_date()},
      {"uppercase digest", lib("g/x.jar", xs, upper(x256)), LibraryCheck::up_to_date()},
      {"both digests: SHA-256 decides", lib("g/x.jar", 0, wrong256, x1), LibraryCheck::mismatch(x)},
      {"both digests right", lib("g/x.jar", 0, x256, x1), LibraryCheck::up_to_date()},
      {"empty sha256, sha1 decides", lib("g/x.jar", 0, "", x1), LibraryCheck::up_to_date()},
      {"empty sha256, wrong sha1", lib("g/x.jar", 0, "", std::string(40, 'f')), LibraryCheck::mismatch(x)},
      {"digest of another length", lib("g/x.jar", 0, x256.substr(0, 40)), LibraryCheck::mismatch(x)},
      {"climbing name", lib("../outside/x.jar", 0, x256), LibraryCheck::missing()},
      {"absolute name", lib("/etc/passwd"), LibraryCheck::missing()},
      {"absent file", lib("g/none.jar", 0, x256), LibraryCheck::missing()},
  };
  const qh_sync::libraries::CheckContext context{libs(), m_cache};
  for (const auto& c : cases) {
    auto outcome = m_rt.block_on(qh_sync::libraries::check_library(context, c.library));
    EXPECT_EQ(outcome, c.expected) << c.what;
  }

  // A size that differs decides before any digest: a cached digest that would match
  // doesn't help, and nothing was hashed for that file.
  write_file(libs() / "sized.jar", "four");
  const fs::path sized = libs() / "sized.jar";
  // The cache is asked by path, size and modification time, so the last two must be those of the
  // file on disk.
  auto st = qh_paths::node::stat(sized);
  ASSERT_TRUE(st);
  EXPECT_EQ(m_rt.block_on(qh_sync::libraries::check_library(context, lib("sized.jar", 5, wrong256))),
            LibraryCheck::mismatch(sized));
  EXPECT_FALSE(m_cache->get(qh_hash::cache::cache_key(sized), st->size, st->mtime_ms, HashAlgorithm::Sha256));
  // With the right size the digest comes from the cache, not from the file.
  m_cache->insert(qh_hash::cache::cache_key(sized), st->size, st->mtime_ms, HashAlgorithm::Sha256, wrong256);
  // The inserted digest isn't that of "four", so this outcome can only come from the cache entry.
  EXPECT_EQ(m_rt.block_on(qh_sync::libraries::check_library(context, lib("sized.jar", 4, wrong256))),
            LibraryCheck::up_to_date());
}

// Two of the four libraries drop out: n.jar because its name marks it as a native, w.jar because
// it is for another platform. a.jar and l.jar remain, hence "2 to download". The expectations hold
// on a Linux host.
TEST_F(LibraryPlan, MissingFolderPlansEverythingWithoutChecks) {
  auto native = lib("n.jar");
  native.name = "g:n:1:natives-linux";
  auto windows = lib("w.jar");
  windows.platform = "windows";
  auto linux_only = lib("l.jar", 0, std::string(64, 'a'));
  linux_only.platform = "linux";
  serve(json_of({lib("a.jar", 10), native, windows, linux_only}).dump());
  // Earlier tests may have logged the same text, so the counts are taken before planning and must
  // each grow by one.
  const std::size_t lines = count_in_log("[Perf] sync plan libraries: list ");
  const std::size_t counted = count_in_log(" ms (2 to download)");
  auto plan = m_rt.block_on(qh_sync::libraries::plan_libraries(m_session));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->to_download, (std::vector<LibraryFile>{lib("a.jar", 10), linux_only}));
  EXPECT_TRUE(plan->stale_paths.empty());
  EXPECT_FALSE(fs::exists(libs())) << "planning creates nothing";
  EXPECT_FALSE(fs::exists(m_cache->path())) << "nothing was hashed, so the cache had nothing to save";
  EXPECT_EQ(count_in_log("[Perf] sync plan libraries: list "), lines + 1);
  EXPECT_EQ(count_in_log(" ms (2 to download)"), counted + 1);
}

// good.jar matches in size (12) and digest and lands in neither list. bad.jar fails by its digest,
// tiny.jar by being under 1000 bytes; both exist, so they are stale as well as due for download.
// gone.jar and ../escape.jar count as missing and give no stale path.
TEST_F(LibraryPlan, MixedOutcomesSortedIntoTheTwoLists) {
  write_file(libs() / "good.jar", "good library");
  write_file(libs() / "bad.jar", "tampered library");
  write_file(libs() / "tiny.jar", "tiny");
  const std::string good = qh_testkit::sha256_hex("good library");
  const std::vector<LibraryFile> list = {lib("good.jar", 12, good), lib("bad.jar", 0, good), lib("gone.jar", 5, good),
                                         lib("tiny.jar"), lib("../escape.jar")};
  serve(json_of(list).dump());
  auto plan = m_rt.block_on(qh_sync::libraries::plan_libraries(m_session));
  ASSERT_TRUE(plan) << plan.error().to_string();
  EXPECT_EQ(plan->to_download, (std::vector<LibraryFile>{list[1], list[2], list[3], list[4]}));
  EXPECT_EQ(plan->stale_paths, (std::vector<fs::path>{libs() / "bad.jar", libs() / "tiny.jar"}));
  EXPECT_TRUE(fs::exists(m_cache->path())) << "the computed digests were saved";
  EXPECT_EQ(read_file(libs() / "bad.jar"), "tampered library") << "planning removes nothing";

  // The list's error ends the planning.
  auto fresh = std::make_shared<qh_sync::SyncSession>(m_session->api, m_session->home_dir, m_session->game_dir,
                                                      m_cache, nullptr, m_cancel.child_token(), m_session->timing);
  // m_session already holds its list and wouldn't ask again; the new session has an empty slot, so
  // this answer reaches it.
  serve("nope", 500);
  auto failed = m_rt.block_on(qh_sync::libraries::plan_libraries(fresh));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is<SyncError::Api>());
}

TEST_F(LibraryPlan, NativesPlanComparesTheFingerprintFile) {
  auto n1 = lib("org/lwjgl-linux.jar", 0, "AB12");
  n1.name = "org.lwjgl:lwjgl:3:natives-linux";
  auto n2 = lib("a/glfw-linux.jar", 0, std::nullopt, "FF");
  n2.name = "org.lwjgl:glfw:3:natives-linux-x86_64";
  auto arm = lib("a/arm.jar", 0, "CC");
  arm.name = "org.lwjgl:glfw:3:natives-linux-arm64";
  // plain.jar has no natives name and arm is for another processor, so both are left out on an
  // x86_64 host. n1 names no architecture and is taken.
  serve(json_of({lib("plain.jar"), n1, n2, arm}).dump());
  const fs::path marker = m_dir / "home" / "natives" / ".natives-manifest";
  // One "fileName:digest" line per chosen native, sorted by file name, with the digest in lower
  // case. glfw has no SHA-256, so its SHA-1 FF is used. The natives list itself keeps the server's
  // order, n1 before n2.
  const std::string wanted = "a/glfw-linux.jar:ff\norg/lwjgl-linux.jar:ab12";

  auto absent = m_rt.block_on(qh_sync::natives::plan_natives(m_session));
  ASSERT_TRUE(absent) << absent.error().to_string();
  EXPECT_EQ(absent->natives, (std::vector<LibraryFile>{n1, n2}));
  EXPECT_EQ(absent->manifest_text, wanted);
  EXPECT_FALSE(absent->unchanged);

  // A newline at the end must not make the fingerprint look changed.
  write_file(marker, wanted + "\n");
  auto same = m_rt.block_on(qh_sync::natives::plan_natives(m_session));
  ASSERT_TRUE(same);
  EXPECT_TRUE(same->unchanged);

  // The remaining line still matches, but glfw is missing from the text, and that is enough to
  // count as changed.
  write_file(marker, "org/lwjgl-linux.jar:ab12");
  auto changed = m_rt.block_on(qh_sync::natives::plan_natives(m_session));
  ASSERT_TRUE(changed);
  EXPECT_FALSE(changed->unchanged);

  // create_directories fails while a regular file has this name, so the file has to go first.
  fs::remove(marker);
  fs::create_directories(marker);  // unreadable as a file
  auto folder = m_rt.block_on(qh_sync::natives::plan_natives(m_session));
  ASSERT_TRUE(folder);
  // A marker that can't be read counts as changed; it doesn't make the planning fail.
  EXPECT_FALSE(folder->unchanged);
  EXPECT_EQ(requests_to("/meta/libraries"), 1u) << "one list for the whole session";
}

}  // namespace

}  // namespace QH_TEST_FILE

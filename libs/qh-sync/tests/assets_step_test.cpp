#include "qh_sync/assets_step.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "game_stand.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace qh_sync::test;
using qh_sync::SyncError;
namespace fs = std::filesystem;

class AssetsStep : public GameStand {
 protected:
  std::expected<void, SyncError> run(qh_sync::assets::AssetsTiming timing = fast()) {
    return m_rt.block_on(qh_sync::assets::sync_assets(m_session, std::nullopt, timing));
  }
  static qh_sync::assets::AssetsTiming fast() {
    qh_sync::assets::AssetsTiming t;
    t.pass_pause = 1ms;
    return t;
  }
  std::size_t object_requests() const {
    std::size_t n = 0;
    for (const auto& r : m_server->requests()) n += r.target.starts_with("/meta/") ? 0 : 1;
    return n;
  }
  std::vector<qh_sync::SyncProgress> download_reports() {
    std::vector<qh_sync::SyncProgress> out;
    for (auto& p : progress())
      if (p.phase == qh_sync::SyncPhase::LoadingResources) out.push_back(p);
    return out;
  }
  // Object paths of the game ("/ab/ab…"), in index order, one per distinct hash.
  std::vector<std::string> object_paths() const {
    std::vector<std::string> out;
    for (const auto& [name, o] : m_game.assets["objects"].items()) {
      const std::string h = o["hash"];
      const std::string p = "/" + h.substr(0, 2) + "/" + h;
      if (std::ranges::find(out, p) == out.end()) out.push_back(p);
    }
    return out;
  }
  fs::path index_file() const { return home() / "assets" / "indexes" / "index.json"; }
  fs::path mark() const { return home() / "assets" / qh_sync::assets::kObjectsPending; }
  // Every object file with an indexed size overwritten by zeros of its length, as a
  // power cut can leave what was not yet on disk; gives how many.
  std::size_t zero_sized_objects() {
    std::size_t n = 0;
    for (const auto& [name, o] : m_game.assets["objects"].items()) {
      if (!o.contains("size")) continue;
      const std::string h = o["hash"];
      const fs::path file = home() / "assets" / "objects" / h.substr(0, 2) / h;
      if (read_file(file) == std::string(fs::file_size(file), '\0')) continue;  // two names, one object
      write_file(file, std::string(fs::file_size(file), '\0'));
      ++n;
    }
    return n;
  }
};

TEST(AssetPasses, LimitShrinksOnlyAboveThirtyPercent) {
  struct Case {
    std::size_t limit, failed, tried, next;
  };
  for (const Case c : {Case{8, 3, 10, 8}, Case{8, 4, 10, 4}, Case{4, 10, 10, 2}, Case{2, 5, 5, 2}, Case{8, 0, 10, 8},
                       Case{5, 5, 5, 2}, Case{6, 6, 6, 3}}) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.failed << "/" << c.tried);
    EXPECT_EQ(qh_sync::assets::next_limit(c.limit, c.failed, c.tried), c.next);
  }
}

TEST_F(AssetsStep, DownloadsEveryObjectOnceAndWritesTheIndexFile) {
  ASSERT_TRUE(run());
  expect_published("assets/");
  // Two names share one hash: one request for it.
  EXPECT_EQ(object_requests(), object_paths().size());
  const std::string index = read_file(index_file());
  EXPECT_TRUE(index.starts_with(R"({"objects":{"minecraft/sounds/s0.ogg":{"hash":")")) << index;
  EXPECT_NE(index.find(R"("minecraft/sounds/s1.ogg":{"hash":")" + std::string(m_game.assets["objects"]["minecraft/sounds/s1.ogg"]["hash"]) + R"(","size":0})"),
            std::string::npos)
      << index;
  EXPECT_EQ(index.find("signature"), std::string::npos);
  auto reports = progress();
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].stage, "Ресурсы игры");
  EXPECT_EQ(reports[0].detail, "Проверка ресурсов...");
  EXPECT_EQ(reports[0].total, 1u);
  auto downloads = download_reports();
  ASSERT_FALSE(downloads.empty());
  EXPECT_EQ(downloads.back().done, object_paths().size());
  EXPECT_EQ(downloads.back().stage, std::to_string(object_paths().size()) + "/" + std::to_string(object_paths().size()) + " файлов");

  // An existing index file, or a folder in its place, is never rewritten.
  write_file(index_file(), "older index");
  fs::remove_all(home() / "assets" / "objects");
  m_server->clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(read_file(index_file()), "older index");
  fs::remove(index_file());
  fs::create_directories(index_file());
  ASSERT_TRUE(run());
  EXPECT_TRUE(fs::is_directory(index_file()));
}

TEST_F(AssetsStep, ACutOffStepLeavesItsMarkAndTheNextChecksItsObjectsByDigest) {
  // The mark is on disk before the first object is asked for, and gone after the step.
  const std::string first = object_paths()[0];
  std::atomic<bool> marked_before = false;
  answer(first, [this, &marked_before](const Request& r) {
    marked_before = fs::exists(mark());
    return m_game.serve(r);
  });
  ASSERT_TRUE(run());
  EXPECT_TRUE(marked_before);
  EXPECT_FALSE(fs::exists(mark()));

  // A step that completed: objects of the indexed length are trusted, their content not read.
  const std::size_t zeroed = zero_sized_objects();
  ASSERT_GE(zeroed, 3u);
  fresh();
  m_server->clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(object_requests(), 0u);

  // A step cut off (its mark left): every present object is checked once, the zeroed ones fetched again.
  write_file(mark(), "1");
  fresh();
  m_server->clear_log();
  ASSERT_TRUE(run());
  expect_published("assets/");
  EXPECT_EQ(object_requests(), zeroed);
  EXPECT_FALSE(fs::exists(mark()));

  // Nothing wrong with what the cut-off step left: nothing fetched, and the mark goes too.
  write_file(mark(), "1");
  fresh();
  m_server->clear_log();
  ASSERT_TRUE(run());
  EXPECT_EQ(object_requests(), 0u);
  EXPECT_FALSE(fs::exists(mark()));
}

TEST_F(AssetsStep, FiveQuickObjectsGiveTwoReports) {
  qh_testkit::GameShape shape;
  shape.assets = 5;
  use_game(shape);
  auto index = m_game.assets;
  index.erase("signature");
  nlohmann::ordered_json objects = nlohmann::ordered_json::object();
  for (int i = 0; i < 5; ++i) {  // five distinct objects
    const std::string bytes = "object " + std::to_string(i);
    const std::string h = qh_testkit::sha1_hex(bytes);
    objects["o" + std::to_string(i)] = {{"hash", h}, {"size", bytes.size()}};
    m_game.by_path["/" + h.substr(0, 2) + "/" + h] = bytes;
  }
  m_game.assets = signer().sign_asset_index({{"objects", objects}});
  auto timing = fast();
  timing.report_interval = std::chrono::hours(1);
  ASSERT_TRUE(run(timing));
  auto reports = download_reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[1].done, 5u);
  EXPECT_EQ(reports[1].stage, "5/5 файлов");
  for (const auto& r : reports) {
    EXPECT_EQ(r.total, 5u);
    EXPECT_TRUE(r.speed_mb_s.has_value());
    EXPECT_FALSE(r.detail.has_value());
  }
}

TEST_F(AssetsStep, PassesEndWhenTheFailuresExceedTwiceTheTotal) {
  struct Case {
    const char* name;
    std::size_t failing;  // the first `failing` objects always fail
    std::size_t passes;
    std::uint64_t reported;
  };
  // 5 objects of the default game (two names share a hash).
  for (const Case c : {Case{"all fail: three passes", 5, 3, 5}, Case{"one of five fails: eleven passes", 1, 11, 1}}) {
    SCOPED_TRACE(c.name);
    use_game(qh_testkit::GameShape{});
    fs::remove_all(home() / "assets");
    const auto paths = object_paths();
    ASSERT_EQ(paths.size(), 5u);
    for (std::size_t i = 0; i < c.failing; ++i) {
      // The wrong bytes: each verified download makes three attempts of one request.
      answer(paths[i], [](const Request&) { return Reply::text(200, "wrong bytes"); });
    }
    m_server->clear_log();
    auto done = run();
    ASSERT_FALSE(done);
    ASSERT_TRUE(done.error().is<SyncError::AssetsFailed>()) << done.error().to_string();
    EXPECT_EQ(std::get<SyncError::AssetsFailed>(done.error().kind).count, c.reported);
    EXPECT_EQ(done.error().to_string(), "Не удалось загрузить " + std::to_string(c.reported) +
                                            " файлов ресурсов. Возможно, серверы Mojang недоступны или заблокированы.");
    EXPECT_EQ(requests_to(paths[0]), 3 * c.passes);
    std::lock_guard lock(m_answers_mutex);
    m_answers.clear();
  }
}

TEST_F(AssetsStep, CancellationEndsThePasses) {
  const auto paths = object_paths();
  // The run is cancelled while the first object is being served.
  answer(paths[0], [this](const Request&) {
    m_cancel.cancel();
    auto r = Reply::text(200, "late");
    r.head_delay = 200ms;
    return r;
  });
  auto done = run();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().is<SyncError::Cancelled>()) << done.error().to_string();
  // Cancelled before the step: no object is asked for.
  m_server->clear_log();
  fs::remove_all(home() / "assets");
  auto again = run();
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is<SyncError::Cancelled>());
  EXPECT_EQ(object_requests(), 0u);
}

TEST_F(AssetsStep, ObjectWithoutAProperHashIsNeverFetchedOrWritten) {
  nlohmann::ordered_json objects = nlohmann::ordered_json::object();
  const std::string good = "good object";
  const std::string h = qh_testkit::sha1_hex(good);
  objects["good"] = {{"hash", h}, {"size", good.size()}};
  objects["climbing"] = {{"hash", "../../../../../../tmp/qh-escape-0000000000000000000000"}, {"size", 3}};
  objects["short"] = {{"hash", h.substr(0, 39)}, {"size", 3}};
  objects["not hex"] = {{"hash", std::string(40, 'g')}, {"size", 3}};
  m_game.by_path["/" + h.substr(0, 2) + "/" + h] = good;
  // The signed reader refuses such an index as a whole; the step must not rely on it.
  auto index = qh_sync::assets::parse_asset_index(nlohmann::ordered_json{{"objects", objects}}.dump());
  ASSERT_TRUE(index);
  m_session->asset_index_slot.store(*index);
  ASSERT_TRUE(run());
  EXPECT_EQ(object_requests(), 1u);
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(home() / "assets" / "objects"))
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  EXPECT_EQ(files, std::vector<std::string>{h});
}

}  // namespace

}  // namespace QH_TEST_FILE

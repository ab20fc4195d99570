// The registry: every store with its initial state, the winter rule, the
// background's dots and snowflakes, and core answers reaching main-thread tasks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <qh_gui/headless.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/stores.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono;
using qh_ui::stores::Stores;

TEST(Stores, InitCreatesEveryStoreWithItsInitialState) {
  qh_gui::TestApp t;
  auto core = std::make_shared<qh_testkit::FakeCore>();
  Stores::init(core, *t);
  Stores s = Stores::get(*t);
  EXPECT_EQ(s.core.get(), core.get());

  EXPECT_EQ(s.info.read().launcher_version, "Launcher v1.0.0");
  EXPECT_EQ(s.info.read().game_version, std::optional<std::string>("Fabric 1.21.8"));
  const auto& settings = s.settings.read();
  EXPECT_EQ(settings.settings.ram, 4096u);
  EXPECT_TRUE(settings.settings.autoConnect);
  EXPECT_TRUE(settings.settings.soundsEnabled);
  EXPECT_TRUE(settings.settings.terminalBgEnabled);
  EXPECT_EQ(settings.ram_slider, qh_logic::ram_slider());
  EXPECT_FALSE(settings.draft.has_value());
  EXPECT_TRUE(s.auth.read().nickname.empty());
  EXPECT_FALSE(s.auth.read().account_known);
  EXPECT_FALSE(s.skin.read().face.has_value());
  EXPECT_EQ(s.launch.read().status, qh_logic::launch::loading_status());
  EXPECT_EQ(s.launch.read().state, qh_ui::state::launch::LaunchState::Idle);
  EXPECT_EQ(s.status.read().server, qh_ui::state::status::ServerState{});
  EXPECT_TRUE(s.status.read().active);
  EXPECT_EQ(s.news.read().posts.kind, qh_ui::state::news::Posts::Kind::NotLoaded);
  EXPECT_EQ(s.images.read().budget_bytes, 134217728u);
  EXPECT_EQ(s.addons.read().list.kind, qh_ui::state::addons::AddonsList::Kind::NotLoaded);
  EXPECT_EQ(s.changelog.read().title, "Что нового");
  EXPECT_EQ(s.offline.read().interval, 30u);
  EXPECT_FALSE(s.offline.read().offline);
  EXPECT_TRUE(s.overlay.read().open.empty());
  EXPECT_TRUE(s.background.read().glow.is_stopped());
  EXPECT_EQ(s.background.read().dots->size(), 30u);
  EXPECT_EQ(s.background.read().snowflakes->size(), s.background.read().winter ? 30u : 0u);
  EXPECT_EQ(s.splash.read().status_text, "Загрузка...");
  EXPECT_FALSE(s.splash.read().percent.has_value());

  // The stores were created in the order of the registry's fields.
  const std::uint64_t ids[] = {s.info.id(),    s.settings.id(),  s.auth.id(),    s.skin.id(),
                               s.launch.id(),  s.status.id(),    s.news.id(),    s.images.id(),
                               s.addons.id(),  s.changelog.id(), s.offline.id(), s.overlay.id(),
                               s.background.id(), s.splash.id(), s.clock.id()};
  for (std::size_t i = 1; i < std::size(ids); ++i) EXPECT_LT(ids[i - 1], ids[i]);
}

TEST(Stores, AgainReplacesTheRegistry) {
  qh_gui::TestApp t;
  Stores::init(std::make_shared<qh_testkit::FakeCore>(), *t);
  auto first = Stores::get(*t).overlay.downgrade();
  auto second_core = std::make_shared<qh_testkit::FakeCore>();
  Stores::init(second_core, *t);
  EXPECT_EQ(Stores::get(*t).core.get(), second_core.get());
  EXPECT_TRUE(first.is_released());
}

system_clock::time_point utc(int y, unsigned m, unsigned d, int h = 12, int min = 0) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) m_old = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (m_old) {
      ::setenv("TZ", m_old->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> m_old;
};

TEST(Stores, WinterRule) {
  struct Case {
    const char* name;
    const char* force;
    const char* tz;
    system_clock::time_point now;
    bool winter;
  };
  const Case cases[] = {
      {"forced in July", "1", "UTC0", utc(2026, 7, 10), true},
      {"zero in July", "0", "UTC0", utc(2026, 7, 10), false},
      {"word in July", "true", "UTC0", utc(2026, 7, 10), false},
      {"empty in July", "", "UTC0", utc(2026, 7, 10), false},
      {"01 in July", "01", "UTC0", utc(2026, 7, 10), false},
      {"blank and 1 in July", " 1", "UTC0", utc(2026, 7, 10), false},
      {"28 February", nullptr, "UTC0", utc(2026, 2, 28), true},
      {"29 February", nullptr, "UTC0", utc(2028, 2, 29), false},
      {"1 March", nullptr, "UTC0", utc(2026, 3, 1), false},
      {"1 December", nullptr, "UTC0", utc(2026, 12, 1), true},
      {"31 January", nullptr, "UTC0", utc(2027, 1, 31), true},
      {"30 November", nullptr, "UTC0", utc(2026, 11, 30), false},
      // 21:30 UTC on 28 February is 00:30 on 1 March three hours east.
      {"local 1 March, UTC 28 February", nullptr, "MSK-3", utc(2026, 2, 28, 21, 30), false},
      {"local 28 February, UTC 1 March", nullptr, "EST5", utc(2026, 3, 1, 2, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneGuard zone(c.tz);
    EXPECT_EQ(qh_ui::stores::winter_season(c.force, c.now), c.winter);
  }
}

TEST(Stores, DotsAndSnowflakesStayInTheirRanges) {
  const float lo[6] = {3, 0, 10, 0, -50, 0.5f};
  const float hi[6] = {10, 1, 30, 30, 50, 1};
  for (std::uint64_t seed = 0; seed < 2000; ++seed) {
    auto bg = qh_ui::stores::initial_background(seed * 0x9e3779b97f4a7c15ULL, true);
    ASSERT_EQ(bg.dots->size(), 30u);
    ASSERT_EQ(bg.snowflakes->size(), 30u);
    for (const auto& d : *bg.dots) {
      ASSERT_TRUE(d.x >= 0 && d.x < 1 && d.y >= 0 && d.y < 1) << seed;
      ASSERT_TRUE(d.alpha >= 0.1f && d.alpha < 0.6f) << seed;
    }
    for (const auto& f : *bg.snowflakes) {
      for (int i = 0; i < 6; ++i) ASSERT_TRUE(f.params[i] >= lo[i] && f.params[i] < hi[i]) << seed << " " << i;
    }
  }
  EXPECT_TRUE(qh_ui::stores::initial_background(7, false).snowflakes->empty());
}

TEST(Stores, SameSeedSameDrawingAndTheDrawOrder) {
  auto a = qh_ui::stores::initial_background(42, true);
  auto b = qh_ui::stores::initial_background(42, true);
  auto c = qh_ui::stores::initial_background(43, true);
  EXPECT_EQ((*a.dots)[7].x, (*b.dots)[7].x);
  EXPECT_EQ((*a.snowflakes)[29].params, (*b.snowflakes)[29].params);
  EXPECT_NE((*a.dots)[0].x, (*c.dots)[0].x);

  // Dots come first, three draws each, then the flakes with six each.
  qh_ui::state::Wyrand rng(42);
  for (int i = 0; i < 30 * 3; ++i) (void)rng.uniform();
  float d[6];
  for (float& v : d) v = rng.uniform();
  EXPECT_FLOAT_EQ((*a.snowflakes)[0].params[0], 3 + 7 * d[0]);
  EXPECT_FLOAT_EQ((*a.snowflakes)[0].params[1], d[2]);
  EXPECT_FLOAT_EQ((*a.snowflakes)[0].params[5], 0.5f + 0.5f * d[1]);
}

TEST(Stores, WyrandMatchesItsDefinition) {
  // The reference values of the wyrand step from seed 0.
  qh_ui::state::Wyrand rng(0);
  const std::uint64_t s1 = 0x2d358dccaa6c78a5ULL;
  const qh_ui::state::WyrandWide p = static_cast<qh_ui::state::WyrandWide>(s1) * (s1 ^ 0x8bb84b93962eacc9ULL);
  EXPECT_EQ(rng.next(), static_cast<std::uint64_t>(p >> 64) ^ static_cast<std::uint64_t>(p));
  EXPECT_EQ(rng.state, s1);
}

TEST(Stores, CoreAnswersReachMainThreadTasks) {
  qh_gui::TestApp t;
  auto core = std::make_shared<qh_testkit::FakeCore>();
  Stores::init(core, *t);
  std::optional<std::optional<std::uint64_t>> got;
  auto task = t->spawn([&](qh_gui::App& cx) -> qh_gui::Task<void> {
    got = co_await qh_ui::stores::await_core(cx, Stores::get(cx).core->get_system_memory_mb());
  });
  t.run_until_parked();
  EXPECT_FALSE(got.has_value());
  std::thread([&] { core->get_system_memory_mb_op.complete(8192); }).join();
  t.run_until_parked();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, 8192u);

  // A call the core drops without an answer gives nothing.
  std::optional<std::optional<std::monostate>> dropped;
  auto other = std::make_shared<qh_testkit::FakeCore>();
  auto task2 = t->spawn([&, core = other.get()](qh_gui::App& cx) -> qh_gui::Task<void> {
    dropped = co_await qh_ui::stores::await_core(cx, core->logout("anna"));
  });
  t.run_until_parked();
  EXPECT_FALSE(dropped.has_value());
  other.reset();
  t.run_until_parked();
  ASSERT_TRUE(dropped.has_value());
  EXPECT_FALSE(dropped->has_value());
}

}  // namespace

}  // namespace QH_TEST_FILE

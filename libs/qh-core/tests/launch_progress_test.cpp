/*
 * Checks how a synchronisation progress record becomes the event shown to the player, and how that
 * event is handed out. The table compares whole payloads, so a change to any text, percentage,
 * flag or stage shows up. The second test publishes through a core state and reads the result from
 * two independent subscriptions.
 */
#include <qh_core/launch_progress.hpp>

#include <gtest/gtest.h>

#include <qh_core/core_state.hpp>

namespace QH_TEST_FILE {
namespace {

using qh_core::CoreEvent;
using qh_core::LaunchStage;
using qh_sync::SyncPhase;
using qh_sync::SyncProgress;

// The constructor takes only the total, so the done count is set afterwards.
SyncProgress record(SyncPhase phase, std::uint64_t done, std::uint64_t total) {
  SyncProgress p("Шаг", phase, total);
  p.done = done;
  return p;
}

// The percentage is done / total * 100, rounded to a whole number with halves going up: 1 of 3
// gives 33, 2 of 3 gives 67, and 1 of 8 is 12.5 and gives 13. A total of 0 gives 0 instead of
// dividing, and 3 of 2 gives 150, as nothing caps it at 100.
TEST(LaunchProgress, PayloadTable) {
  SyncProgress speed = record(SyncPhase::LoadingResources, 1, 4);
  speed.speed_mb_s = 2.5;
  speed.remaining_s = 40;
  SyncProgress explicit_percent = record(SyncPhase::DownloadingMods, 1, 2);
  // An explicit percentage wins over the counts, which would give 50 here, and is neither rounded
  // nor capped.
  explicit_percent.percent = 123.25;
  const struct {
    const char* name;
    SyncProgress in;
    // In these rows both percentage fields carry the same number. The first flag is set for the
    // installing, downloading and loading phases, the second for launching alone.
    CoreEvent::Progress out;
  } cases[] = {
      {"launching ignores its counts", record(SyncPhase::Launching, 0, 1),
       {std::nullopt, "Запуск игры", "Игра запускается...", "Шаг", 100, 100, 0, false, true, LaunchStage::Launching}},
      {"one third", record(SyncPhase::CheckingFiles, 1, 3),
       {std::nullopt, "Проверка файлов", "Пожалуйста, подождите", "Шаг", 33, 33, 0, false, false, LaunchStage::CheckingFiles}},
      {"two thirds", record(SyncPhase::InstallingMods, 2, 3),
       {std::nullopt, "Установка модов", "Пожалуйста, подождите", "Шаг", 67, 67, 0, true, false, LaunchStage::InstallingMods}},
      {"one eighth rounds half up", record(SyncPhase::InstallingJava, 1, 8),
       {std::nullopt, "Установка Java", "Пожалуйста, подождите", "Шаг", 13, 13, 0, true, false, LaunchStage::InstallingJava}},
      {"total 0", record(SyncPhase::DownloadingMods, 5, 0),
       {std::nullopt, "Скачивание модов", "Пожалуйста, подождите", "Шаг", 0, 0, 0, true, false, LaunchStage::DownloadingMods}},
      {"done above total", record(SyncPhase::CheckingFiles, 3, 2),
       {std::nullopt, "Проверка файлов", "Пожалуйста, подождите", "Шаг", 150, 150, 0, false, false, LaunchStage::CheckingFiles}},
      {"explicit percent unchanged", explicit_percent,
       {std::nullopt, "Скачивание модов", "Пожалуйста, подождите", "Шаг", 123.25, 123.25, 0, true, false, LaunchStage::DownloadingMods}},
      {"detail is the label", SyncProgress("Проверка аккаунта Microsoft", SyncPhase::CheckingFiles, 1).with_detail("Авторизация..."),
       {std::nullopt, "Авторизация...", "Пожалуйста, подождите", "Проверка аккаунта Microsoft", 0, 0, 0, false, false, LaunchStage::CheckingFiles}},
      {"failed", SyncProgress("Ошибка", SyncPhase::Failed, 0),
       {std::nullopt, "Ошибка загрузки", "Загрузка отменена", "Ошибка", 0, 0, 0, false, false, LaunchStage::Failed}},
      {"speed and remaining time", speed,
       {40.0, "Загрузка ресурсов", "Пожалуйста, подождите", "Шаг", 25, 25, 2.5, true, false, LaunchStage::LoadingResources}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qh_core::launch::progress_event(c.in), c.out);
  }
}

TEST(LaunchProgress, PublishReachesEverySubscriberAndNeedsNone) {
  qh_core::CoreState state;
  qh_core::launch::publish_progress(state, record(SyncPhase::Launching, 0, 1));  // nobody listens: dropped
  auto a = qh_core::subscribe_events(state);
  auto b = qh_core::subscribe_events(state);
  qh_core::launch::publish_progress(state, record(SyncPhase::CheckingFiles, 1, 2));
  // Each subscription gets its own copy: reading the event from the first must not take it from
  // the second.
  for (auto* rx : {&a, &b}) {
    auto e = rx->try_receive();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tag(), 4);
    EXPECT_EQ(std::get<CoreEvent::Progress>(e->value).percent, 50);
    // Exactly one event each, so the one published before they subscribed is not replayed to them.
    EXPECT_FALSE(rx->try_receive());
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

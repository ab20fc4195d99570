// The settings store: load with the memory slider, the draft, saves written
// one at a time, the nickname, error texts and the side settings.
#include <chrono>
#include <optional>
#include <string>

#include "qh_ui/sound.hpp"
#include "qh_ui/state/auth.hpp"
#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::settings::Settings;
using qh_gui::Context;
using qh_ui::state::settings::SettingsStore;
using Ctx = Context<SettingsStore>;

// The store runs against a core whose operations stay pending until a test completes them, so a
// test can look at the store between a request and its answer. After each call or answer, run()
// lets the waiting tasks go on.
class SettingsTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) settings(F&& f) {
    // The decltype(auto) return hands back whatever the callback returns, which is how load()
    // below gets hold of the store's task.
    return with(stores().settings, std::forward<F>(f));
  }
  const SettingsStore& read() { return stores().settings.read(); }

  // Plays one whole load: the settings are answered first, the memory size second, with a run
  // after each so that the task can move on. The task must be finished once both answers are in.
  void load(Settings saved, std::uint64_t memory) {
    auto task = settings([](SettingsStore& s, Ctx& c) { return s.load(c); });
    run();
    core->get_settings_op.complete(std::move(saved));
    run();
    core->get_system_memory_mb_op.complete(memory);
    run();
    EXPECT_TRUE(task.is_ready());
  }

  // Saves the way the dialog does. It opens a draft each time, because a save drops the draft and
  // a save without one does nothing. The write it starts is left pending, so the caller has to
  // complete it.
  void dialog_save(std::uint32_t ram) {
    settings([&](SettingsStore& s, Ctx& c) {
      s.open_draft(c);
      s.draft->ram = ram;
      s.save(c);
    });
    run();
  }

  // The records handed to the core, in call order. A write counts from the moment it is asked for,
  // so back() may be one that is still waiting for its answer.
  std::vector<Settings> written() {
    std::vector<Settings> out;
    for (auto& [record] : core->save_settings_op.args()) out.push_back(record);
    return out;
  }
};

// A saved value above the slider's maximum is not cut to that maximum when the memory is known:
// with 16384 MB and 16384 saved, the result is half the memory, 8192, though the slider reaches
// 11264. A saved 0 also gives half, but no more than 8192, so 65536 MB does not give 32768. The
// maxima for known memory agree with 70 percent rounded down to a multiple of 1024: 6144 gives
// 4300, then 4096.
TEST_F(SettingsTest, LoadFitsTheMemoryIntoTheSlider) {
  struct Case {
    const char* name;
    std::uint64_t memory;
    std::uint32_t saved;
    std::uint32_t ram;
    std::uint32_t max;
  };
  const Case cases[] = {
      {"unknown memory keeps 0", 0, 0, 0, 32768},
      {"unknown memory caps 40000", 0, 40000, 32768, 32768},
      {"4 GiB caps at 2048", 4096, 3000, 2048, 2048},
      {"16 GiB and 16384 saved: half", 16384, 16384, 8192, 11264},
      {"16 GiB and 6144 saved", 16384, 6144, 6144, 11264},
      {"16 GiB and 0 saved: half", 16384, 0, 8192, 11264},
      {"6 GiB and 8192 saved", 6144, 8192, 3072, 4096},
      {"small value stays", 16384, 1024, 1024, 11264},
      {"64 GiB and 0 saved: at most 8192", 65536, 0, 8192, 45056},
  };
  // All cases go through one store, so each load also has to replace what the case before it left
  // behind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings saved;
    saved.ram = c.saved;
    load(saved, c.memory);
    EXPECT_EQ(read().settings.ram, c.ram);
    EXPECT_EQ(read().ram_slider.max_mb, c.max);
    EXPECT_EQ(read().ram_slider, qh_logic::ram_slider_for(c.memory));
  }
}

TEST_F(SettingsTest, LoadReplacesTheDraftAndAppliesTheSideSettings) {
  qh_ui::sound::Sounds::init(*t, nullptr);
  // The draft is opened before the load and so starts from the defaults; finding "Anna" in it
  // afterwards shows that the load rewrote the open draft too.
  settings([](SettingsStore& s, Ctx& c) { s.open_draft(c); });
  Settings saved;
  saved.username = "Anna";
  saved.soundsEnabled = false;
  saved.terminalBgEnabled = false;
  load(saved, 8192);
  ASSERT_TRUE(read().draft.has_value());
  EXPECT_EQ(read().draft->username, "Anna");
  EXPECT_FALSE(t->global<qh_ui::sound::Sounds>().enabled);
  // The sense is reversed here: terminalBgEnabled false turns effects_off to true.
  EXPECT_TRUE(stores().background.read().effects_off);
}

// Until settings.json has been read the store holds defaults: neither the
// dialog's Save nor a nickname writes them over the player's file, and the
// first save after the load carries the player's own values.
TEST_F(SettingsTest, NothingIsWrittenBeforeTheSettingsAreRead) {
  auto task = settings([](SettingsStore& s, Ctx& c) { return s.load(c); });
  run();
  // The read has been asked for and not answered, which is the state that both save attempts below
  // must meet.
  ASSERT_EQ(core->get_settings_op.waiting(), 1u);
  settings([](SettingsStore& s, Ctx& c) {
    s.open_draft(c);
    s.draft->ram = 6144;
    s.save(c);
  });
  settings([](SettingsStore& s, Ctx& c) { s.set_username("Steve_1", c); });
  run();
  EXPECT_EQ(core->save_settings_op.calls(), 0u);
  // The refused Save still closes the draft, but it shows no notice.
  EXPECT_FALSE(read().draft.has_value());
  EXPECT_FALSE(read().shows_saved(t.now()));
  EXPECT_EQ(log.messages(qh_log::Level::Warn).back(), "[UI] Settings not saved: they have not been read yet");

  Settings saved;
  saved.ram = 4096;
  saved.javaPath = "/opt/jdk/bin/java";
  saved.gameDir = "/srv/Игра";
  core->get_settings_op.complete(saved);
  run();
  core->get_system_memory_mb_op.complete(16384);
  run();
  ASSERT_TRUE(task.is_ready());
  // Nothing of the refused attempts survives: neither the 6144 nor "Steve_1". The saved 4096 lies
  // below the 11264 maximum for 16384 MB, so the load leaves it alone and the whole records can be
  // compared.
  EXPECT_EQ(read().settings, saved);
  dialog_save(5120);
  ASSERT_EQ(core->save_settings_op.calls(), 1u);
  saved.ram = 5120;
  EXPECT_EQ(written()[0], saved);
}

// The settings are asked for at start-up, not after the account check,
// which may take its whole time-out.
TEST_F(SettingsTest, TheSettingsAreReadWithoutWaitingForTheAccountCheck) {
  // These answers come without the test's help, which leaves the 30 s timer as the only thing that
  // can hold up the restore.
  core->get_settings_op.answer_always(Settings{});
  core->get_system_memory_mb_op.answer_always(16384);
  core->get_profile_op.answer_always(std::nullopt);
  auto check = t->spawn([](qh_gui::App& a) -> qh_gui::Task<void> { co_await a.timer(30s); });
  auto restore = t->spawn(
      [check = std::move(check)](qh_gui::App& cx) mutable { return qh_ui::restore_identity(cx, std::move(check)); });
  run();
  EXPECT_EQ(core->get_settings_op.calls(), 1u);
  EXPECT_TRUE(read().loaded);
  EXPECT_FALSE(restore.is_ready());
  advance(30s);
  run();
  EXPECT_TRUE(restore.is_ready());
}

TEST_F(SettingsTest, SaveWithoutDraftDoesNothing) {
  // The counter shows that the empty save does not even notify the store's observers.
  qh_ui::testing::NotifyCounter<SettingsStore> n(*t, stores().settings);
  settings([](SettingsStore& s, Ctx& c) { s.save(c); });
  run();
  EXPECT_EQ(n.count(), 0);
  EXPECT_EQ(core->save_settings_op.calls(), 0u);
}

TEST_F(SettingsTest, SavesAreWrittenOneAtATimeAndTheLastRecordLast) {
  load(Settings{}, 16384);
  dialog_save(3072);
  // The draft closes and its values apply at once, while the write is still pending.
  EXPECT_FALSE(read().draft.has_value());
  EXPECT_EQ(read().settings.ram, 3072u);
  dialog_save(4096);
  settings([](SettingsStore& s, Ctx& c) { s.set_username("Steve_1", c); });
  run();
  EXPECT_EQ(core->save_settings_op.calls(), 1u) << "never two writes in flight";

  core->save_settings_op.complete(qh_core::CommandResult{});
  run();
  // The notice follows the first write that carried the dialog's values.
  EXPECT_TRUE(read().shows_saved(t.now()));
  // Three saves make two writes: the 4096 and the nickname came while the first was in flight, and
  // both go out in one record.
  ASSERT_EQ(core->save_settings_op.calls(), 2u);
  EXPECT_EQ(core->save_settings_op.waiting(), 1u);
  core->save_settings_op.complete(qh_core::CommandResult{});
  run();

  const auto records = written();
  EXPECT_EQ(records[0].ram, 3072u);
  EXPECT_EQ(records[1].ram, 4096u);
  EXPECT_EQ(records[1].username, "Steve_1");
  EXPECT_EQ(records.back(), read().settings);
  advance(1500ms);
  EXPECT_FALSE(read().shows_saved(t.now()));
  EXPECT_FALSE(read().saved_until.has_value());
}

// A dialog Save that waits behind a nickname write and is then replaced by a
// newer nickname save: the record that goes out carries the dialog's values,
// so its end still owes the dialog its notice (or its error box).
TEST_F(SettingsTest, ADialogSaveReplacedWhileWaitingStillGetsItsNoticeOrError) {
  load(Settings{}, 16384);
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the write fails" : "the write succeeds");
    // The count is taken anew in each pass, since the calls of the first pass stay in the total.
    const std::size_t before = core->save_settings_op.calls();
    // This write takes the only slot, so the dialog's save has to wait and the next nickname can
    // replace it.
    settings([](SettingsStore& s, Ctx& c) { s.set_username("Steve_1", c); });
    run();
    dialog_save(fails ? 6144 : 3072);
    settings([](SettingsStore& s, Ctx& c) { s.set_username("Steve_2", c); });
    run();
    // The nickname's own write ends: no notice, the replaced record goes out.
    core->save_settings_op.complete(qh_core::CommandResult{});
    run();
    EXPECT_FALSE(read().shows_saved(t.now()));
    ASSERT_EQ(core->save_settings_op.calls(), before + 2);
    EXPECT_EQ(written().back().ram, fails ? 6144u : 3072u);
    EXPECT_EQ(written().back().username, "Steve_2");
    if (fails) {
      core->save_settings_op.complete(qh_core::CommandResult(
          std::unexpect, qh_core::CommandError{"EACCES: settings.json", "Нет доступа", qh_core::ErrorKind::AccessDenied}));
    } else {
      core->save_settings_op.complete(qh_core::CommandResult{});
    }
    run();
    EXPECT_EQ(read().shows_saved(t.now()), !fails);
    const auto open = boxes->open_boxes();
    ASSERT_EQ(open.size(), fails ? 1u : 0u);
    if (fails) {
      EXPECT_EQ(open[0].text, "Нет доступа");
      boxes->close_oldest();
    }
    // Lets the notice of the successful pass run out; otherwise the next pass would still see it
    // where it expects none.
    advance(1500ms);
  }
}

TEST_F(SettingsTest, FailuresLogAndTheDialogsShowTheirText) {
  load(Settings{}, 16384);
  struct Case {
    const char* name;
    bool dialog;
    std::string message;
    std::string display;
    std::optional<std::string> box;
  };
  const Case cases[] = {
      {"dialog, display text", true, "EACCES: settings.json", "Нет доступа", "Нет доступа"},
      {"dialog, blank display", true, "EACCES: settings.json", " \u00a0", "EACCES: settings.json"},
      {"dialog, both blank", true, " ", "\t", " "},
      {"nickname: log only", false, "disk full", "Диск заполнен", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.dialog) {
      dialog_save(5120);
    } else {
      settings([](SettingsStore& s, Ctx& cx) { s.set_username("Alex", cx); });
      run();
    }
    core->save_settings_op.complete(qh_core::CommandResult(
        std::unexpect, qh_core::CommandError{c.message, c.display, qh_core::ErrorKind::AccessDenied}));
    run();
    // The log carries the raw message in every case, even where the box shows the display text.
    EXPECT_EQ(log.messages(qh_log::Level::Error).back(), "[UI] Failed to save settings: " + c.message);
    const auto open = boxes->open_boxes();
    if (c.box) {
      ASSERT_EQ(open.size(), 1u);
      EXPECT_EQ(open[0].title, "Quendarholm Launcher");
      EXPECT_EQ(open[0].text, *c.box);
      EXPECT_EQ(open[0].level, qh_gui::MessageLevel::Error);
      // An open box would be counted again in the next case, which expects exactly one or none.
      boxes->close_oldest();
    } else {
      EXPECT_TRUE(open.empty());
    }
    EXPECT_FALSE(read().shows_saved(t.now()));
    // The nickname case sets no memory itself; it finds the 5120 applied by the dialog cases
    // before it, so it has to come after them.
    EXPECT_EQ(read().settings.ram, 5120u) << "the applied settings stay";
  }
}

TEST_F(SettingsTest, TheNicknameIsHeldAndSavedOnlyWhenValid) {
  load(Settings{}, 16384);
  struct Case {
    const char* text;
    bool saved;
  };
  // The last two names mark the upper limit: 16 characters are saved, 17 are not.
  const Case cases[] = {{"ab", false}, {"has blank", false}, {"", false}, {"Abcdefghij_12345", true}, {"Abcdefghij_123456", false}};
  settings([](SettingsStore& s, Ctx& c) { s.open_draft(c); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::size_t before = core->save_settings_op.calls();
    settings([&](SettingsStore& s, Ctx& cx) { s.set_username(c.text, cx); });
    run();
    // An invalid name is still held, in the settings and in the open draft alike; only the write
    // is left out.
    EXPECT_EQ(read().settings.username, c.text);
    EXPECT_EQ(read().draft->username, c.text);
    EXPECT_EQ(core->save_settings_op.calls(), before + (c.saved ? 1 : 0));
    core->save_settings_op.complete(qh_core::CommandResult{});
    run();
  }
}

TEST_F(SettingsTest, ErrorText) {
  struct Case {
    const char* name;
    std::string message;
    std::string display;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"display", "m", " d ", " d "},
      {"message under a blank display", " m ", "\u2003", " m "},
      {"neither", "", " ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qh_ui::state::error_text({c.message, c.display, qh_core::ErrorKind::Internal}), c.text);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

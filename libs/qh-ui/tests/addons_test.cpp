// The add-ons store: the list, installs with their progress, removals and
// the errors kept per add-on.
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_addons::service::AddonListEntry;
using qh_gui::Context;
using qh_ui::state::addons::AddonsList;
using qh_ui::state::addons::AddonsStore;
using Ctx = Context<AddonsStore>;

AddonListEntry entry(std::string slug, bool installed, bool local_only = false) {
  AddonListEntry e;
  e.addon.slug = std::move(slug);
  e.installed = installed;
  e.local_only = local_only;
  return e;
}

// Drives the store against a fake core whose operations stay open until a test completes or drops
// them. That lets a test look at the state in between.
class AddonsTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) addons(F&& f) {
    return with(stores().addons, std::forward<F>(f));
  }
  const AddonsStore& read() { return stores().addons.read(); }
  // Runs a whole listing. The first run lets the store's request reach the core, so that there is
  // a call to complete; the second brings the answer back into the store.
  void load(std::vector<AddonListEntry> entries, bool from_local_state = false) {
    addons([](AddonsStore& s, Ctx& c) { s.load(c); });
    run();
    core->list_addons_op.complete({std::move(entries), from_local_state});
    run();
  }
  // Presses an add-on's button. The store picks the operation by the entry's state: an add-on that
  // isn't installed gets installed, an installed one removed. The core's answer is left to the
  // test.
  void act(const std::string& slug) {
    addons([&](AddonsStore& s, Ctx& c) { s.run_action(slug, c); });
    run();
  }
  // A slug missing from the list also gives false, so a false result alone doesn't prove that the
  // entry is there.
  bool installed(const std::string& slug) {
    for (const auto& e : read().list.entries) {
      if (e.addon.slug == slug) return e.installed;
    }
    return false;
  }
};

TEST_F(AddonsTest, LoadStates) {
  addons([](AddonsStore& s, Ctx& c) { s.load(c); });
  addons([](AddonsStore& s, Ctx& c) { s.load(c); });  // ignored while loading
  run();
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Loading);
  // Two loads were asked for, but one call reached the core.
  EXPECT_EQ(core->list_addons_op.calls(), 1u);
  // A default answer has no entries and isn't from the local state, which makes the list Empty
  // rather than Failed.
  core->list_addons_op.complete({});
  run();
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Empty);

  load({entry("sodium", true), entry("iris", false)});
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Loaded);
  EXPECT_FALSE(read().list.offline);
  // The listing itself isn't marked as coming from the local state here; the local-only entry is
  // enough to make the list offline.
  load({entry("sodium", true, true)});
  EXPECT_TRUE(read().list.offline);

  // A listing the core leaves without an answer failed: not an empty list.
  addons([](AddonsStore& s, Ctx& c) { s.load(c); });
  run();
  ASSERT_TRUE(core->list_addons_op.drop());
  run();
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Failed);
  EXPECT_TRUE(read().list.entries.empty());
  load({entry("sodium", false)});  // a new load starts afresh
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Loaded);
}

// Without the signed list the core answers the installed add-ons: with none, the
// listing failed (not "no add-ons yet"); with some, they show as local only.
TEST_F(AddonsTest, ListingFromTheLocalState) {
  // The first and last cases both have no entries; the flag alone decides between Failed and
  // Empty.
  const struct {
    const char* name;
    std::vector<AddonListEntry> entries;
    bool from_local_state;
    AddonsList::Kind kind;
    bool offline;
  } cases[] = {
      {"outage, nothing installed", {}, true, AddonsList::Kind::Failed, false},
      {"outage, installed ones", {entry("sodium", true, true), entry("iris", true, true)}, true,
       AddonsList::Kind::Loaded, true},
      {"signed list without add-ons", {}, false, AddonsList::Kind::Empty, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so each load must also replace what the case before left behind.
    load(c.entries, c.from_local_state);
    EXPECT_EQ(read().list.kind, c.kind);
    EXPECT_EQ(read().list.offline, c.offline);
    // A list that isn't Loaded has to hold no entries, whatever the case passed in.
    EXPECT_EQ(read().list.entries, c.kind == AddonsList::Kind::Loaded ? c.entries : std::vector<AddonListEntry>{});
  }
}

TEST_F(AddonsTest, InstallWithProgress) {
  qh_ui::testing::NotifyCounter<AddonsStore> n(*t, stores().addons);
  load({entry("iris", false)});
  act("iris");
  act("iris");  // a second press finds the install in flight
  EXPECT_EQ(core->install_addon_op.calls(), 1u);
  ASSERT_NE(read().progress_of("iris"), nullptr);
  // Progress is there at 0 from the press on, before the core reports a percentage.
  EXPECT_EQ(*read().progress_of("iris"), 0);
  EXPECT_TRUE(read().install_in_flight());

  struct Step {
    std::uint8_t percent;
    std::uint8_t stored;
    bool notifies;
  };
  // The steps build on each other. 0 equals the value already stored, so observers aren't told; 40
  // is stored and announced; 150 is held down to 100.
  for (const Step& s : {Step{0, 0, false}, Step{40, 40, true}, Step{150, 100, true}}) {
    SCOPED_TRACE(int(s.percent));
    // Clears the count, so that the check below sees this step's notices alone.
    n.take();
    addons([&](AddonsStore& st, Ctx& c) { st.set_progress("iris", s.percent, c); });
    run();
    EXPECT_EQ(*read().progress_of("iris"), s.stored);
    EXPECT_EQ(n.count() > 0, s.notifies);
  }
  EXPECT_TRUE(read().downloading.contains("iris"));

  // A reload while it installs keeps the entry and rebuilds the downloading set.
  load({entry("iris", false)});
  EXPECT_TRUE(read().downloading.contains("iris"));

  EXPECT_TRUE(sounds().empty()) << "no sound before the install ends";
  // A good install marks the entry as installed, plays the start sound and drops the add-on's
  // progress and its place in the downloading set.
  core->install_addon_op.complete(qh_core::CommandResult{});
  run();
  EXPECT_TRUE(installed("iris"));
  EXPECT_EQ(sounds(), std::vector{qh_ui::sound::SoundKind::Start});
  EXPECT_EQ(read().progress_of("iris"), nullptr);
  EXPECT_FALSE(read().downloading.contains("iris"));
  // Progress for an install that ended is ignored.
  addons([](AddonsStore& st, Ctx& c) { st.set_progress("iris", 50, c); });
  EXPECT_EQ(read().progress_of("iris"), nullptr);
}

// Two texts come out of each failure. The one kept for the add-on falls back to a general message
// when the core's text is empty or blank, while the warning in the log carries the core's text
// unchanged. So " \t " is replaced for the add-on but logged as it is, and " 404 " keeps its
// blanks in both. Cancelling an install logs nothing; cancelling a removal does.
TEST_F(AddonsTest, ErrorsKeptPerAddon) {
  struct Case {
    const char* name;
    bool installed;
    qh_core::CommandError error;
    std::string kept;
    std::optional<std::string> warning;
  };
  const Case cases[] = {
      {"install, empty message", false, qh_core::CommandError::make(qh_core::ErrorKind::Network, ""), "Ошибка скачивания",
       "[UI] Addon download failed (a): "},
      {"install, blanks", false, qh_core::CommandError::make(qh_core::ErrorKind::Network, " \t "), "Ошибка скачивания",
       "[UI] Addon download failed (a):  \t "},
      {"install, text with blanks kept", false, qh_core::CommandError::make(qh_core::ErrorKind::Network, " 404 "),
       " 404 ", "[UI] Addon download failed (a):  404 "},
      {"install cancelled: no log", false, qh_core::CommandError::make(qh_core::ErrorKind::Cancelled, "Cancelled"),
       "Cancelled", std::nullopt},
      {"remove, empty message", true, qh_core::CommandError::make(qh_core::ErrorKind::Internal, ""), "Ошибка удаления",
       "[UI] Addon delete failed (a): "},
      {"remove cancelled is logged", true, qh_core::CommandError::make(qh_core::ErrorKind::Cancelled, "Cancelled"),
       "Cancelled", "[UI] Addon delete failed (a): Cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading again sets the installed flag for this case, and with it whether the press below
    // installs or removes.
    load({entry("a", c.installed)});
    // The log keeps growing over the cases, so the check compares with the count from before the
    // press.
    const auto warnings_before = log.messages(qh_log::Level::Warn).size();
    act("a");
    auto& op = c.installed ? core->remove_addon_op : core->install_addon_op;
    op.complete(std::unexpected(c.error));
    run();
    EXPECT_TRUE(sounds().empty()) << "a failed install or removal makes no sound";
    EXPECT_EQ(read().errors.at("a"), c.kept);
    // A failure leaves the entry as it was: a failed install isn't installed, a failed removal
    // still is.
    EXPECT_EQ(installed("a"), c.installed);
    EXPECT_FALSE(read().is_busy("a"));
    const auto warnings = log.messages(qh_log::Level::Warn);
    if (c.warning) {
      ASSERT_EQ(warnings.size(), warnings_before + 1);
      EXPECT_EQ(warnings.back(), *c.warning);
    } else {
      EXPECT_EQ(warnings.size(), warnings_before);
    }
  }
  // The next good operation clears the add-on's error.
  load({entry("a", true)});
  act("a");
  // While the removal is open the add-on is in the removing set and counts as work in flight.
  EXPECT_TRUE(read().removing.contains("a"));
  EXPECT_TRUE(read().work_in_flight());
  core->remove_addon_op.complete(qh_core::CommandResult{});
  run();
  EXPECT_FALSE(installed("a"));
  EXPECT_FALSE(read().errors.contains("a"));
}

// The two operations overlap: the install is answered while a new listing is still open. Its end
// must not turn the list from Loading into something else, yet the install must no longer count as
// in flight.
TEST_F(AddonsTest, InstallEndingWhileTheListLoads) {
  load({entry("iris", false)});
  act("iris");
  addons([](AddonsStore& s, Ctx& c) { s.load(c); });
  run();
  core->install_addon_op.complete(qh_core::CommandResult{});
  run();
  EXPECT_EQ(read().list.kind, AddonsList::Kind::Loading);
  EXPECT_FALSE(read().install_in_flight());
}

// The preset puts a download at 42 percent into the store directly, with no listing loaded and no
// call completed.
TEST_F(AddonsTest, PresetDownloadInProgress) {
  addons([](AddonsStore& s, Ctx& c) { s.preset_download_in_progress(c); });
  ASSERT_NE(read().progress_of("lambdynamiclights"), nullptr);
  EXPECT_EQ(*read().progress_of("lambdynamiclights"), 42);
  EXPECT_TRUE(read().downloading.contains("lambdynamiclights"));
}

}  // namespace

}  // namespace QH_TEST_FILE

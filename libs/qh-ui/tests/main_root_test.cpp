// The main window's root on the headless platform: its layout, the Escape
// key, and the nickname input's binding to the account store.
#include "qh_ui/views/main_root.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::Bounds;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;
using qh_ui::views::play::PlayPanel;

// The play column is fixed at 360 and the news column takes the rest: the width less two margins
// of 32, the 360 and a gap of 24. For 1000 that is 1000 - 64 - 360 - 24 = 552, and for 1366 it is
// 918. The expected numbers are the same at scale 1.0 and 1.5, since bounds are in logical units.
TEST(MainRootLayout, PlayColumnKeepsItsWidthAsTheWindowWidens) {
  struct Case {
    float scale;
    float width;
    float news;
  } cases[] = {{1.0f, 1000, 552}, {1.5f, 1000, 552}, {1.0f, 1200, 752}, {1.5f, 1366, 918}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.width);
    MainWindow m(c.scale);
    // The fixture's window already opens 1000 wide, so only the other widths need a reopen.
    if (c.width != 1000) m.reopen(Bounds{0, 0, c.width, 700});
    EXPECT_EQ(m.bounds("launcher-root"), (Bounds{0, 0, c.width, 700}));
    EXPECT_EQ(m.bounds("header-box"), (Bounds{32, 24, c.width - 64, 60}));
    // The header ends at 24 + 60 = 84 and the columns start 28 below it, at 112. Their height of
    // 532 brings them to 644, exactly where the footer begins.
    EXPECT_EQ(m.bounds("news-column"), (Bounds{32, 112, c.news, 532}));
    // Placed from the right edge: at width 1000 it starts at 608, which is 24 past the end of the
    // news column at 584.
    EXPECT_EQ(m.bounds("play-column"), (Bounds{c.width - 32 - 360, 112, 360, 532}));
    EXPECT_EQ(m.bounds("footer-box"), (Bounds{32, 644, c.width - 64, 32}));
    // The tint keeps its 1000 by 700 size in a wider window, unlike the shade below, which follows
    // the width.
    EXPECT_EQ(m.bounds("tint"), (Bounds{0, 0, 1000, 700}));
    EXPECT_EQ(m.bounds("top-shade"), (Bounds{0, 0, c.width, 160}));
  }
}

TEST(MainRootConstruction, ChildViewsAndTheRootsFocus) {
  MainWindow m;
  auto root = m.root();
  const auto& r = root.read();
  // Every slot holds its view.
  EXPECT_TRUE(r.background && r.news && r.halo && r.offline && r.modals && r.toast && r.crash);
  // The root has the focus at first, not the nickname input; the later tests click the input
  // before they type.
  EXPECT_TRUE(m.window().is_focused(r.focus));
  EXPECT_TRUE(m.stores().background.read().main_view_ready);
  // The play slot shows the nickname input alone, empty, with its placeholder.
  const auto& input = r.play.read().nickname_input.read();
  EXPECT_EQ(input.text(), "");
  EXPECT_EQ(input.placeholder(), "Введите никнейм");
  // The input holds its colours as Rgba, so the expected hex value goes through the same
  // conversion before the comparison.
  EXPECT_EQ(input.colors().text, qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(0xfafafa)));
  EXPECT_EQ(input.colors().placeholder, qh_ui::widgets::to_rgba(qh_ui::widgets::Color::hex(0x52525b)));
  EXPECT_TRUE(m.window().element_bounds("nickname-input").has_value());
}

// -- Escape ------------------------------------------------------------------

TEST(MainRootEscape, ActionThenHandlersThenTheTopDialogButProgress) {
  // One press of Escape against a prepared set of dialogs. A pending action comes first and ends
  // the matter, then the dialogs' handlers are asked, and only if none consumes the key does a
  // dialog close. Progress is passed over when looking for the one to close, so Settings under it
  // closes while Progress stays.
  struct Case {
    const char* name;
    // Given in opening order, so the last one is on top.
    std::vector<Overlay> open;
    bool uninstall_busy;
    bool pending_action;
    // Handlers registered for these kinds; the one named last but consumes nothing.
    std::vector<std::pair<Overlay, bool>> handlers;
    // In "handlers top down" Support consumes the key, so both dialogs stay open. In "no handler
    // takes it" the handler declines, and the top dialog, Support, closes and leaves Addons.
    std::vector<Overlay> open_after;
    // In calling order. Changelog was opened after Support, so its handler is asked first; it
    // declines, and the key goes on to Support.
    std::vector<Overlay> handlers_called;
    int actions_run;
  } cases[] = {
      {"nothing open", {}, false, false, {}, {}, {}, 0},
      {"progress only stays", {Overlay::Progress}, false, false, {}, {Overlay::Progress}, {}, 0},
      {"settings under progress", {Overlay::Settings, Overlay::Progress}, false, false, {}, {Overlay::Progress}, {}, 0},
      {"busy uninstall stays", {Overlay::Uninstall}, true, false, {}, {Overlay::Uninstall}, {}, 0},
      {"idle uninstall closes", {Overlay::Uninstall}, false, false, {}, {}, {}, 0},
      {"pending action alone", {Overlay::Settings}, false, true, {}, {Overlay::Settings}, {}, 1},
      {"handlers top down",
       {Overlay::Support, Overlay::Changelog},
       false,
       false,
       {{Overlay::Support, true}, {Overlay::Changelog, false}},
       {Overlay::Support, Overlay::Changelog},
       {Overlay::Changelog, Overlay::Support},
       0},
      {"no handler takes it", {Overlay::Addons, Overlay::Support}, false, false, {{Overlay::Support, false}},
       {Overlay::Addons}, {Overlay::Support}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case keeps open dialogs, handlers and actions from leaking into the
    // next one.
    MainWindow m;
    int actions = 0;
    std::vector<Overlay> called;
    m.stores().overlay.update(*m.t, [&](OverlayStore& s, auto& ocx) {
      for (Overlay kind : c.open) s.open_overlay(kind, ocx);
      s.uninstall_busy = c.uninstall_busy;
      for (auto [kind, consumes] : c.handlers) {
        // Each handler records its kind before it answers, so the list also shows handlers that
        // declined the key.
        s.set_dismiss_handler(kind, std::make_shared<std::function<bool(qh_gui::Window&, qh_gui::App&)>>(
                                        [&called, kind, consumes](qh_gui::Window&, qh_gui::App&) {
                                          called.push_back(kind);
                                          return consumes;
                                        }));
      }
      if (c.pending_action) s.set_escape_action([&actions](qh_gui::Window&, qh_gui::App&) { ++actions; }, ocx);
    });
    // Lets the window take in the new overlay state before the key arrives.
    m.run();
    m.t.simulate_key(m.handle(), "escape");
    const auto& open = m.stores().overlay.read().open;
    EXPECT_EQ(std::vector<Overlay>(open.begin(), open.end()), c.open_after);
    EXPECT_EQ(called, c.handlers_called);
    EXPECT_EQ(actions, c.actions_run);
    // An escape action serves one press: after running it is gone, and a second Escape would be
    // handled as usual.
    EXPECT_FALSE(m.stores().overlay.read().escape_action.has_value());
  }
}

TEST(MainRootEscape, AKeyNobodyUsedReachesTheFocusedInput) {
  MainWindow m;
  // The focus starts on the root, so the click is needed before the text can reach the input.
  m.t.simulate_click(m.handle(), m.centre("nickname-input"));
  m.t.simulate_text(m.handle(), "abc");
  // With no dialog open Escape is not used: it goes on to the input, which
  // keeps the focus and the keys after it.
  m.t.simulate_key(m.handle(), "escape");
  // Backspace shows where keys go after Escape: "abc" becoming "ab" means that the input still has
  // the focus.
  m.t.simulate_key(m.handle(), "backspace");
  EXPECT_EQ(m.root().read().play.read().nickname_input.read().text(), "ab");
  // With only the progress dialog open Escape is not used either and closes
  // nothing, but the keys stay in the dialog: the input behind it keeps its text.
  m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& ocx) { s.open_overlay(Overlay::Progress, ocx); });
  m.t.simulate_key(m.handle(), "escape");
  m.t.simulate_key(m.handle(), "backspace");
  // The same probe with the opposite result: the backspace did not reach the input, so the text is
  // still "ab".
  EXPECT_EQ(m.root().read().play.read().nickname_input.read().text(), "ab");
  EXPECT_TRUE(m.stores().overlay.read().is_open(Overlay::Progress));
}

// -- The nickname input -----------------------------------------------------

TEST(NicknameFilter, SixteenUtf16Units) {
  const std::string astral = "\U0001F600";  // two UTF-16 units
  // The limit counts UTF-16 units, not bytes or whole characters. 14 letters and the emoji make 14
  // + 2 = 16 and fit; 15 letters and the emoji are only 16 characters but 17 units, and do not.
  struct Case {
    std::string text;
    bool fits;
  } cases[] = {
      {"", true},
      {std::string(16, 'a'), true},
      {std::string(17, 'a'), false},
      {std::string(14, 'a') + astral, true},
      {std::string(15, 'a') + astral, false},
      {[] {
         std::string s;
         for (int i = 0; i < 16; ++i) s += "ж";  // 32 bytes, 16 units
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(qh_ui::views::play::nickname_fits(c.text), c.fits);
  }
}

// Each test gets its own window. The accessors start from the current root on every call, so after
// m.reopen() they give the new input; a reference kept from before would belong to the old view.
struct Nickname : ::testing::Test {
  MainWindow m;
  const qh_gui::Entity<qh_gui::TextInput>& input() { return m.root().read().play.read().nickname_input; }
  const qh_ui::state::auth::AuthStore& auth() { return m.stores().auth.read(); }
  bool input_focused() { return m.window().is_focused(input().read().focus_handle()); }
  void focus_input() { m.t.simulate_click(m.handle(), m.centre("nickname-input")); }
  void type(const std::string& s) { m.t.simulate_text(m.handle(), s); }
  // A press beside every control moves the focus to the root.
  void click_away() { m.t.simulate_click(m.handle(), {500, 400}); }
};

TEST_F(Nickname, TypingIsFilteredAndReachesTheStoreWithoutAnEcho) {
  focus_input();
  // Typed one letter at a time, so the 17th is refused alone and the first 16 stay.
  for (int i = 0; i < 17; ++i) type("a");
  EXPECT_EQ(input().read().text(), std::string(16, 'a'));
  EXPECT_EQ(auth().nickname, std::string(16, 'a'));
  // Control+A selects everything, and the backspace then empties the input.
  m.t.simulate_key(m.handle(), "a", {.control = true});
  m.t.simulate_key(m.handle(), "backspace");
  type(std::string(15, 'b'));
  type("\U0001F600");  // would make 17 units
  // The emoji is refused whole rather than cut to the one unit that would still fit.
  EXPECT_EQ(input().read().text(), std::string(15, 'b'));

  // Typed text is stored but never written back (the caret stays where it is).
  m.t.simulate_key(m.handle(), "a", {.control = true});
  m.t.simulate_key(m.handle(), "backspace");
  type("ab");
  EXPECT_EQ(auth().nickname, "ab");
  // Two characters are below the minimum of 3, so the error shows while typing.
  EXPECT_TRUE(auth().nickname_error.has_value());
  // Moves the caret between "a" and "b". The next letter lands in the middle only if the caret was
  // not moved by text coming back from the store.
  m.t.simulate_key(m.handle(), "left");
  type("x");
  EXPECT_EQ(input().read().text(), "axb");
  EXPECT_EQ(auth().nickname, "axb");
  // "axb" reaches the minimum of 3, which clears the error.
  EXPECT_FALSE(auth().nickname_error.has_value());
  // Typing leaves the store's revision at its initial 0, although the nickname itself has changed
  // several times.
  EXPECT_EQ(auth().nickname_revision, 0u);
  // Enter does nothing.
  m.t.simulate_key(m.handle(), "enter");
  EXPECT_EQ(auth().nickname, "axb");
}

TEST_F(Nickname, EachFocusRequestFocusesTheInputOnce) {
  click_away();
  ASSERT_FALSE(input_focused());
  // Asks the store directly for a launch. The press needs no click on a button, so the focus can
  // only move because of the refusal.
  const auto refuse_launch = [&] {
    m.stores().launch.update(*m.t, [](auto& launch, auto& lcx) { launch.launch(lcx); });
    m.run();
  };
  refuse_launch();  // the empty nickname
  EXPECT_EQ(auth().nickname_error_revision, 1u);
  EXPECT_TRUE(input_focused());
  click_away();
  // Other changes of the store leave the focus where it is.
  m.stores().auth.update(*m.t, [](auto& auth, auto& acx) { auth.clear_nickname_error(acx); });
  m.run();
  EXPECT_FALSE(input_focused());
  // The same refusal as before must take the focus again: the request is the new revision, not a
  // changed error text.
  refuse_launch();
  EXPECT_TRUE(input_focused());
}

TEST_F(Nickname, SignedInDisablesTheInputAndSigningOutEnablesIt) {
  focus_input();
  type("Steve");
  // Signing in replaces the typed "Steve" in the store with the account's name, and the input
  // follows.
  m.stores().auth.update(*m.t, [](auto& auth, auto& acx) { auth.apply_account("Alex", {}, acx); });
  m.run();
  EXPECT_TRUE(m.root().read().play.read().nickname_disabled);
  EXPECT_TRUE(input().read().is_read_only());
  // The store shows the account's name; typing changes nothing.
  EXPECT_EQ(input().read().text(), "Alex");
  type("x");
  EXPECT_EQ(input().read().text(), "Alex");
  EXPECT_EQ(auth().nickname, "Alex");

  // The account field is reset by hand, so notify() has to be called by hand too; without it the
  // view would not learn that it may enable the input.
  m.stores().auth.update(*m.t, [](auto& auth, auto& acx) {
    auth.account.reset();
    acx.notify();
  });
  m.run();
  EXPECT_FALSE(m.root().read().play.read().nickname_disabled);
  focus_input();
  type("x");
  // Signing out keeps the account's name as an ordinary nickname, and the letter typed now is
  // added to it.
  EXPECT_EQ(auth().nickname, "Alexx");
}

TEST_F(Nickname, StoredNicknameShowsInTheInputAndInAReopenedWindow) {
  m.stores().auth.update(*m.t, [](auto& auth, auto& acx) { auth.replace_nickname("Saved_Name", acx); });
  m.run();
  EXPECT_EQ(input().read().text(), "Saved_Name");
  // The id is copied before the reopen, because the old input does not serve the new window. A
  // different id shows that a new input was built and took its text from the store.
  const auto first = input().id();
  m.reopen();
  EXPECT_NE(input().id(), first);
  EXPECT_EQ(input().read().text(), "Saved_Name");
  // The new view starts level with the store's revision, so the nickname it already shows is not
  // waiting to be written again.
  EXPECT_EQ(m.root().read().play.read().nickname_revision_seen, auth().nickname_revision);
  EXPECT_FALSE(input_focused());  // no focus request was made
}

}  // namespace

}  // namespace QH_TEST_FILE

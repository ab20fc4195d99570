// The play panel: which account controls show, the Play button's states and
// progress, the tiles' actions, the status card, the face and the panel's
// own pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>

#include <qh_gui/services.hpp>
#include <qh_gui/svg.hpp>

#include "main_window_fixture.hpp"
#include "store_fixture.hpp"
#include "qh_ui/images.hpp"
#include "qh_ui/state/overlay.hpp"
#include "qh_ui/views/halo.hpp"
#include "qh_ui/views/play.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::testing::MainWindow;
using qh_ui::views::play::PlayPanel;
using qh_ui::widgets::Color;
using Overlay = qh_ui::state::overlay::Overlay;
using Kind = qh_ui::views::play::PlayLook::Kind;

// Progress reaches the panel and its overlay as a plain float, so the progress tests feed both
// non-finite kinds in: NaN fails every comparison, and an infinity must land on an end or be
// ignored.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every test gets a new window of its own, as gtest builds the fixture anew for each TEST_F. The
// helpers that act on the window end with run(), so a check placed right after them sees the
// settled result.
struct Panel : ::testing::Test {
  MainWindow m;
  const PlayPanel& panel() { return m.root().read().play.read(); }
  // Shown means that the element has bounds in the window; its opacity or colour plays no part.
  bool shown(std::string_view id) { return m.window().element_bounds(id).has_value(); }
  // The click goes to the middle of the element's place, so whatever lies on top there gets it. An
  // action behind an open dialog has to be called directly instead.
  void click(std::string_view id) {
    m.t.simulate_click(m.handle(), m.centre(id));
    m.run();
  }
  // Updates a store or view and then lets the effects run. It does not notify by itself: the
  // callback must call notify, or a store method that does so, when observers have to hear of the
  // change.
  template <class T, class F>
  void with(const qh_gui::Entity<T>& e, F f) {
    e.update(*m.t, f);
    m.run();
  }
  // The finished check and the account are set separately, so a test can build the state where an
  // account is there while the check still runs.
  void set_account(bool known, std::optional<std::string> name) {
    with(m.stores().auth, [&](qh_ui::state::auth::AuthStore& a, auto& acx) {
      a.account_known = known;
      // The test is on the optional and not on its text: an empty name still stores an account,
      // which the last row of the account table needs.
      if (name) {
        a.account = std::pair{*name, qh_core::MinecraftProfile{}};
      } else {
        // The rows of a table share one window, so the account of the row before has to be removed
        // here.
        a.account.reset();
      }
      acx.notify();
    });
  }
};

// The lock and the badge depend on a named account alone, sign-out needs the finished check as
// well, and sign-in needs the finished check without a named account. While the check runs neither
// button shows, with or without an account.
TEST_F(Panel, AccountControlsFollowTheCheckAndTheAccount) {
  struct Case {
    const char* name;
    bool known;
    std::optional<std::string> account;
    bool locked, badge, sign_in, sign_out;
  } cases[] = {
      {"check running, no account", false, std::nullopt, false, false, false, false},
      {"check running, an account", false, "Alex", true, true, false, false},
      {"checked, no account", true, std::nullopt, false, false, true, false},
      {"checked, an account", true, "Alex", true, true, false, true},
      {"an account without a name counts as none", true, "", false, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_account(c.known, c.account);
    EXPECT_EQ(panel().nickname_disabled, c.locked);
    EXPECT_EQ(shown("mojang-badge"), c.badge);
    EXPECT_EQ(shown("microsoft-login-btn"), c.sign_in);
    EXPECT_EQ(shown("logout-btn"), c.sign_out);
    // The name field stays in every state; an account locks it and does not remove it.
    EXPECT_TRUE(shown("username"));
  }
}

TEST_F(Panel, ErrorTurnsTheBorderRedEvenWhenFocusedAndShowsTheLine) {
  // The click gives the field the focus, so the text typed next goes into it and the border has to
  // choose between the focus colour and the error colour.
  m.t.simulate_click(m.handle(), m.centre("nickname-input"));
  m.t.simulate_text(m.handle(), "ab");  // too short
  m.run();
  // The border fades between colours, so its colour is compared only after a wait that outlasts
  // the fade.
  m.advance(std::chrono::milliseconds(400));
  m.run();
  ASSERT_TRUE(shown("auth-error"));
  EXPECT_EQ(panel().nickname_border.current(m.t->now()), Color::hex(0xEF4444));
  // What the frame shows: the border above the field's fill, which spreads
  // 2 px over it.
  const auto border = [&] { return qh_ui::testing::top_at_border(m.scene(), m.bounds("username")); };
  // The helper may find no border, and the next line dereferences its result, so the test has to
  // stop here in that case.
  ASSERT_TRUE(border());
  qh_ui::testing::expect_near(*border(), qh_ui::widgets::to_rgba(Color::hex(0xEF4444)));
  // The third character makes "abc", which reaches the shortest allowed length of 3. The error
  // goes while the field keeps the focus, so the border ends orange.
  m.t.simulate_text(m.handle(), "c");
  m.run();
  m.advance(std::chrono::milliseconds(400));
  m.run();
  EXPECT_FALSE(shown("auth-error"));
  EXPECT_EQ(panel().nickname_border.current(m.t->now()), Color::hex(0xF97316));
  ASSERT_TRUE(border());
  qh_ui::testing::expect_near(*border(), qh_ui::widgets::to_rgba(Color::hex(0xF97316)));
}

// Every part of the panel stays inside the card at the minimum window, with
// or without an error line (which wraps onto two lines there), at every scale.
TEST(PanelLayout, EveryPartStaysInsideTheCardAtTheMinimumWindow) {
  // The null entry stands for no error. Both texts are long enough to wrap at this width, which
  // the height check of 36 px below relies on.
  const char* const errors[] = {nullptr, "Введите никнейм или войдите через Microsoft",
                                "Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)"};
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    // The scale is fixed when the window is made, so each scale needs a new window, while the
    // error cases run one after another in the same one.
    MainWindow m(scale);
    for (const char* error : errors) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", error " << (error ? error : "none"));
      m.stores().auth.update(*m.t, [&](qh_ui::state::auth::AuthStore& a, auto& acx) {
        // The error is put straight into the store, so any text can be laid out without finding a
        // nickname that causes it.
        a.nickname_error = error ? std::optional<std::string>(error) : std::nullopt;
        acx.notify();
      });
      m.run();
      // The card must measure the same with and without the error line, so the extra 36 px have to
      // come out of the space inside it: 360 - 50 = 310 px wide and 532 - 50 = 482 px high.
      const qh_gui::Bounds card = m.bounds("play-section");
      EXPECT_EQ(card.width, 360);
      EXPECT_EQ(card.height, 532);
      // The padding box: inside the 1 px border and the 24 px padding.
      const float left = card.x + 25, top = card.y + 25;
      const float right = card.x + card.width - 25, bottom = card.y + card.height - 25;
      std::vector<std::string> ids{"play-header", "account-row", "username", "play-btn", "play-tiles",
                                   "mods-folder-btn", "settings-btn", "addons-btn", "server-status", "status-dot"};
      // The error line has bounds only while there is an error, so it joins the list just for
      // those cases.
      if (error) ids.emplace_back("auth-error");
      float last_bottom = 0;
      for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const qh_gui::Bounds b = m.bounds(id);
        // The small tolerance takes up float rounding in the laid out positions, which fractional
        // scales such as 1.25 bring in.
        EXPECT_GE(b.x, left - 1e-3f);
        EXPECT_GE(b.y, top - 1e-3f);
        EXPECT_LE(b.x + b.width, right + 1e-3f);
        EXPECT_LE(b.y + b.height, bottom + 1e-3f);
        // The dot must lie inside the card too, but it does not count towards the lowest edge,
        // which is compared with the status card after the loop.
        if (id != "status-dot") last_bottom = std::max(last_bottom, b.y + b.height);
      }
      // The skin keeps its size and its place below the header.
      EXPECT_EQ(m.bounds("player-skin").height, 80);
      EXPECT_GE(m.bounds("player-skin").y, m.bounds("play-header").y + m.bounds("play-header").height);
      // The order is kept: error line below the account row, above the button.
      if (error) {
        EXPECT_GE(m.bounds("auth-error").y, m.bounds("account-row").y + m.bounds("account-row").height);
        EXPECT_LE(m.bounds("auth-error").y + m.bounds("auth-error").height, m.bounds("play-btn").y);
        EXPECT_EQ(m.bounds("auth-error").height, 36) << "two lines of 18 px";
      }
      // The status card is itself in the list, so the lowest edge is at least its own bottom.
      // Equality therefore means that no other listed part reaches below it.
      EXPECT_NEAR(last_bottom, m.bounds("server-status").y + m.bounds("server-status").height, 1e-3f);
    }
  }
}

// The text boxes laid out inside the element `id`.
std::vector<const qh_gui::LayoutBox*> texts_inside(MainWindow& m, std::string_view id) {
  // The pointers lead into the window's last layout, so they are to be used before the window is
  // laid out again.
  std::vector<const qh_gui::LayoutBox*> out;
  const qh_gui::LayoutResult* layout = m.window().last_layout();
  // Without a layout the result is empty, and the callers' checks for exactly one box then fail
  // cleanly before they index it.
  if (layout == nullptr) return out;
  const qh_gui::Bounds tile = m.bounds(id);
  for (const qh_gui::LayoutBox& b : layout->boxes) {
    if (!b.text) continue;
    // Belonging is judged by position and not by the element tree: a text box counts when it lies
    // wholly within the bounds of `id`. The tolerance is on the right and bottom edges, where sums
    // of floats are compared.
    if (b.bounds.x >= tile.x && b.bounds.y >= tile.y && b.bounds.x + b.bounds.width <= tile.x + tile.width + 1e-3f &&
        b.bounds.y + b.bounds.height <= tile.y + tile.height + 1e-3f) {
      out.push_back(&b);
    }
  }
  return out;
}

TEST(PanelLayout, TileLabelsKeepToOneLine) {
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    MainWindow m(scale);
    for (const char* id : {"mods-folder-btn", "settings-btn", "addons-btn"}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << id);
      const auto labels = texts_inside(m, id);
      // The lines below index the first box, so anything but exactly one label ends the test here.
      ASSERT_EQ(labels.size(), 1u);
      EXPECT_EQ(labels[0]->text->lines.size(), 1u);
      EXPECT_EQ(m.bounds(id).height, 56);
      // Icon (18 px), gap (8 px) and label stay centred in the tile.
      const qh_gui::Bounds tile = m.bounds(id), label = labels[0]->bounds;
      // Icon and gap take 18 + 8 = 26 px left of the label, which moves the label's centre by half
      // of that, 13 px, to the right of the tile's. A 60 px label in a 150 px tile makes 86 px of
      // content from 32, so the label starts at 58 and its centre is 88 = 75 + 13.
      EXPECT_NEAR(label.x + label.width / 2 - 13, tile.x + tile.width / 2, 0.5f);
    }
    // The two halves of the row are equal.
    EXPECT_EQ(m.bounds("mods-folder-btn").width, 150);
    EXPECT_EQ(m.bounds("settings-btn").width, 150);
  }
}

// The look is computed from the inputs alone, so no window is needed. Running wins over
// everything, progress shows only together with busy, and the hover lift of 3 px stays for idle
// and for add-ons but not for busy or running.
TEST(PlayLook, StateTable) {
  struct Case {
    const char* name;
    qh_ui::views::play::PlayInputs in;
    Kind kind;
    bool enabled, progress;
    float opacity, lift;
    qh_gui::Cursor cursor;
    const char* label;
  } cases[] = {
      {"idle", {.button_text = "Играть"}, Kind::Idle, true, false, 1, 0, qh_gui::Cursor::PointingHand, "Играть"},
      {"idle hovered lifts", {.hovered = true, .button_text = "Играть"}, Kind::Idle, true, false, 1, 3,
       qh_gui::Cursor::PointingHand, "Играть"},
      {"busy without progress", {.busy = true, .button_text = "Запуск..."}, Kind::Busy, false, false, 0.6f, 0,
       qh_gui::Cursor::NotAllowed, "Запуск..."},
      {"busy with progress, hovered: no lift",
       {.busy = true, .show_progress = true, .hovered = true, .button_text = "x"}, Kind::Busy, false, true, 0.6f, 0,
       qh_gui::Cursor::NotAllowed, "x"},
      {"progress while not busy is not shown", {.show_progress = true, .button_text = "x"}, Kind::Idle, true, false,
       1, 0, qh_gui::Cursor::PointingHand, "x"},
      {"add-ons downloading: dimmed but lifts", {.addons_downloading = true, .hovered = true, .button_text = "x"},
       Kind::AddonsBusy, false, false, 0.6f, 3, qh_gui::Cursor::NotAllowed, "x"},
      {"running wins over busy", {.running = true, .busy = true, .show_progress = true, .hovered = true, .button_text = ""},
       Kind::Running, false, false, 1, 0, qh_gui::Cursor::NotAllowed, "Игра запущена"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto look = qh_ui::views::play::play_look(c.in);
    EXPECT_EQ(look.kind, c.kind);
    EXPECT_EQ(look.enabled, c.enabled);
    EXPECT_EQ(look.progress_shown, c.progress);
    EXPECT_FLOAT_EQ(look.opacity, c.opacity);
    EXPECT_FLOAT_EQ(look.lift, c.lift);
    EXPECT_EQ(look.cursor, c.cursor);
    EXPECT_EQ(look.label, c.label);
  }
  // Add-ons keep the idle colours and shadows; running is green.
  const auto idle = qh_ui::views::play::play_look({.button_text = ""});
  // Add-ons share the idle fill and shadows and differ from idle only through opacity, cursor and
  // the disabled state, so the two looks are compared with each other and not with fixed colours.
  const auto addons = qh_ui::views::play::play_look({.addons_downloading = true, .button_text = ""});
  EXPECT_EQ(idle.shadows, addons.shadows);
  EXPECT_EQ(idle.fill, addons.fill);
  EXPECT_EQ(qh_ui::views::play::play_look({.running = true, .button_text = ""}).fill.front().color, Color::hex(0x22C55E));
}

// The button spans x from 10 to 310, so the fill's right end is 10 + 300 * fraction: 0.4 gives
// 130, and 1.5 is cut to 1 and gives 310. Progress costs one quad for the dark layer and a second
// one only when the fraction is above 0.
TEST(PlayOverlay, PercentsAreClampedAndLayersOnlyWhenNeeded) {
  const qh_gui::Bounds b{10, 10, 300, 56};
  struct Case {
    const char* name;
    qh_ui::views::play::PlayOverlay o;
    std::size_t quads;
    float fill_right;  // right end of the progress fill; 0 for none
  } cases[] = {
      {"nothing at rest outside", {.sheen = 1, .sheen_position = -1}, 0, 0},
      {"sheen in the middle: one quad", {.sheen = 1, .sheen_position = 0}, 1, 0},
      {"progress 0: the dark layer only", {.progress = 1, .fraction = 0}, 1, 0},
      {"progress 40 %", {.progress = 1, .fraction = 0.4f}, 2, 130},
      {"150 % fills the button", {.progress = 1, .fraction = 1.5f}, 2, 310},
      {"-5 % shows no fill", {.progress = 1, .fraction = -0.05f}, 1, 0},
      {"NaN shows no fill", {.progress = 1, .fraction = kNaN}, 1, 0},
      {"+inf fills the button", {.progress = 1, .fraction = kInf}, 2, 310},
      {"dimmed", {.opacity = 0.6f}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_gui::Scene scene;
    qh_ui::views::play::paint_play_overlay(c.o, b, scene);
    const auto quads = scene.quads();
    EXPECT_EQ(quads.size(), c.quads);
    // Rows without a fill are settled by the number of quads alone.
    if (c.fill_right > 0) {
      float right = 0;
      // Quad 0 is the dark layer, so the search starts at 1. The end of the fill is read from the
      // clip and not from the quad's own bounds, since it is the clip that cuts the fill to the
      // progress.
      for (std::size_t i = 1; i < quads.size(); ++i) right = std::max(right, quads[i].clip->x + quads[i].clip->width);
      // A clip that reaches past the button counts as ending at the button's right edge, 10 + 300
      // = 310.
      EXPECT_NEAR(std::min(right, b.x + b.width), c.fill_right, 1e-3);
    }
  }
}

// The store holds percents from 0 to 100, while the overlay takes a fraction from 0 to 1. The
// first value is shown at once because no earlier progress is on screen to move from.
TEST_F(Panel, PlayButtonProgressJumpsFirstThenAnimatesAndIgnoresNonFinite) {
  // All three fields change in one update with one notification, so the panel does not see a mix
  // of old and new values.
  const auto set = [&](bool busy, bool show, float percent) {
    with(m.stores().launch, [&](qh_ui::state::launch::LaunchStore& l, auto& lcx) {
      l.busy = busy;
      l.status.show_progress = show;
      l.status.progress = percent;
      lcx.notify();
    });
  };
  set(true, true, 30);
  EXPECT_FLOAT_EQ(panel().progress.value_at(m.t->now()), 30);  // shown at once
  set(true, true, 60);
  EXPECT_LT(panel().progress.value_at(m.t->now()), 60);  // moving there
  // No time has passed since the new target was set, which is why the value was still short of 60;
  // 300 ms later the animation is over.
  m.advance(std::chrono::milliseconds(300));
  m.run();
  EXPECT_FLOAT_EQ(panel().progress.value_at(m.t->now()), 60);
  struct Case {
    float percent;
    // A non-finite percent leaves the target at the 60 set before it, while a finite one is
    // clamped into 0 to 100: -5 gives 0 and 150 gives 100.
    float target;
  } cases[] = {{kNaN, 60}, {kInf, 60}, {-kInf, 60}, {-5, 0}, {150, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    set(true, true, c.percent);
    // This reads the target and not the moving value, so no wait is needed first.
    EXPECT_FLOAT_EQ(panel().progress.to, c.target);
    set(true, true, 60);
    // Each row has to start from a settled 60. Without going back, a row that expects the old
    // target to be kept would find the result of the row before.
    m.advance(std::chrono::milliseconds(300));
    m.run();
  }
  // Progress reported while the flag is off shows nothing, but the button is dimmed.
  set(true, false, 50);
  m.advance(std::chrono::milliseconds(300));
  m.run();
  EXPECT_FALSE(panel().progress_shown);
  EXPECT_FLOAT_EQ(panel().play_opacity.value_at(m.t->now()), 0.6f);
}

TEST_F(Panel, PlayClickStartsOnlyWhenIdle) {
  struct Case {
    const char* name;
    bool busy;
    qh_ui::state::launch::LaunchState state;
    // A sound goes together with a refused start: the click is heard, then the nickname check
    // raises the error revision by one. The blocked rows must do neither.
    bool sound;
  } cases[] = {
      {"busy", true, qh_ui::state::launch::LaunchState::Idle, false},
      {"running", false, qh_ui::state::launch::LaunchState::Running, false},
      {"idle with an empty nickname: sound, then refused", false, qh_ui::state::launch::LaunchState::Idle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are written in every row, because busy or running from the row before would
    // otherwise stay in the shared store.
    with(m.stores().launch, [&](qh_ui::state::launch::LaunchStore& l, auto& lcx) {
      l.busy = c.busy;
      l.state = c.state;
      lcx.notify();
    });
    // The button turns itself off while busy or running, so a click is
    // refused twice over; the action is also called by itself, as a press that
    // reached the button before its new look was drawn: the panel's own guard.
    for (const bool by_click : {true, false}) {
      SCOPED_TRACE(by_click ? "a click" : "the action");
      const auto before = m.sounds().size();
      // The revision is compared and not the text: the idle row is refused twice, by the click and
      // by the action, and the second refusal counts even if the message is the same. The sounds
      // pile up too, so both counts are taken anew before each try.
      const auto errors = m.stores().auth.read().nickname_error_revision;
      if (by_click) {
        click("play-btn");
      } else {
        PlayPanel::play(*m.t);
        m.run();
      }
      const auto sounds = m.sounds();
      EXPECT_EQ(sounds.size(), before + (c.sound ? 1 : 0));
      EXPECT_EQ(m.stores().auth.read().nickname_error_revision, errors + (c.sound ? 1 : 0));
      if (c.sound) {
        EXPECT_EQ(sounds.back(), qh_ui::sound::SoundKind::Start);
      }
      // No row may reach the launch itself, not even the idle one, which the empty nickname stops.
      EXPECT_EQ(m.core->launch_game_op.waiting(), 0u);
    }
  }
}

TEST_F(Panel, TilesOpenTheirDialogs) {
  // Add-ons: opened and loaded; opening them again while open (the dialog
  // covers the tile, so through the action) sends no overlay notification.
  click("addons-btn");
  EXPECT_TRUE(m.stores().overlay.read().is_open(Overlay::Addons));
  // The load is left unanswered on purpose, so that the second opening below happens while it is
  // still running.
  EXPECT_EQ(m.core->list_addons_op.waiting(), 1u);
  // The counter is made after the first opening, so it counts only what the second one sends.
  qh_ui::testing::NotifyCounter<qh_ui::state::overlay::OverlayStore> overlay(*m.t, m.stores().overlay);
  qh_ui::views::play::PlayPanel::open_addons(*m.t);
  m.run();
  EXPECT_EQ(overlay.count(), 0);
  EXPECT_EQ(m.core->list_addons_op.waiting(), 1u);  // still loading: no second load
  // The settings tile is clicked at its place in the window, so the add-ons dialog has to be
  // closed before it can get the click.
  with(m.stores().overlay, [](auto& o, auto& ocx) { o.close(Overlay::Addons, ocx); });
  // Settings: a fresh draft and the dialog.
  click("settings-btn");
  EXPECT_TRUE(m.stores().settings.read().draft.has_value());
  EXPECT_TRUE(m.stores().overlay.read().is_open(Overlay::Settings));
  // There are three sounds for three openings: the repeated add-ons opening is heard as well,
  // although it changes nothing.
  EXPECT_EQ(m.sounds(), (std::vector{qh_ui::sound::SoundKind::Click, qh_ui::sound::SoundKind::Click,
                                     qh_ui::sound::SoundKind::Click}));
}

TEST_F(Panel, ModsFolderFailurePutsThePathOnTheClipboard) {
  // A clipboard in memory takes the place of the service before the action runs, so the test can
  // read what was copied and leaves the system's clipboard alone.
  auto clipboard = std::make_shared<qh_gui::MemoryClipboard>();
  m.t->global_or_default<qh_gui::ElementServices>().clipboard = clipboard;
  struct Case {
    std::string game_dir;
    // An empty game folder setting reaches the core as no path at all, not as an empty path.
    std::optional<std::string> asked;
  } cases[] = {{"", std::nullopt}, {"/games/qh", "/games/qh"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game_dir);
    // There is no notify here: the action picks up the setting when it is called, and nothing has
    // to be redrawn for it.
    with(m.stores().settings, [&](auto& s, auto&) { s.settings.gameDir = c.game_dir; });
    PlayPanel::open_mods_folder(*m.t);
    m.run();
    ASSERT_EQ(m.core->open_mods_folder_op.waiting(), 1u);
    EXPECT_EQ(std::get<0>(m.core->open_mods_folder_op.args().back()), c.asked);
    // The error value is the folder's path itself. With the empty setting the core got no path but
    // answers "/mods", and it is this answer that must land on the clipboard and in the message.
    ASSERT_TRUE(m.core->open_mods_folder_op.complete(std::unexpected(c.game_dir + "/mods")));
    m.run();
    EXPECT_EQ(clipboard->read_text(), c.game_dir + "/mods");
    const auto boxes = m.boxes->open_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Не удалось открыть папку");
    // Only the end of the message is compared, so the wording in front of the path may change
    // freely.
    EXPECT_TRUE(boxes[0].text.ends_with("Путь скопирован в буфер обмена:\n" + c.game_dir + "/mods"));
    // The box has to go before the next row, which expects to find exactly one, and before the
    // success check, which expects none.
    EXPECT_TRUE(m.boxes->close_oldest());
    m.run();
  }
  // Success shows nothing.
  PlayPanel::open_mods_folder(*m.t);
  m.run();
  ASSERT_TRUE(m.core->open_mods_folder_op.complete({}));
  m.run();
  EXPECT_TRUE(m.boxes->open_boxes().empty());
}

// The first argument picks the state: 0 checking, 1 online, 2 offline, 3 error. The player count
// matters only when online, so 5 players while checking still give the checking text.
TEST(StatusLook, Texts) {
  EXPECT_EQ(qh_ui::views::play::status_look(0, 5).value, "Проверка...");
  EXPECT_EQ(qh_ui::views::play::status_look(1, 0).value, "0 чел.");
  EXPECT_EQ(qh_ui::views::play::status_look(1, 42).value, "42 чел.");
  EXPECT_EQ(qh_ui::views::play::status_look(2, 0).value, "Оффлайн");
  EXPECT_EQ(qh_ui::views::play::status_look(1, 1).dot, Color::hex(0x22C55E));
  EXPECT_EQ(qh_ui::views::play::status_look(2, 1).glow.size(), 1u);
  const auto error = qh_ui::views::play::status_look(3, 0);
  EXPECT_EQ(error.value, "Ошибка");
  EXPECT_EQ(error.dot, Color::hex(0xEF4444));
  ASSERT_EQ(error.glow.size(), 1u);
  // The glow is the dot's own red at half opacity, so the two have to change together.
  EXPECT_EQ(error.glow[0].blur, 8);
  EXPECT_EQ(error.glow[0].color, Color::hex(0xEF4444, 0.5f));
}

TEST_F(Panel, AStatusRequestThatFailsShowsTheErrorRow) {
  // The start's ping (after the feed) gets no answer at all: the card says
  // so, in red with a glow.
  m.core->get_news_op.complete({});
  m.run();
  // Dropping ends the request without any answer, which differs from an answer that says offline.
  // The assertion also proves that the ping was waiting once the feed had ended.
  ASSERT_TRUE(m.core->ping_server_op.drop());
  m.run();
  // The dot fades to its new colour, so the red is compared after the fade is over.
  m.advance(std::chrono::milliseconds(300));
  m.run();
  EXPECT_EQ(m.stores().status.read().server, qh_ui::state::status::ServerState::error());
  const auto value = texts_inside(m, "server-status-value");
  ASSERT_EQ(value.size(), 1u);
  EXPECT_EQ(value[0]->element->text_content, "Ошибка");
  EXPECT_EQ(panel().dot_color.current(m.t->now()), Color::hex(0xEF4444));
  EXPECT_EQ(panel().dot_glow.current(m.t->now()).size(), 1u);
}

TEST_F(Panel, StatusDotFadesAndReportsWhereItIs) {
  qh_core::servers::ServerStatus online;
  online.online = true;
  online.players_online = 7;
  with(m.stores().status, [&](auto& s, auto& scx) { s.apply_ping(online, scx); });
  m.advance(std::chrono::milliseconds(300));
  m.run();
  EXPECT_EQ(panel().dot_color.current(m.t->now()), Color::hex(0x22C55E));
  // The panel publishes the dot's bounds in an anchor kept by the app, for use outside the panel.
  // The anchor holds a pointer to an optional, hence the presence check first and the double
  // dereference after it.
  const auto anchor = qh_ui::views::halo::DotAnchor::get_or_init(*m.t);
  ASSERT_TRUE(anchor.dot->has_value());
  qh_ui::testing::expect_near(**anchor.dot, m.bounds("status-dot"));
  with(m.stores().status, [](auto& s, auto& scx) { s.apply_ping(qh_core::servers::ServerStatus{}, scx); });  // offline
  // At 150 ms the fade must still be under way and at 350 ms it must be over. A colour equal to
  // neither end shows that the dot fades and does not jump.
  m.advance(std::chrono::milliseconds(150));
  m.run();
  const Color mid = panel().dot_color.current(m.t->now());
  EXPECT_NE(mid, Color::hex(0x22C55E));
  EXPECT_NE(mid, Color::hex(0xEF4444));
  m.advance(std::chrono::milliseconds(200));
  m.run();
  EXPECT_EQ(panel().dot_color.current(m.t->now()), Color::hex(0xEF4444));
}

TEST_F(Panel, FaceIsMadePerStampAndScale) {
  EXPECT_FALSE(shown("player-face"));
  qh_ui::state::skin::Face face{};
  // The bytes are pixel channels, alpha included, so every pixel becomes the same partly
  // transparent grey.
  for (std::size_t i = 0; i < face.size(); ++i) face[i] = 200;
  with(m.stores().skin, [&](auto& s, auto& scx) { s.set_face(face, scx); });
  ASSERT_TRUE(shown("player-face"));
  const auto first = panel().face.image;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 76);
  face[0] = 10;
  with(m.stores().skin, [&](auto& s, auto& scx) { s.set_face(face, scx); });  // a new stamp
  // The images themselves are compared and not their pixels: setting a face again must lead to a
  // newly made image, even though just one byte differs.
  EXPECT_NE(panel().face.image, first);
}

// The source is 8 by 8 pixels of 4 bytes, 256 in all. The result is 76 px times the scale on each
// side, so 76, 95 and 114 pixels here.
TEST(FacePixels, SizeByScaleAndRoundedCorners) {
  std::array<std::uint8_t, 256> face{};
  face.fill(255);
  for (const float scale : {1.0f, 1.25f, 1.5f}) {
    SCOPED_TRACE(scale);
    const auto p = qh_ui::views::play::face_pixels(face, scale);
    const int n = static_cast<int>(std::lround(76 * scale));
    ASSERT_EQ(p.width, n);
    ASSERT_EQ(p.height, n);
    // Rows follow one another with 4 bytes a pixel and alpha last. At scale 1 the pixel (75, 75)
    // gives (75 * 76 + 75) * 4 + 3 = 23103, the last byte of the image.
    const auto alpha = [&](int x, int y) { return p.rgba[static_cast<std::size_t>((y * n + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(n - 1, n - 1), 0);
    // The source is fully opaque, so the clear corners come from the rounding alone; the middle of
    // the top edge shows that it does not eat into the straight sides.
    EXPECT_EQ(alpha(n / 2, 0), 255);
    EXPECT_EQ(alpha(n / 2, n / 2), 255);
  }
  // Two colours side by side stay apart in the middle of each half.
  std::array<std::uint8_t, 256> halves{};
  for (int i = 0; i < 64; ++i) {
    // i % 8 is the column, so red is 0 in columns 0 to 3 and 255 in columns 4 to 7. Green and blue
    // stay 0, and red alone tells the halves apart.
    halves[static_cast<std::size_t>(i * 4)] = (i % 8) < 4 ? 0 : 255;
    halves[static_cast<std::size_t>(i * 4 + 3)] = 255;
  }
  const auto p = qh_ui::views::play::face_pixels(halves, 1);
  // A source pixel is 76 / 8 = 9.5 px wide, so x 10 falls in column 1 and x 66 in column 6. Both
  // are far from the seam at x 38, where scaling may blend the colours.
  EXPECT_EQ(p.rgba[static_cast<std::size_t>((38 * 76 + 10) * 4)], 0);
  EXPECT_EQ(p.rgba[static_cast<std::size_t>((38 * 76 + 66) * 4)], 255);
}

// The tween has no clock of its own: every call is given the time, so the test steps through the
// 250 ms with plain sums.
TEST(ColorTween, RetargetRules) {
  const qh_gui::Instant t0{};
  const Color grey = Color::hex(0x262626);
  const Color orange = Color::hex(0xF97316);
  const Color red = Color::hex(0xEF4444);
  auto tween = qh_ui::views::play::ColorTween::make({0.4f, 0, 0.2f, 1}, 250, grey, t0);
  tween.retarget(orange, t0, false);
  // At the moment of the retarget the old colour must still show, or the border would jump.
  EXPECT_EQ(tween.current(t0), grey);
  EXPECT_EQ(tween.current(t0 + std::chrono::milliseconds(250)), orange);
  // Back to where it came from: the same pair, reversed.
  const auto t1 = t0 + std::chrono::milliseconds(100);
  tween.retarget(grey, t1, false);
  // Reversing keeps the pair as it was and only turns the direction, so `to` is not always the
  // colour the tween is heading for. The colour shown has to be asked from current().
  EXPECT_EQ(tween.from, grey);
  EXPECT_EQ(tween.to, orange);
  EXPECT_EQ(tween.current(t1 + std::chrono::milliseconds(250)), grey);
  // A third colour starts from the colour shown.
  const auto t2 = t1 + std::chrono::milliseconds(50);
  // The colour has to be read before the retarget, which replaces the pair it is computed from.
  const Color shown = tween.current(t2);
  tween.retarget(red, t2, false);
  EXPECT_EQ(tween.from, shown);
  EXPECT_EQ(tween.to, red);
  // Snap jumps.
  tween.retarget(red, t2, true);
  // With the last argument true the colour is reached at the same instant, even though red was
  // already the target of a running fade.
  EXPECT_EQ(tween.current(t2), red);
}

TEST(RenderSvg, SizesLimitsAndStraightAlpha) {
  const std::string square =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 21 21">)"
      R"(<rect width="21" height="21" fill="#ff0000" fill-opacity="0.392"/></svg>)";
  // This is only a view of the string's bytes, so the string has to live as long as the span is
  // used.
  const std::span<const std::uint8_t> bytes{reinterpret_cast<const std::uint8_t*>(square.data()), square.size()};
  // The capture has to exist before the first failing call, or its log lines would be missed.
  qh_log::LogCapture log;
  struct Case {
    float w, h, scale;
    // The pixel size is the size times the scale, made whole and at least 1: 0.2 gives 1, 18 * 1.5
    // gives 27, and 26 * 1.25 = 32.5 gives 33.
    int pw, ph;
  } cases[] = {{0.2f, 0.2f, 1, 1, 1}, {18, 18, 1.5f, 27, 27}, {26, 26, 1.25f, 33, 33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pw);
    const auto image = qh_ui::images::render_svg(bytes, c.w, c.h, c.scale);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), c.pw);
    EXPECT_EQ(image->height(), c.ph);
  }
  EXPECT_EQ(qh_ui::images::render_svg(bytes, 100000, 100000, 1), nullptr);
  // This image is one pixel high and holds few pixels, so it is the length of one side that gets
  // it refused.
  EXPECT_EQ(qh_ui::images::render_svg(bytes, 16385, 1, 1), nullptr);
  EXPECT_TRUE(log.contains("[UI] Failed to render SVG: "));
  // An unfinished tag fails already in parsing, which has its own log message, apart from the one
  // for sizes that cannot be rendered.
  const std::string bad = "<svg";
  EXPECT_EQ(qh_ui::images::render_svg({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}, 18, 18, 1),
            nullptr);
  EXPECT_TRUE(log.contains("[UI] Failed to parse SVG: "));
}

// Turning on twice leaves one subscription, and a single off removes it, so the calls are not
// counted against each other.
TEST_F(Panel, TickingRegistersKeyFourOnce) {
  const auto tick = [&](bool on) {
    m.root().read().play.update(*m.t, [&](PlayPanel& p, auto& pcx) { p.set_ticking(on, pcx.app()); });
  };
  tick(true);
  tick(true);
  EXPECT_EQ(m.stores().clock.read().subscribers.count(qh_ui::views::play::kClockKey), 1u);
  tick(false);
  EXPECT_EQ(m.stores().clock.read().subscribers.count(qh_ui::views::play::kClockKey), 0u);
}

}  // namespace

namespace {

TEST_F(Panel, SignInTurnsTheSpinnerWhileTheWindowIsActive) {
  // The sign-in button shows only when the check is done and there is no account, so this state
  // has to come before the pointer is moved to it.
  set_account(true, std::nullopt);
  // The pointer rests on the button from here on, so the lift of 0 checked later comes from the
  // running sign-in and not from a missing hover.
  m.t.simulate_mouse_move(m.handle(), m.centre("microsoft-login-btn"));
  m.run();
  click("microsoft-login-btn");
  ASSERT_TRUE(m.stores().auth.read().signing_in);
  // The request stays unanswered until the end of the test, which keeps the sign-in running
  // through all the checks between.
  EXPECT_EQ(m.core->sign_in_microsoft_op.waiting(), 1u);
  ASSERT_TRUE(shown("sign-in-spinner"));
  EXPECT_TRUE(panel().ticking);
  m.advance(std::chrono::milliseconds(250));
  m.run();
  EXPECT_FLOAT_EQ(panel().sign_in_lift.value_at(m.t->now()), 0);
  EXPECT_FLOAT_EQ(panel().sign_in_opacity.value_at(m.t->now()), 0.6f);
  // A second click while it runs does nothing, without a sound.
  const auto sounds = m.sounds().size();
  click("microsoft-login-btn");
  EXPECT_EQ(m.sounds().size(), sounds);
  EXPECT_EQ(m.core->sign_in_microsoft_op.waiting(), 1u);
  // An inactive window stops the clock.
  with(m.stores().status, [](auto& s, auto& scx) { s.set_active(false, scx); });
  // Only the clock stops with the window inactive; the sign-in itself goes on and is completed
  // below.
  EXPECT_FALSE(panel().ticking);
  // The sign-in ends: no spinner, no clock.
  ASSERT_TRUE(m.core->sign_in_microsoft_op.complete(qh_core::MinecraftProfile{}));
  // The result is handled when the pending work runs, so the stores and the panel are read only
  // after this.
  m.run();
  EXPECT_FALSE(m.stores().auth.read().signing_in);
  EXPECT_FALSE(panel().spinner_start.has_value());
  EXPECT_FALSE(panel().ticking);
}

}  // namespace

}  // namespace QH_TEST_FILE

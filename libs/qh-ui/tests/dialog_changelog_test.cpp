// The changelog dialog in the main window: opening at the top, the version
// list and back, the colour mix and the link actions.
#include "qh_ui/modals/changelog.hpp"

#include <gtest/gtest.h>

#include <qh_gui/services.hpp>

#include "main_window_fixture.hpp"
#include "qh_ui/modals/layer.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_logic::markdown::RunLink;
using qh_ui::modals::changelog::mix_premultiplied;
using qh_ui::modals::changelog::on_markdown_link;
using qh_ui::sound::SoundKind;
using qh_ui::state::changelog::ChangelogStore;
using qh_ui::state::overlay::Overlay;
using qh_ui::testing::MainWindow;
using qh_ui::widgets::Color;

// Forty paragraphs under one heading, enough to overflow the body, whose height is checked as 385.
std::string long_content() {
  std::string s = "## Главное\n\n";
  // The blank line after each piece matters: in Markdown a single line break would join all forty
  // into one paragraph.
  for (int i = 0; i < 40; ++i) s += "Строка номер " + std::to_string(i) + " с изменениями.\n\n";
  return s;
}

// Fills only the version, a fixed title and the text; the other fields keep their defaults, since
// these tests do not depend on them.
qh_core::content::ChangelogResponse changelog(std::string version, std::string content) {
  qh_core::content::ChangelogResponse r;
  r.version = std::move(version);
  r.title = "Что нового";
  r.content = std::move(content);
  return r;
}

// A main window already showing a changelog. The constructor goes through present(), so the first
// text and later replacements take the same path.
struct ChangelogWindow {
  explicit ChangelogWindow(std::string content = long_content()) {
    present(std::move(content));
  }
  void present(std::string content) {
    // Presenting in the store also opens the overlay: no test here opens the changelog by itself,
    // yet they expect to find it open.
    m.stores().changelog.update(*m.t, [&](ChangelogStore& c, auto& ccx) {
      c.present(changelog("2.0.0", std::move(content)), ccx);
    });
    // Some pieces depend on the layout of an earlier frame, such as the scrollbar, which needs the
    // measured text height. Three frames give them time to settle.
    for (int i = 0; i < 3; ++i) {
      m.advance(std::chrono::milliseconds(16));
      m.run();
    }
  }
  bool open(Overlay k) { return m.stores().overlay.read().is_open(k); }
  MainWindow m;
};

// Follows one window through three texts: a long one, the same long one after scrolling, and a
// short one.
TEST(ChangelogDialog, ALongChangelogGetsItsScrollbarAfterLayoutAndOpensAtTheTop) {
  ChangelogWindow c;
  EXPECT_TRUE(c.open(Overlay::Changelog));
  EXPECT_TRUE(c.m.window().element_bounds("changelog-scrollbar").has_value());
  EXPECT_EQ(c.m.bounds("changelog-body").height, 385);
  // Scrolled down, then a new changelog: back at the top.
  auto layer = *c.m.root().read().modals->downcast<qh_ui::modals::layer::ModalLayer>();
  // Taken once and read again after the next present(), so the check also relies on the dialog
  // keeping the same view.
  auto view = *layer.read().view(Overlay::Changelog)->downcast<qh_ui::modals::changelog::ChangelogModal>();
  // Moves the scroll position directly, without a wheel event; the next changelog has to undo it.
  view.read().body_scroll.set_offset({0, 200});
  // The same text as before, so the return to the top must come from presenting it and not from a
  // change in content.
  c.present(long_content());
  EXPECT_EQ(view.read().body_scroll.offset().y, 0);
  // A short one: no scrollbar.
  c.present("Коротко.");
  EXPECT_FALSE(c.m.window().element_bounds("changelog-scrollbar").has_value());
}

// No answers are prepared, so each request waits until the test completes it. A run() follows each
// click and each answer to let the dialog take it in.
TEST(ChangelogDialog, TheVersionListAndBack) {
  ChangelogWindow c;
  c.m.t.simulate_click(c.m.handle(), c.m.centre("changelog-prev-btn"));
  c.m.run();
  // The button itself asks for the list, and only once.
  EXPECT_EQ(c.m.core->list_changelogs_op.calls(), 1u);
  ASSERT_TRUE(c.m.core->list_changelogs_op.complete(
      {{.version = "1.9.0", .title = "Старое", .subtitle = "", .date = ""}}));
  c.m.run();
  EXPECT_TRUE(c.m.window().element_bounds("changelog-version-item#0").has_value());
  c.m.t.simulate_click(c.m.handle(), c.m.centre("changelog-version-item#0"));
  c.m.run();
  // Asserted before the next line reads the first entry, which would not exist had the click asked
  // for nothing.
  ASSERT_EQ(c.m.core->get_changelog_op.args().size(), 1u);
  EXPECT_EQ(std::get<0>(c.m.core->get_changelog_op.args()[0]), "1.9.0");
  // The old version's text arrives, and with it the dialog must leave the list by itself.
  ASSERT_TRUE(c.m.core->get_changelog_op.complete(
      changelog("1.9.0", "Старые изменения.")));
  c.m.run();
  EXPECT_FALSE(c.m.stores().changelog.read().show_versions);
  // Either element proves that the text page is back, so one of them is enough.
  EXPECT_TRUE(c.m.window().element_bounds("changelog-markdown").has_value() ||
              c.m.window().element_bounds("changelog-body").has_value());
}

// At 0 and 1 the mix must give back exactly its first and second colour, with no rounding left
// from multiplying by alpha and dividing again.
TEST(ChangelogDialog, PremultipliedMix) {
  EXPECT_EQ(mix_premultiplied(Color::hex(0x262626), Color::hex(0xf97316, 0.4f), 0), Color::hex(0x262626));
  EXPECT_EQ(mix_premultiplied(Color::hex(0x262626), Color::hex(0xf97316, 0.4f), 1), Color::hex(0xf97316, 0.4f));
  // Towards a transparent colour the channels keep their brightness.
  const Color half = mix_premultiplied(Color::hex(0xf97316, 0.08f), Color::hex(0xf97316, 0), 0.5f);
  // Worked through: red 0xf9 is 249, times 0.08 gives 19.92; half way to zero is 9.96, and divided
  // by the new alpha 0.04 that is 249 again.
  EXPECT_EQ(half.red, 0xf9);
  EXPECT_NEAR(half.alpha, 0.04f, 1e-6f);
  // With both alphas at 0 there is nothing to divide by, so the result is defined as the second
  // colour.
  EXPECT_EQ(mix_premultiplied(Color::hex(0x123456, 0), Color::hex(0xabcdef, 0), 0.5f), Color::hex(0xabcdef, 0));
}

// Each case starts from an open changelog. Web links leave it open and silent, and of these an
// empty address or a lone "#" opens nothing. Links to a dialog close it, open their target and
// make one sound. Names are matched by case: "Mods" opens nothing, though the changelog still
// closes.
TEST(ChangelogLinks, EachTargetDoesItsPart) {
  struct Case {
    const char* name;
    RunLink link;
    std::vector<std::string> opened;
    // None means that no dialog is checked for; the outcome is then judged by the opened
    // addresses, the changelog and the sounds.
    std::optional<Overlay> opens;
    bool changelog_stays;
    std::size_t sounds;
  } cases[] = {
      {"web", {RunLink::Kind::Url, "https://quendarholm.example/x"}, {"https://quendarholm.example/x"}, {}, true, 0},
      {"hash alone", {RunLink::Kind::Url, "#"}, {}, {}, true, 0},
      {"empty", {RunLink::Kind::Url, ""}, {}, {}, true, 0},
      {"longer hash", {RunLink::Kind::Url, "#top"}, {"#top"}, {}, true, 0},
      {"addons", {RunLink::Kind::Modal, "addons"}, {}, Overlay::Addons, false, 1},
      {"support", {RunLink::Kind::Modal, "support"}, {}, Overlay::Support, false, 1},
      {"settings", {RunLink::Kind::Modal, "settings"}, {}, Overlay::Settings, false, 1},
      {"other case", {RunLink::Kind::Modal, "Mods"}, {}, {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each link, since following one may close the changelog and leaves calls and
    // sounds behind.
    ChangelogWindow w("Текст.");
    on_markdown_link(c.link, *w.m.t);
    w.m.run();
    std::vector<std::string> opened;
    // The recorded calls are tuples with one element, hence the binding in brackets.
    for (auto [url] : w.m.core->open_external_op.args()) opened.push_back(url);
    EXPECT_EQ(opened, c.opened);
    if (c.opens) {
      EXPECT_TRUE(w.open(*c.opens));
    }
    EXPECT_EQ(w.open(Overlay::Changelog), c.changelog_stays);
    EXPECT_EQ(w.m.sounds().size(), c.sounds);
  }
}

// The lowercase "mods" link asks the core to open a folder. The core's refusal carries the path,
// which must end up on the clipboard with a message box explaining it.
TEST(ChangelogLinks, ModsFolderThatCannotOpenWarnsAndCopiesThePath) {
  ChangelogWindow w("Текст.");
  auto clipboard = std::make_shared<qh_gui::MemoryClipboard>();
  // Put in place before the link is followed, so the copy lands in memory where the test can read
  // it.
  w.m.t->global_or_default<qh_gui::ElementServices>().clipboard = clipboard;
  on_markdown_link({RunLink::Kind::Modal, "mods"}, *w.m.t);
  w.m.run();
  ASSERT_EQ(w.m.core->open_mods_folder_op.args().size(), 1u);
  EXPECT_EQ(std::get<0>(w.m.core->open_mods_folder_op.args()[0]), std::nullopt);  // the core's current folder
  // The error value is the path itself and not a description of what went wrong; the next check
  // expects this very string.
  ASSERT_TRUE(w.m.core->open_mods_folder_op.complete(std::unexpected(std::string("/home/p/game/mods"))));
  w.m.run();
  EXPECT_EQ(clipboard->read_text(), std::optional<std::string>("/home/p/game/mods"));
  EXPECT_FALSE(w.open(Overlay::Changelog));
  ASSERT_EQ(w.m.boxes->open_boxes().size(), 1u);
  EXPECT_EQ(w.m.boxes->open_boxes()[0].title, "Не удалось открыть папку");
}

}  // namespace

}  // namespace QH_TEST_FILE

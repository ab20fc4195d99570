// The text input on the headless platform with a fixed-advance text engine:
// typing Cyrillic, caret and selection keys, clipboard, the edit predicate,
// read-only mode, composition, mouse selection and notices.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/text_input.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// Every code point 10 px wide.
class MonoEngine final : public TextEngine {
 public:
  ShapedLine shape_line(std::string_view text, float font_size, std::span<const TextRun>) override {
    ShapedLine l;
    l.font_size = font_size;
    l.ascent = 10;
    l.descent = 4;
    l.end = text.size();
    for (std::size_t i = 0; i < text.size(); i = text_edit::next_char(text, i)) {
      l.glyphs.push_back(ShapedGlyph{.font = {}, .glyph_id = 1, .x = l.width, .advance = 10, .offset = {}, .index = i});
      l.width += 10;
    }
    l.spans.push_back(StyleSpan{.first_glyph = 0, .end_glyph = l.glyphs.size(), .font = {}, .x0 = 0, .x1 = l.width,
                                .color = {0, 0, 0, 1}, .decoration = Decoration::None, .metrics = {}});
    return l;
  }
  ShapedLine shape_line_truncated(std::string_view text, float font_size, std::span<const TextRun> runs, float,
                                  std::string_view) override {
    return shape_line(text, font_size, runs);
  }
  TextLayout layout(std::string_view text, float font_size, std::span<const TextRun> runs,
                    const LayoutOptions& o) override {
    TextLayout t;
    t.line_height = o.line_height;
    t.lines.push_back(LineBox{shape_line(text, font_size, runs), 0, 0, 10});
    t.size = {t.lines[0].line.width, o.line_height};
    return t;
  }
  ContentWidths measure(std::string_view text, float font_size, std::span<const TextRun> runs) override {
    const float w = shape_line(text, font_size, runs).width;
    return {w, w};
  }
};

struct Form {
  Entity<TextInput> input;
  Element render(Window& w, Context<Form>& cx) {
    return div().p(10).child(text_input(input, w, cx.app()).id("field").w(px(100)).h(px(20)));
  }
};

class TextInputTest : public testing::Test {
 protected:
  void SetUp() override {
    t->set_global(ElementServices{.text = std::make_shared<MonoEngine>(), .images = nullptr, .clipboard = clipboard});
    input.emplace(t->new_entity<TextInput>([](auto&) {
      TextInput ti;
      ti.set_placeholder("Ник");
      return ti;
    }));
    sub = t->subscribe<TextInputNotice>(*input, [this](Entity<TextInput>, const TextInputNotice& n, App&) {
      notices.push_back(n.kind);
    });
    auto h = t->open_window(WindowOptions{.bounds = WindowBounds::centered({300, 100})}, [this](Window&, App& cx) {
      return AnyView(cx.new_entity<Form>([this](auto&) { return Form{*input}; }));
    });
    ASSERT_TRUE(h);
    win = *h;
    t.run_until_parked();
  }
  const TextInput& ti() { return input->read(); }
  void key(std::string k, Modifiers m = {}) { t.simulate_key(win, std::move(k), m); }

  TestApp t;
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::optional<Entity<TextInput>> input;
  Subscription sub;
  std::vector<TextInputNotice::Kind> notices;
  WindowHandle win;
};

constexpr Modifiers kShift{.shift = true};
constexpr Modifiers kCtrl{.control = true};

TEST_F(TextInputTest, TypingCyrillicSelectingCopyAndPaste) {
  t.simulate_click(win, {15, 15});
  EXPECT_TRUE(t.window(win)->text_input_active());
  t.simulate_text(win, "Привет");
  t.simulate_text(win, " мир");
  EXPECT_EQ(ti().text(), "Привет мир");
  // Two characters back with shift: "ир" selected (2 bytes each).
  key("left", kShift);
  key("left", kShift);
  EXPECT_EQ(ti().selected_text(), "ир");
  key("c", kCtrl);
  EXPECT_EQ(clipboard->read_text(), "ир");
  key("home");
  key("right", kCtrl);  // after the first word
  EXPECT_EQ(ti().head(), std::string("Привет").size());
  key("v", kCtrl);
  EXPECT_EQ(ti().text(), "Приветир мир");
  // Select all, cut: empty, the clipboard holds it all.
  key("a", kCtrl);
  key("x", kCtrl);
  EXPECT_EQ(ti().text(), "");
  EXPECT_EQ(clipboard->read_text(), "Приветир мир");
  EXPECT_EQ(notices.front(), TextInputNotice::Kind::FocusGained);
  EXPECT_EQ(std::count(notices.begin(), notices.end(), TextInputNotice::Kind::Changed), 4);
}

TEST_F(TextInputTest, ShortcutsGoByThePhysicalKeyOnARussianLayout) {
  t.simulate_click(win, {15, 15});
  // As the platform reports a Russian layout: the layout's symbol, the
  // physical key, and the text the layout gives even with Ctrl held.
  auto press = [&](std::string symbol, std::string physical, Modifiers m, const char* typed) {
    t.simulate_input(win, KeyDownEvent{.key = std::move(symbol), .modifiers = m, .code = std::move(physical)});
    if (typed != nullptr) t.simulate_text(win, typed);
    t.simulate_input(win, KeyUpEvent{.key = "leftctrl", .modifiers = {}, .code = "leftctrl"});
  };
  press("с", "c", {}, "с");
  press("л", "k", {}, "л");
  press("о", "j", {}, "о");
  press("н", "y", {}, "н");
  EXPECT_EQ(ti().text(), "слон");
  press("ф", "a", kCtrl, nullptr);  // select all
  EXPECT_EQ(ti().selected_text(), "слон");
  press("с", "c", kCtrl, "с");  // copy, no text typed over the selection
  EXPECT_EQ(clipboard->read_text(), "слон");
  EXPECT_EQ(ti().text(), "слон");
  press("end", "end", {}, nullptr);
  press("м", "v", kCtrl, "м");  // paste, not "м"
  EXPECT_EQ(ti().text(), "слонслон");
  press("ф", "a", kCtrl, nullptr);
  press("ч", "x", kCtrl, "ч");  // cut
  EXPECT_EQ(ti().text(), "");
  EXPECT_EQ(clipboard->read_text(), "слонслон");
  // Alt held: nothing typed either; a Latin symbol keeps its own name.
  press("ы", "s", Modifiers{.alt = true}, "ы");
  EXPECT_EQ(ti().text(), "");
  t.simulate_text(win, "ok");
  press("a", "q", kCtrl, nullptr);  // a French layout's "a" sits on the Q key
  EXPECT_EQ(ti().selected_text(), "ok");
}

TEST_F(TextInputTest, BackspaceDeleteAndWordsCountCodePoints) {
  t.simulate_click(win, {15, 15});
  t.simulate_text(win, "ёлка в лесу");
  key("backspace");
  EXPECT_EQ(ti().text(), "ёлка в лес");
  key("backspace", kCtrl);
  EXPECT_EQ(ti().text(), "ёлка в ");
  key("home");
  key("delete");
  EXPECT_EQ(ti().text(), "лка в ");
  key("end");
  key("left", kShift);
  key("left", kShift);
  key("right");  // collapses to the selection's end
  EXPECT_EQ(ti().anchor(), ti().head());
  EXPECT_EQ(ti().head(), std::string("лка в ").size());
}

TEST(TextEditTest, WordsStopAtUnicodePunctuation) {
  using namespace text_edit;
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t next;  // next_word from `from`
    std::size_t prev;  // prev_word from the text's end
  };
  const std::string quoted = "«Кузня»";  // « and » are 2 bytes each
  const std::string dash = "меч — щит";  // the dash is 3 bytes
  const std::string dots = "ждём…";
  const std::string mixed = "x²_9 Ёж";
  for (const Case& c : {Case{quoted, 0, quoted.size() - 2, 2},
                        Case{dash, 0, std::string("меч").size(), std::string("меч — ").size()},
                        Case{dash, std::string("меч").size(), std::string("меч — щит").size(), std::string("меч — ").size()},
                        Case{dots, 0, std::string("ждём").size(), 0},
                        Case{mixed, 0, std::string("x²_9").size(), std::string("x²_9 ").size()}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(next_word(c.text, c.from), c.next);
    EXPECT_EQ(prev_word(c.text, c.text.size()), c.prev);
  }
}

TEST_F(TextInputTest, DoubleClickSelectsTheWordInsideQuotes) {
  input->update(*t, [](TextInput& x, Context<TextInput>& c) {
    x.set_text("«Кузня»");
    c.notify();
  });
  t.run_until_parked();
  t.simulate_click(win, {35, 15}, 2);  // on "з"
  EXPECT_EQ(ti().selected_text(), "Кузня");
}

TEST_F(TextInputTest, PredicateReadOnlyAndSetTextWithoutNotice) {
  input->update(*t, [](TextInput& x, auto&) {
    x.set_edit_predicate([](std::string_view s) { return s.find_first_not_of("0123456789") == std::string_view::npos; });
    x.set_text("12");
  });
  t.simulate_click(win, {15, 15});
  key("end");
  notices.clear();
  t.simulate_text(win, "a");
  t.simulate_text(win, "3");
  EXPECT_EQ(ti().text(), "123");
  EXPECT_EQ(notices, (std::vector{TextInputNotice::Kind::Changed}));
  input->update(*t, [](TextInput& x, auto&) { x.set_read_only(ReadOnly::Yes); });
  key("backspace");
  t.simulate_text(win, "4");
  EXPECT_EQ(ti().text(), "123");
  key("a", kCtrl);
  key("c", kCtrl);  // copying still works
  EXPECT_EQ(clipboard->read_text(), "123");
  key("enter");
  EXPECT_EQ(notices.back(), TextInputNotice::Kind::Enter);
}

TEST_F(TextInputTest, CompositionThenCommit) {
  t.simulate_click(win, {15, 15});
  t.simulate_text(win, "а");
  t.simulate_input(win, TextEditingEvent{.text = "дзё", .cursor = 6});
  EXPECT_EQ(ti().composition(), "дзё");
  EXPECT_EQ(ti().text(), "а");  // not committed yet
  key("left");                  // keys belong to the input method meanwhile
  t.simulate_text(win, "字");
  EXPECT_EQ(ti().text(), "а字");
  EXPECT_EQ(ti().composition(), "");
}

TEST_F(TextInputTest, MouseDragDoubleClickAndPlaceholder) {
  // The empty input shows its placeholder in the placeholder colour.
  t.run_until_parked();
  EXPECT_FALSE(t.window(win)->last_scene().glyph_runs().empty());
  input->update(*t, [](TextInput& x, Context<TextInput>& c) {
    x.set_text("раз два");
    c.notify();
  });
  t.run_until_parked();
  // Field content starts at x = 10; 10 px per character.
  t.simulate_input(win, MouseDownEvent{.position = {31, 15}});  // before "з"
  t.simulate_mouse_move(win, {71, 15}, button_bit(MouseButton::Left));
  t.simulate_input(win, MouseUpEvent{.position = {71, 15}});
  EXPECT_EQ(ti().selected_text(), "з дв");
  t.simulate_click(win, {55, 15}, 2);  // inside "два"
  EXPECT_EQ(ti().selected_text(), "два");
  // Focus lost on a press elsewhere; blink restarts with the focus.
  t.simulate_click(win, {250, 60});
  EXPECT_EQ(notices.back(), TextInputNotice::Kind::FocusLost);
  EXPECT_FALSE(t.window(win)->text_input_active());
}

TEST_F(TextInputTest, CaretBlinksAndScrollsLongText) {
  t.simulate_click(win, {15, 15});
  t.simulate_text(win, "абвгдеёжзийклмн");  // 150 px in a 100 px field
  auto caret = [&] {
    for (const Quad& q : t.window(win)->last_scene().quads())
      if (q.bounds.width == 1) return std::optional<float>(q.bounds.x);
    return std::optional<float>();
  };
  ASSERT_TRUE(caret());
  EXPECT_NEAR(*caret(), 10 + 100 - 1, 0.01);  // scrolled so that the caret shows at the right edge
  t.advance_clock(std::chrono::milliseconds(500));
  EXPECT_FALSE(caret());
  t.advance_clock(std::chrono::milliseconds(500));
  EXPECT_TRUE(caret());
  key("home");
  EXPECT_NEAR(*caret(), 10, 0.01);
  // After a while without typing the caret stays on and nothing more is drawn.
  t.advance_clock(TextInput::kBlinkFor);
  t.run_until_parked();
  const auto frames = t->find_window(win)->frame_count();
  EXPECT_TRUE(caret());
  t.advance_clock(std::chrono::seconds(5));
  t.run_until_parked();
  EXPECT_EQ(t->find_window(win)->frame_count(), frames);
  EXPECT_TRUE(caret());
  key("end");  // a caret move blinks again
  t.advance_clock(std::chrono::milliseconds(500));
  EXPECT_FALSE(caret());
}

TEST_F(TextInputTest, TheSelectionShowsOnlyWithTheFocusAndTheInputMethodOpensAtTheCaret) {
  const Bounds field = *t->find_window(win)->element_bounds("field");
  t.simulate_click(win, {field.x + 5, field.y + 5});
  t.simulate_text(win, "абв");
  // The candidates open at the caret, after three 10 px letters.
  EXPECT_FLOAT_EQ(t.window(win)->text_input_area().x, field.x + 30);
  EXPECT_FLOAT_EQ(t.window(win)->text_input_area().width, 1);
  key("left");
  EXPECT_FLOAT_EQ(t.window(win)->text_input_area().x, field.x + 20);
  key("a", kCtrl);
  auto selection_quads = [&] {
    const auto quads = t.window(win)->last_scene().quads();
    return std::count_if(quads.begin(), quads.end(), [&](const Quad& q) {
      return std::holds_alternative<Rgba>(q.background) && std::get<Rgba>(q.background) == ti().colors().selection;
    });
  };
  EXPECT_EQ(selection_quads(), 1);
  t->find_window(win)->blur();
  t.run_until_parked();
  EXPECT_EQ(selection_quads(), 0);
  EXPECT_EQ(ti().anchor(), 0u);  // kept for when the focus comes back
  t.simulate_click(win, {field.x + 5, field.y + 5});
  key("a", kCtrl);
  EXPECT_EQ(selection_quads(), 1);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui

// The single-line text input: editing, selection, clipboard, composition,
// caret blink, horizontal scrolling and its element.
#include "qh_gui/text_input.hpp"

#include <utf8proc.h>

#include <algorithm>

#include "qh_base/utf8.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/text.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

namespace {
// Letters, marks, digits and connectors ("_") make words; spaces and
// punctuation such as «, — and … separate them.
bool word_char_at(std::string_view s, std::size_t i) {
  // Being past the end counts as no word character, so the scans below may probe at the text's
  // size.
  if (i >= s.size()) return false;
  const qh_base::Utf8Sequence seq = qh_base::decode_utf8(s.substr(i));
  // Bytes that do not decode act as a separator, so a word never runs across them.
  if (!seq.valid) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(seq.code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}
}  // namespace

namespace text_edit {

// Walks left in two passes: first over separators, then over the word before them, ending at that
// word's start. In "foo, bar" from index 5 the first pass stops at 3 and the second at 0.
std::size_t prev_word(std::string_view s, std::size_t i) {
  i = std::min(i, s.size());
  while (i > 0 && !word_char_at(s, prev_char(s, i))) i = prev_char(s, i);
  while (i > 0 && word_char_at(s, prev_char(s, i))) i = prev_char(s, i);
  return i;
}

// The mirror of prev_word, but it stops at the end of a word, not at the start of the next. In
// "foo, bar" index 0 goes to 3, and 3 goes to 8.
std::size_t next_word(std::string_view s, std::size_t i) {
  while (i < s.size() && !word_char_at(s, i)) i = next_char(s, i);
  while (i < s.size() && word_char_at(s, i)) i = next_char(s, i);
  return i;
}

}  // namespace text_edit

using namespace text_edit;

// Replaces everything without asking the predicate or the read-only flag, and sends no Changed
// notice and no redraw request. The caret ends up behind the text.
void TextInput::set_text(std::string text) {
  m_text = std::move(text);
  m_marked.clear();
  m_anchor = m_head = m_text.size();
}

// The view points into m_text and is good only until the next edit; copy it if it has to outlive
// one.
std::string_view TextInput::selected_text() const {
  return std::string_view(m_text).substr(sel_start(), sel_end() - sel_start());
}

// The head is the end that moves and carries the caret; the anchor may lie on either side of it.
// Both are cut to the text's size but not aligned to character boundaries.
void TextInput::select(std::size_t anchor, std::size_t head) {
  m_anchor = std::min(anchor, m_text.size());
  m_head = std::min(head, m_text.size());
}

// Does not check the index, so callers pass one that already lies within the text. Without extend
// the selection collapses onto the head.
void TextInput::move_to(std::size_t index, bool extend) {
  m_head = index;
  if (!extend) m_anchor = index;
}

// The edits made by keys, typing and pasting all come through here. The new text is built aside
// and stored only once the predicate accepts it, so a false return leaves text and selection as
// they were. With "hello", anchor 4 and head 1, inserting "X" gives "hXo" and the caret at 2.
bool TextInput::replace_selection(std::string_view s, Context<TextInput>& cx) {
  if (m_read_only == ReadOnly::Yes) return false;
  std::string next = m_text.substr(0, sel_start());
  next += s;
  // Measured before the tail is appended, which puts the caret right behind the inserted text.
  const std::size_t caret = next.size();
  next += m_text.substr(sel_end());
  if (m_predicate && !m_predicate(next)) return false;
  // Has to be compared before the move below. Replacing a selection with the same text still
  // collapses it and redraws, but sends no Changed.
  const bool changed = next != m_text;
  m_text = std::move(next);
  m_anchor = m_head = caret;
  // Restarting the blink shows the caret at once after an edit.
  m_blink_start = cx.app().now();
  cx.notify();
  if (changed) cx.emit(TextInputNotice{TextInputNotice::Kind::Changed});
  return true;
}

void TextInput::insert(std::string_view s, Context<TextInput>& cx) {
  m_marked.clear();
  // One line: line breaks pasted or typed become spaces.
  std::string clean(s);
  // Turning '\n' into a space and then dropping '\r' makes "\r\n" a single space.
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::erase(clean, '\r');
  (void)replace_selection(clean, cx);
  // replace_selection returns without a redraw request when it refuses, yet the cleared
  // composition must still vanish from the screen.
  cx.notify();
}

// The composition is held beside m_text, so neither the predicate nor a Changed notice is involved
// until insert receives the final text.
void TextInput::set_composition(const TextEditingEvent& e, Context<TextInput>& cx) {
  if (m_read_only == ReadOnly::Yes) return;
  m_marked = e.text;
  cx.notify();
}

// Returns true when the key was used, even if it changed nothing; the element then stops its
// propagation. Other keys return false and go on to the ancestors.
bool TextInput::key_down(const KeyDownEvent& e, Context<TextInput>& cx, Clipboard* clipboard) {
  const bool shift = e.modifiers.shift;
  const bool word = e.modifiers.control || e.modifiers.alt;
  const std::string& k = e.key;
  auto moved = [&] {
    m_blink_start = cx.app().now();
    cx.notify();
    return true;
  };
  if (!m_marked.empty()) return false;  // the input method has the keys
  if (k == "left") {
    // A plain arrow with a selection only drops it, leaving the caret at the edge in the arrow's
    // direction. With Shift or a word modifier the head moves instead.
    if (!shift && m_anchor != m_head && !word) move_to(sel_start(), false);
    else move_to(word ? prev_word(m_text, m_head) : prev_char(m_text, m_head), shift);
    return moved();
  }
  if (k == "right") {
    if (!shift && m_anchor != m_head && !word) move_to(sel_end(), false);
    else move_to(word ? next_word(m_text, m_head) : next_char(m_text, m_head), shift);
    return moved();
  }
  if (k == "home" || k == "up") {
    move_to(0, shift);
    return moved();
  }
  if (k == "end" || k == "down") {
    move_to(m_text.size(), shift);
    return moved();
  }
  if (e.modifiers.control && k == "a") {
    m_anchor = 0;
    m_head = m_text.size();
    return moved();
  }
  if (e.modifiers.control && (k == "c" || k == "x")) {
    // With nothing selected the clipboard keeps its content, but the key still counts as used.
    if (m_anchor == m_head) return true;
    // The text is copied out before a cut removes it. In a read-only input the removal is refused,
    // so a cut acts as a copy.
    if (clipboard != nullptr) clipboard->write_text(std::string(selected_text()));
    if (k == "x") (void)replace_selection("", cx);
    return true;
  }
  if (e.modifiers.control && k == "v") {
    if (clipboard != nullptr)
      if (auto s = clipboard->read_text()) insert(*s, cx);
    return true;
  }
  if (k == "backspace" || k == "delete") {
    if (m_read_only == ReadOnly::Yes) return true;
    // Without a selection the anchor is moved over the character or word to delete, so that one
    // removal path serves both cases. With "abc" and the caret at 3, backspace selects 2 to 3 and
    // removes it.
    if (m_anchor == m_head) {
      if (k == "backspace") m_anchor = word ? prev_word(m_text, m_head) : prev_char(m_text, m_head);
      else m_anchor = word ? next_word(m_text, m_head) : next_char(m_text, m_head);
    }
    // If the predicate refuses, the anchor returns to the head, so that the range picked above
    // does not stay behind as a selection.
    if (m_anchor != m_head && !replace_selection("", cx)) m_anchor = m_head;
    return true;
  }
  if (k == "enter") {
    cx.emit(TextInputNotice{TextInputNotice::Kind::Enter});
    return true;
  }
  return false;
}

void TextInput::press(std::size_t index, int click_count, bool extend, Context<TextInput>& cx) {
  index = std::min(index, m_text.size());
  if (click_count >= 2) {
    // The word around the press.
    std::size_t a = index, b = index;
    while (a > 0 && word_char_at(m_text, prev_char(m_text, a))) a = prev_char(m_text, a);
    while (b < m_text.size() && word_char_at(m_text, b)) b = next_char(m_text, b);
    m_anchor = a;
    m_head = b;
    // No drag starts after a double click, or the next mouse move would pull the head away from
    // the word's end.
    m_dragging = false;
  } else {
    move_to(index, extend);
    m_dragging = true;
  }
  m_blink_start = cx.app().now();
  cx.notify();
}

// Moves are reported from the whole window; only a press that began in this input lets them extend
// the selection. The anchor stays where the press put it.
void TextInput::drag_to(std::size_t index, Context<TextInput>& cx) {
  if (!m_dragging) return;
  m_head = std::min(index, m_text.size());
  cx.notify();
}

void TextInput::focus_changed(bool gained, Instant now, Context<TextInput>& cx) {
  // A repeated report of the same state is dropped, so each notice stands for a real change and
  // the blink is not restarted.
  if (gained == m_focused) return;
  m_focused = gained;
  m_blink_start = now;
  if (!gained) m_marked.clear();
  cx.notify();
  cx.emit(TextInputNotice{gained ? TextInputNotice::Kind::FocusGained : TextInputNotice::Kind::FocusLost});
}

// Shown for the first 500 ms after the blink start, hidden for the next 500, and so on: 1200 ms
// gives 2, which is even, so it shows. Once kBlinkFor has passed it stays on.
bool TextInput::caret_visible(Instant now) const {
  if (now - m_blink_start >= kBlinkFor) return true;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_blink_start).count();
  return (ms / 500) % 2 == 0;
}

// Created once and then kept, so the focus survives the element being built anew.
void TextInput::ensure_focus_handle(Window& w) {
  if (!m_focus.valid()) m_focus = w.focus_handle();
}

namespace {

// Draws the text, the selection, the composition and the caret.
class TextInputDrawing final : public CustomElement {
 public:
  struct Snapshot {
    std::string shown;        // text with the composition in place
    std::size_t marked_start = 0;
    std::size_t marked_end = 0;
    std::size_t sel_start = 0;
    std::size_t sel_end = 0;
    std::size_t caret = 0;
    bool placeholder = false;
    bool focused = false;
    bool caret_on = false;
    TextInputColors colors;
  };

  TextInputDrawing(Snapshot s, TextEngine* engine, std::shared_ptr<float> scroll)
      : m_s(std::move(s)), m_engine(engine), m_scroll(std::move(scroll)) {}

  IntrinsicSize request_layout(const TextStyle& style) override {
    // Kept for paint, which shapes and places the text with it, so layout has to come first.
    m_style = style;
    const float lh = style.line_height.resolve(style.size);
    // Asks for no width of its own and takes what the parent gives; the height is one line at
    // whatever width.
    return IntrinsicSize{0, 0, [lh](float) { return lh; }};
  }

  void paint(Bounds b, Scene& scene, Window& window) override {
    if (m_engine == nullptr) return;
    TextRun run = m_style.run();
    run.color = m_s.placeholder ? m_s.colors.placeholder : m_s.colors.text;
    std::vector<TextRun> runs{run};
    // Three runs are needed so that the underline covers the composition alone.
    if (!m_s.placeholder && m_s.marked_end > m_s.marked_start) {
      TextRun before = run, marked = run, after = run;
      before.length = m_s.marked_start;
      marked.length = m_s.marked_end - m_s.marked_start;
      marked.decoration = Decoration::Underline;
      runs = {before, marked, after};
    }
    m_line = std::make_shared<ShapedLine>(m_engine->shape_line(m_s.shown, m_style.size, runs));
    // Keep the caret in view.
    const float caret_x = m_s.placeholder ? 0 : m_line->x_for_index(m_s.caret);
    // The offset is shared with the input, so it outlasts this drawing, which is replaced at the
    // next build.
    float& scroll = *m_scroll;
    // One pixel is reserved for the caret: at a width of 100 and a caret at 150 the scroll becomes
    // 51, which draws the caret at 99.
    if (caret_x - scroll > b.width - 1) scroll = caret_x - b.width + 1;
    if (caret_x < scroll) scroll = caret_x;
    // Pulls the text back when it has become shorter, so that no needless gap stays at the right.
    scroll = std::clamp(scroll, 0.0f, std::max(0.0f, m_line->width - b.width + 1));
    const float lh = m_style.line_height.resolve(m_style.size);
    // Centres ascent plus descent in the line height: with 20, 12 and 4 the baseline lies 2 + 12 =
    // 14 below the top.
    const float baseline = b.y + (lh - (m_line->ascent + m_line->descent)) / 2 + m_line->ascent;
    scene.push_clip(b);
    if (!m_s.placeholder && m_s.sel_end > m_s.sel_start) {
      const float x0 = m_line->x_for_index(m_s.sel_start), x1 = m_line->x_for_index(m_s.sel_end);
      scene.push_quad(Quad{.bounds = {b.x + x0 - scroll, b.y, x1 - x0, b.height}, .background = m_s.colors.selection});
    }
    m_line->paint(scene, {b.x - scroll, baseline});
    if (m_s.caret_on) scene.push_quad(Quad{.bounds = {b.x + caret_x - scroll, b.y, 1, b.height}, .background = m_s.colors.caret});
    scene.pop_clip();
    // The input method's candidates open at the caret.
    if (m_s.focused) window.set_text_input_area(Bounds{b.x + std::clamp(caret_x - scroll, 0.0f, b.width), b.y, 1, b.height});
  }

  // The byte index nearest to window x (in the text without composition).
  [[nodiscard]] std::size_t index_at(float x, Bounds b) const {
    // There is no line before the first paint or without an engine, and positions in a placeholder
    // mean nothing in the text.
    if (!m_line || m_s.placeholder) return 0;
    return m_line->closest_index_for_x(x - b.x + *m_scroll);
  }

 private:
  Snapshot m_s;
  TextEngine* m_engine;
  std::shared_ptr<float> m_scroll;
  TextStyle m_style;
  std::shared_ptr<ShapedLine> m_line;
};

}  // namespace

Element text_input(const Entity<TextInput>& input, Window& window, App& app) {
  window.track(input.id());
  // Must run before the focus handle is read below, since the first build creates it here.
  input.update(app, [&](TextInput& t, Context<TextInput>&) { t.ensure_focus_handle(window); });
  const TextInput& t = input.read();
  const bool focused = window.is_focused(t.focus_handle());
  ElementServices* services = app.try_global<ElementServices>();
  TextEngine* engine = services != nullptr ? services->text.get() : nullptr;
  Clipboard* clipboard = services != nullptr ? services->clipboard.get() : nullptr;
  const Instant now = app.now();

  TextInputDrawing::Snapshot s;
  s.colors = t.colors();
  const std::size_t head = t.head();
  if (t.text().empty() && t.composition().empty()) {
    s.shown = t.placeholder();
    s.placeholder = true;
  } else {
    // The composition is spliced in at the head: "abcd" with head 2 and "xy" shows "abxycd",
    // marked from 2 to 4, with the caret at 4.
    s.shown = t.text().substr(0, head) + t.composition() + t.text().substr(head);
    s.marked_start = head;
    s.marked_end = head + t.composition().size();
    // The selection shows only while the input has the focus.
    if (focused) {
      s.sel_start = std::min(t.anchor(), t.head());
      s.sel_end = std::max(t.anchor(), t.head());
    }
    s.caret = head + t.composition().size();
  }
  s.focused = focused;
  s.caret_on = focused && !t.is_read_only() && t.caret_visible(now);
  // After kBlinkFor the caret is steady, so no more timers are set and an idle input stops
  // redrawing.
  if (focused && now - t.blink_start() < TextInput::kBlinkFor) {
    // Draw again at the next blink.
    const auto since = now - t.blink_start();
    // Rounds up to the next half second counted from the blink start: 1.2 s in, the division gives
    // 2 and the timer fires at 1.5 s.
    const auto next = t.blink_start() + (since / std::chrono::milliseconds(500) + 1) * std::chrono::milliseconds(500);
    auto weak = input.downgrade();
    App* ap = &app;
    (void)app.executor().add_timer(next, [weak, ap] {
      (void)weak.update(*ap, [](TextInput&, Context<TextInput>& c) { c.notify(); });
    });
  }
  auto drawing = std::make_shared<TextInputDrawing>(std::move(s), engine, t.scroll_x);
  auto weak = input.downgrade();
  return div()
      .id("text-input-" + std::to_string(input.id()))
      .track_focus(t.focus_handle())
      .cursor(Cursor::IBeam)
      .overflow_hidden()
      .on_focus([weak](EventContext& cx) {
        (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { ti.focus_changed(true, cx.app().now(), c); });
      })
      .on_blur([weak](EventContext& cx) {
        (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { ti.focus_changed(false, cx.app().now(), c); });
      })
      .on_key_down([weak, clipboard](const KeyDownEvent& e, EventContext& cx) {
        auto used = weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { return ti.key_down(e, c, clipboard); });
        if (used && *used) cx.stop_propagation();
      })
      .on_text_input([weak](const TextInputEvent& e, EventContext& cx) {
        // Stopped before the shortcut test, so the text of a shortcut does not reach the ancestors
        // either.
        cx.stop_propagation();
        // With Ctrl or Alt held the key is a shortcut, whatever text the layout gives it.
        if (e.modifiers.control || e.modifiers.alt) return;
        (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { ti.insert(e.text, c); });
      })
      .on_text_editing([weak](const TextEditingEvent& e, EventContext& cx) {
        (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { ti.set_composition(e, c); });
        cx.stop_propagation();
      })
      .child(custom(drawing)
                 .grow(1)
                 .min_w(px(0))
                 .on_mouse_down(MouseButton::Left,
                                [weak, drawing](const MouseDownEvent& e, EventContext& cx) {
                                  // Hit testing uses the line this same drawing shaped when it was
                                  // last painted, which is why the handlers hold on to it.
                                  const std::size_t i = drawing->index_at(e.position.x, cx.bounds());
                                  (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) {
                                    ti.press(i, e.click_count, e.modifiers.shift, c);
                                  });
                                })
                 .on_window_mouse_move([weak, drawing](const MouseMoveEvent& e, EventContext& cx) {
                   if ((e.pressed & button_bit(MouseButton::Left)) == 0) return;
                   const std::size_t i = drawing->index_at(e.position.x, cx.bounds());
                   (void)weak.update(cx.app(), [&](TextInput& ti, Context<TextInput>& c) { ti.drag_to(i, c); });
                 })
                 .on_window_mouse_up([weak](const MouseUpEvent&, EventContext& cx) {
                   (void)weak.update(cx.app(), [](TextInput& ti, Context<TextInput>&) { ti.release(); });
                 }));
}

}  // namespace qh_gui

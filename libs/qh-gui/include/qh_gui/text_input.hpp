// The single-line text input: an entity holding the text, the selection and
// the input method's composition, drawn by text_input().
//
//   auto name = cx.new_entity<qh_gui::TextInput>([](auto&) {
//     qh_gui::TextInput t;
//     t.set_placeholder("Имя игрока");
//     t.set_edit_predicate([](std::string_view s) { return s.size() <= 16; });
//     return t;
//   });
//   auto sub = ctx.subscribe<qh_gui::TextInputNotice>(name, [](Me&, auto, const qh_gui::TextInputNotice& n, auto&) {
//     if (n.kind == qh_gui::TextInputNotice::Kind::Enter) ...
//   });
//   // in render:
//   qh_gui::text_input(name, window, cx).w(qh_gui::px(240)).p(8).bg(...).rounded(6)
//
// Keys: left/right by character (with control: by word), home/end, with shift
// extending the selection; control+a selects all; control+c / x / v copy,
// cut and paste through the Clipboard service; backspace and delete (with
// control: a word); enter emits Enter. A press places the caret (shift
// extends), dragging selects, a double click selects a word. Read-only inputs
// select and copy but do not change. The edit predicate sees the text an edit
// would make and may refuse it. The caret blinks (500 ms on, 500 ms off),
// starting afresh on focus and on each edit or caret move; after 10 s without
// either it stays on and the window draws nothing more for it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qh_base/utf8.hpp"
#include "qh_gui/element.hpp"
#include "qh_gui/entity.hpp"
#include "qh_gui/time.hpp"

namespace qh_gui {

class Clipboard;

struct TextInputNotice {
  enum class Kind : std::uint8_t { Changed, Enter, FocusGained, FocusLost };
  Kind kind = Kind::Changed;
};

struct TextInputColors {
  Rgba text{0, 0, 0, 1};
  Rgba placeholder{0.5f, 0.5f, 0.5f, 1};
  Rgba selection{0.2f, 0.45f, 0.9f, 0.35f};
  Rgba caret{0, 0, 0, 1};
};

enum class ReadOnly : std::uint8_t { No, Yes };

class TextInput {
 public:
  TextInput() = default;

  [[nodiscard]] const std::string& text() const { return m_text; }
  // Replaces the text without a Changed notice; the caret goes to the end.
  void set_text(std::string text);
  void set_placeholder(std::string p) { m_placeholder = std::move(p); }
  void set_edit_predicate(std::function<bool(std::string_view)> f) { m_predicate = std::move(f); }
  void set_read_only(ReadOnly r) { m_read_only = r; }
  void set_colors(TextInputColors c) { m_colors = c; }
  [[nodiscard]] const TextInputColors& colors() const { return m_colors; }

  // Selection as byte offsets; `head` is where the caret is.
  [[nodiscard]] std::size_t anchor() const { return m_anchor; }
  [[nodiscard]] std::size_t head() const { return m_head; }
  [[nodiscard]] std::string_view selected_text() const;
  void select(std::size_t anchor, std::size_t head);
  [[nodiscard]] const std::string& composition() const { return m_marked; }
  [[nodiscard]] const FocusHandle& focus_handle() const { return m_focus; }

  // -- Editing, as the element's listeners call it --------------------------
  // True when the key was used.
  bool key_down(const KeyDownEvent& e, Context<TextInput>& cx, Clipboard* clipboard);
  void insert(std::string_view s, Context<TextInput>& cx);
  void set_composition(const TextEditingEvent& e, Context<TextInput>& cx);
  void press(std::size_t index, int click_count, bool extend, Context<TextInput>& cx);
  void drag_to(std::size_t index, Context<TextInput>& cx);
  void release() { m_dragging = false; }
  void focus_changed(bool gained, Instant now, Context<TextInput>& cx);

  // -- For drawing -----------------------------------------------------------
  [[nodiscard]] bool caret_visible(Instant now) const;
  // How long the caret blinks after focus, an edit or a caret move.
  static constexpr Duration kBlinkFor = std::chrono::seconds(10);
  [[nodiscard]] Instant blink_start() const { return m_blink_start; }
  [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }
  [[nodiscard]] bool is_read_only() const { return m_read_only == ReadOnly::Yes; }
  [[nodiscard]] bool is_focused_flag() const { return m_focused; }
  void ensure_focus_handle(Window& w);
  std::shared_ptr<float> scroll_x = std::make_shared<float>(0.0f);

 private:
  [[nodiscard]] std::size_t sel_start() const { return std::min(m_anchor, m_head); }
  [[nodiscard]] std::size_t sel_end() const { return std::max(m_anchor, m_head); }
  bool replace_selection(std::string_view s, Context<TextInput>& cx);
  void move_to(std::size_t index, bool extend);

  std::string m_text;
  std::string m_placeholder;
  std::string m_marked;
  std::size_t m_anchor = 0;
  std::size_t m_head = 0;
  std::function<bool(std::string_view)> m_predicate;
  ReadOnly m_read_only = ReadOnly::No;
  TextInputColors m_colors;
  FocusHandle m_focus;
  bool m_focused = false;
  bool m_dragging = false;
  Instant m_blink_start{};
};

// The input's element (style it further with the builder methods). Text
// style comes from the tree; the height is one line plus the padding.
[[nodiscard]] Element text_input(const Entity<TextInput>& input, Window& window, App& app);

namespace text_edit {
// UTF-8 code point and word boundaries.
using qh_base::next_char;
using qh_base::prev_char;
[[nodiscard]] std::size_t prev_word(std::string_view s, std::size_t i);
[[nodiscard]] std::size_t next_word(std::string_view s, std::size_t i);
}  // namespace text_edit

}  // namespace qh_gui

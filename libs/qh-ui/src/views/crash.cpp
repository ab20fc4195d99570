// The crash notice card and its entrance.
#include "qh_ui/views/crash.hpp"

#include <algorithm>
#include <chrono>

#include <qh_base/utf8.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::crash {
namespace {

using qh_gui::px;
using widgets::Color;
using widgets::to_rgba;

// Bounds the text that is copied and shaped for the notice; only one line of at most 350 px is
// shown.
constexpr std::size_t kMaxShapedBytes = 1000;
constexpr float kEntranceMs = 300;
constexpr widgets::Easing kEntrance{0.0f, 0.0f, 0.58f, 1.0f};
constexpr widgets::Easing kHover{0.25f, 0.1f, 0.25f, 1.0f};

// Line and paragraph breaks, tabs and the other control characters: nothing
// a single line can draw.
bool is_layout_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

}  // namespace

// Makes the crash text fit for a single line: each control character becomes one space, and a CR
// LF pair becomes one space together. "a\r\nb" gives "a b", while two bare line feeds give two
// spaces.
std::string crash_line(std::string_view text) {
  // The cut falls between characters: a two-byte letter that starts at byte 999 is left out whole,
  // not split.
  const std::size_t end = qh_base::floor_char_boundary(text, kMaxShapedBytes);
  std::string line;
  // Enough for the whole result: a character is either copied byte for byte or replaced by a
  // single space.
  line.reserve(end);
  std::size_t at = 0;
  while (at < end) {
    const std::size_t from = at;
    // Moves `at` past the character, so `from` to `at` spans its bytes, which are copied below
    // without encoding them again.
    const char32_t c = qh_base::next_code_point(text, at);
    if (c == U'\r' && at < text.size() && text[at] == '\n') {
      line.push_back(' ');
      ++at;  // CR LF is one break, even when the LF lies just past the cut
    } else if (is_layout_control(c)) {
      line.push_back(' ');  // the fonts have no glyph for it: it would show as a box
    } else {
      line.append(text, from, at - from);
    }
  }
  return line;
}

qh_gui::Entity<CrashNoticeView> CrashNoticeView::open(qh_gui::Window&, qh_gui::App& cx) {
  const auto overlay = stores::Stores::get(cx).overlay;
  return cx.new_entity<CrashNoticeView>([&](qh_gui::Context<CrashNoticeView>& vcx) {
    CrashNoticeView v;
    // Redraws on every change of the overlay store; render then reads the crash text itself. The
    // subscription lives in the view and ends with it.
    v.subscription = vcx.observe(overlay, [](CrashNoticeView&, auto, auto& c) { c.notify(); });
    return v;
  });
}

// Changes only the overlay store. The card goes when the observer set in open redraws the view and
// render finds no text. It needs no view object, so the click handler has nothing to capture.
void CrashNoticeView::close(qh_gui::App& cx) {
  stores::Stores::get(cx).overlay.update(
      cx, [](state::overlay::OverlayStore& s, auto& scx) { s.dismiss_crash_notice(scx); });
}

namespace {

// The card's dark red ground under its red sheen.
constexpr Color kCardGround = Color::hex(0x140A0A);

// U+FE0F after the sign asks for its coloured emoji form instead of the plain text form.
qh_gui::Element warning_sign() {
  return qh_gui::div()
      .flex_none()
      .font_family("Segoe UI Emoji")
      .text_size(24)
      .line_height_px(33)
      .child(qh_gui::text("\u26A0\uFE0F"));
}

// The heading and the crash's one line, cut with an ellipsis.
qh_gui::Element message(const std::string& text) {
  // The zero minimum width lets the column become narrower than its text when the card is short of
  // room; without it the text would push the close button outwards instead of ending in an
  // ellipsis.
  return qh_gui::div()
      .flex_col()
      .grow(0)
      .shrink(1)
      .min_w(px(0))
      .child(qh_gui::div()
                 .text_size(14)
                 .font_weight(600)
                 .line_height_px(18)
                 .text_color(to_rgba(palette::kDanger))
                 .margin({px(0), px(0), px(4), px(0)})
                 .child(qh_gui::text("Игра завершилась с ошибкой")))
      .child(qh_gui::div()
                 .id("crash-text")
                 .max_w(px(350))
                 .text_size(12)
                 .line_height_px(16)
                 .text_color(to_rgba(palette::kMuted))
                 .overflow_hidden()
                 .ellipsis()
                 .child(qh_gui::text(crash_line(text))));
}

qh_gui::Element close_button(qh_gui::Window& window, qh_gui::App& app) {
  // The key ties the animation to this button from one render to the next, so the hover continues
  // although the element is built anew each time.
  const auto hover = widgets::Anim::keyed("crash-close", 200, kHover, window, app);
  const float h = widgets::Anim::value(hover, window, app);
  // The wrapper feeds the pointer's state into `hover`, and `h` mixes the colour: muted at 0, full
  // text colour at 1.
  return widgets::on_hover_anim(qh_gui::div()
                                    .id("crash-close")
                                    .flex_none()
                                    .p(4)
                                    .font_family("Arial")
                                    .text_size(20)
                                    .font_weight(400)
                                    .line_height_px(20)
                                    .text_color(to_rgba(widgets::mix_color(palette::kMuted, palette::kText, h)))
                                    .cursor(qh_gui::Cursor::PointingHand)
                                    .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
                                      CrashNoticeView::close(e.app());
                                    })
                                    .child(qh_gui::text("\u00D7")),
                                hover);
}

// The canvas with the ground and sheen has to stay the first child, so that the sign, message and
// button added by render are drawn over it.
qh_gui::Element notice_card(float entered) {
  const widgets::Gradient sheen{135, {{palette::kDanger.at(0.15f), 0}, {palette::kDangerDeep.at(0.15f), 1}}};
  return qh_gui::div()
      .id("crash-notification")
      .relative()
      .flex_row()
      .items_center()
      .gap(12)
      .max_w(px(500))
      .padding({12, 16, 12, 16})
      .border(1, to_rgba(palette::kDanger.at(0.40f)))
      .rounded(12)
      .opacity(entered)
      .child(fx::fx_canvas({.fills = {kCardGround.at(0.85f), sheen}, .radius = 12}));
}

}  // namespace

// Returns how far the card has come in, from 0 to 1, and keeps the frames coming until it is
// there.
float CrashNoticeView::step_entrance(const std::string& text, qh_gui::Window& window, qh_gui::App& app) {
  const qh_gui::Instant now = app.now();
  // A new text restarts the entrance; redraws with the same text, such as those from hovering,
  // keep the old start time.
  if (!shown_at || shown_text != text) {
    shown_text = text;
    shown_at = now;
  }
  // Zero on the first frame, and also if the clock reads no later than the start.
  const float elapsed =
      now > *shown_at ? std::chrono::duration<float, std::milli>(now - *shown_at).count() : 0.0f;
  const float p = elapsed / kEntranceMs;
  // From 300 ms on, or with reduced motion, the card stands still and no further frame is
  // requested.
  if (p >= 1 || app.reduced_motion()) return 1;
  const float entered = widgets::ease_cubic_bezier(kEntrance, p);
  if (entered < 1) window.request_animation_frame();
  return entered;
}

qh_gui::Element CrashNoticeView::render(qh_gui::Window& window, qh_gui::Context<CrashNoticeView>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element outer = qh_gui::div().absolute().top(px(0)).left(px(0)).size_full();
  const std::optional<std::string>& text = stores::Stores::get(app).overlay.read().crash_text;
  // Forgets the finished entrance, so that a later crash with the very same text comes in with its
  // animation again.
  if (!text) {
    shown_at.reset();
    shown_text.clear();
    return outer;
  }
  // Has to come before the card is built: it stores the text in shown_text, which message reads
  // below.
  const float entered = step_entrance(*text, window, app);
  qh_gui::Element card = notice_card(entered)
                             .child(warning_sign())
                             .child(message(shown_text))
                             .child(close_button(window, app));
  // The card slides down from 40 to 60 px while it fades in. Halfway in time, at 150 ms, the
  // easing gives about 0.68, so the top is at 60 - 20 * 0.32, about 53.6 px.
  return outer.child(qh_gui::div()
                         .absolute()
                         .top(px(60 - 20 * (1 - entered)))
                         .left(px(0))
                         .w(qh_gui::pct(100))
                         .flex_row()
                         .justify_center()
                         .child(std::move(card)));
}

}  // namespace qh_ui::views::crash

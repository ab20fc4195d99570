// The settings dialog's left column: the memory slider with its marks and
// advice, the Java and game-folder fields with their buttons, the graphics
// card select with its list, and the uninstall tile.
#include <string>
#include <utility>

#include <qh_logic/rules.hpp>

#include "../looks.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::settings {
namespace {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Element;
using qh_gui::pct;
using qh_gui::px;
using widgets::Anim;
using widgets::Color;
using widgets::Gradient;
using widgets::Shadow;
using widgets::to_rgba;

using widgets::kButtonEase;
constexpr widgets::Easing kFieldEase{0.25f, 0.1f, 0.25f, 1};

const Gradient kResetNormal = looks::diagonal(palette::kDanger.at(0.10f), palette::kDanger.at(0.05f));
const Gradient kResetHovered = looks::diagonal(palette::kDanger.at(0.20f), palette::kDanger.at(0.10f));

// The idle and hovered lists hold the same three entries in the same order (drop shadow, ring,
// inset light line), and memory_block blends one into the other by the hover value. Keep them in
// step.
const std::vector<Shadow> kThumbIdle{{0, 4, 12, 0, palette::kAccent.at(0.5f)},
                                     {0, 0, 0, 3, palette::kAccent.at(0.2f)},
                                     {0, 1, 0, 0, palette::kWhite.at(0.3f), true}};
const std::vector<Shadow> kThumbHovered{{0, 6, 20, 0, palette::kAccent.at(0.6f)},
                                        {0, 0, 0, 5, palette::kAccent.at(0.15f)},
                                        {0, 1, 0, 0, palette::kWhite.at(0.3f), true}};

// The graphics card list looks like the system's own drop-down list.
constexpr Color kListBorder = Color::hex(0x767676);
constexpr Color kListHighlight = Color::hex(0x0078d7);

// A block of the column: its grey label above its content, 10 px below it.
Element block(std::string label) {
  // Returns the column itself with only the label in it; callers append the content with child().
  return qh_gui::div()
      .flex_col()
      .margin({px(0), px(0), px(10), px(0)})
      .child(qh_gui::div()
                 .text_size(13)
                 .line_height_px(17)
                 .text_color(to_rgba(palette::kMuted))
                 .margin({px(0), px(0), px(10), px(0)})
                 .child(qh_gui::text(std::move(label))));
}

// A handler for a click that plays the click sound and starts a flow.
template <class Flow>
qh_gui::Listener<qh_gui::MouseUpEvent> start_flow(Flow flow) {
  // The listener keeps its own copy of `flow`, since it runs long after this call has returned.
  // The flow is given the window's handle rather than the event's window reference, and detach()
  // lets its task run on with nobody holding it.
  return [flow](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
    App& cx = e.app();
    sound::play(cx, sound::SoundKind::Click);
    cx.spawn(flow(cx, stores::Stores::get(cx), e.window().handle())).detach();
  };
}

// The "Обзор" button whose click starts `flow`, a folder or file flow.
Element browse_for(const char* id, qh_gui::Task<void> (*flow)(App&, stores::Stores, qh_gui::WindowHandle),
                   qh_gui::Window& window, App& cx) {
  // `id` is both the element's id and the key of its hover animation, so each button needs its
  // own.
  const auto hover = Anim::keyed(id, 250, kButtonEase, window, cx);
  return parts::browse_button(id, hover, Anim::value(hover, window, cx), hover.read().is_on()).on_click(start_flow(flow));
}

Element reset_button(qh_gui::Window& window, App& cx) {
  // Two forms of the hover are used: the eased value `h` drives the lift and the border colour,
  // while the on/off state picks one of two gradients, which therefore switch at once.
  const auto hover = Anim::keyed("reset-dir-btn", 250, kButtonEase, window, cx);
  const float h = Anim::value(hover, window, cx);
  const bool on = hover.read().is_on();
  Element button =
      qh_gui::div()
          .id("reset-dir-btn")
          .relative()
          .lift(h)
          .flex_row()
          .flex_none()
          .items_center()
          .justify_center()
          .p(12)
          .border(1, to_rgba(widgets::mix_color(palette::kDanger.at(0.3f), palette::kDanger.at(0.5f), h)))
          .rounded(10)
          .cursor(qh_gui::Cursor::PointingHand)
          .child(fx::fx_canvas({.fills = {on ? kResetHovered : kResetNormal}, .radius = 10, .outset = 1}))
          .child(widgets::icon("icons/rotate-ccw.svg", 16, palette::kDanger))
          .on_click(start_flow([](App& a, stores::Stores s, qh_gui::WindowHandle) { return reset_game_dir(a, s); }));
  return widgets::with_tooltip(widgets::on_hover_anim(std::move(button), hover), "Сбросить");
}

// Records where the slider lies in `cell`; while a drag or a press is on
// (`following`), follows the pointer over the whole window.
Element ram_pointer_layer(std::shared_ptr<qh_gui::Bounds> cell, bool following, Context<SettingsModal>& cx) {
  // The first callback runs with the laid-out bounds and stores them in the shared cell, where the
  // modal's pointer handlers can find the slider's position. Nothing is painted, so the second
  // callback is empty and the state passed between them is an empty std::any.
  Element canvas = qh_gui::canvas(
                       [cell = std::move(cell)](qh_gui::Bounds b, qh_gui::Window&) {
                         *cell = b;
                         return std::any();
                       },
                       [](qh_gui::Bounds, std::any&, qh_gui::Scene&) {})
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .size_full();
  // The window-wide listeners exist only in a render made while a drag or press is on, so a change
  // of that state has to be followed by another render. Listening on the window keeps the drag
  // going when the pointer leaves the slider.
  if (following) {
    canvas.on_window_mouse_move(cx.listener([](SettingsModal& m, const qh_gui::MouseMoveEvent& e, qh_gui::EventContext&,
                                                Context<SettingsModal>& mcx) { m.on_ram_drag_move(e, mcx); }));
    canvas.on_window_mouse_up(cx.listener([](SettingsModal& m, const qh_gui::MouseUpEvent& e, qh_gui::EventContext&,
                                              Context<SettingsModal>& mcx) {
      // Releasing another button during a drag does not end it.
      if (e.button == qh_gui::MouseButton::Left) m.on_ram_drag_release(mcx);
    }));
  }
  return canvas;
}

// The 10 px track starts 4 px down in memory_block's 18 px area, so its middle is at 9 px, the
// same line ram_thumb_handle centres the thumb on.
Element ram_track(Context<SettingsModal>& cx) {
  const std::vector<Shadow> shadows = looks::track_shadows();
  return qh_gui::div()
      .id("ram-track")
      .absolute()
      .top(px(4))
      .left(px(0))
      .w(pct(100))
      .h(px(10))
      .rounded(6)
      .shadow(widgets::outer_shadows(shadows))
      .cursor(qh_gui::Cursor::PointingHand)
      .child(fx::fx_canvas({.fills = {looks::field_well()}, .shadows = shadows, .radius = 6}))
      .on_mouse_down(qh_gui::MouseButton::Left,
                     cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent& e, qh_gui::EventContext&,
                                    Context<SettingsModal>& mcx) { m.on_ram_track_down(e.position.x, mcx); }));
}

// The thumb at `fraction` along the track, drawn at `scale`.
Element ram_thumb_handle(float fraction, float scale, std::vector<Shadow> shadows, Context<SettingsModal>& cx) {
  // The left offset is a percentage plus a margin because the track's width W is not known here.
  // Together they put the thumb's centre at 12 + p * (W - 24), whatever the scale: for W = 300 it
  // is at 12 for p = 0, 150 for 0.5 and 288 for 1, so an unscaled thumb stays within the track.
  // Vertically, 9 - 12 * s keeps the centre at 9 px while the thumb grows.
  const float p = fraction;
  const float s = scale;
  return qh_gui::div()
      .id("ram-thumb")
      .absolute()
      .left(pct(p * 100))
      .top(px(9 - 12 * s))
      .margin({px(0), px(0), px(0), px(12 - 24 * p - 12 * s)})
      .size(px(24 * s), px(24 * s))
      .cursor(qh_gui::Cursor::PointingHand)
      .child(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                            [shadows = std::move(shadows), s](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                              paint_ram_thumb(scene, b, shadows, s);
                            })
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .size_full())
      .on_mouse_down(qh_gui::MouseButton::Left,
                     cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent&, qh_gui::EventContext& e,
                                    Context<SettingsModal>& mcx) {
                       // Keeps the press from going on to the track under the thumb, whose handler
                       // would treat the pointer's x as a press on the track.
                       e.stop_propagation();
                       m.on_ram_thumb_down(mcx);
                     }));
}

// The memory marks under the slider, spread from end to end.
Element ram_marks(const std::vector<std::string>& labels) {
  Element marks = qh_gui::div()
                      .flex_row()
                      .justify_between()
                      .margin({px(8), px(0), px(0), px(0)})
                      .padding({0, 2, 0, 2})
                      .text_size(11)
                      .line_height_px(14)
                      .text_color(to_rgba(palette::kDim));
  for (const std::string& mark : labels) marks.child(qh_gui::div().no_wrap().child(qh_gui::text(mark)));
  return marks;
}

// The paragraph is given the column's width in pixels to wrap at, and no limit on its lines. The
// line height is 1.4 times the font size: 11 * 1.4 = 15.4.
Element ram_advice(const std::string& advice, float column_width, qh_gui::Window& window) {
  return qh_gui::div()
      .id("ram-advice")
      .margin({px(8), px(0), px(0), px(0)})
      .child(para::paragraph(advice,
                             {.max_lines = std::nullopt,
                              .color = to_rgba(palette::kWarning),
                              .font_size = 11,
                              .font_weight = 500,
                              .line_height = 15.4f,
                              .max_width = column_width},
                             window));
}

// The graphics card select: the chosen row's label and a chevron, its border
// lit by the hover `h` and the focus `f`.
Element gpu_select(const char* label, float h, float f, const qh_gui::FocusHandle& focus,
                   const qh_gui::Entity<Anim>& focus_anim, Context<SettingsModal>& cx) {
  // With no focus there is no shadow at all; the focus shadows fade in with `f`. The hover colour
  // is mixed first and the accent over it, so at f = 1 the border is the full accent whether or
  // not the pointer is over the select.
  const std::vector<Shadow> shadows = fx::lerp_shadows({}, looks::field_focus_shadows(), f);
  const Color border = widgets::mix_color(palette::hover_border(palette::kBorderHover, h), palette::kAccent, f);
  // The padded box is 12 + 17 + 12 = 41 px high, so the 8 px chevron is centred at (41 - 8) / 2 =
  // 16.5. The 40 px of padding on the right keeps a long label clear of it. Focus and blur switch
  // `focus_anim`, whose value comes back as `f` in a later render.
  return qh_gui::div()
      .id("gpu-select")
      .track_focus(focus)
      .relative()
      .w(pct(100))
      .padding({12, 40, 12, 16})
      .border(1, to_rgba(border))
      .rounded(10)
      .shadow(widgets::outer_shadows(shadows))
      .text_size(13)
      .font_weight(400)
      .line_height_px(17)
      .text_color(to_rgba(palette::kText))
      .cursor(qh_gui::Cursor::PointingHand)
      .child(fx::fx_canvas({.fills = {looks::field_well()}, .shadows = shadows, .radius = 10, .outset = 1}))
      .child(qh_gui::div().relative().no_wrap().overflow_hidden().child(qh_gui::text(label)))
      .child(qh_gui::svg("icons/chevron-down.svg")
                 .absolute()
                 .top(px(16.5f))
                 .right(px(16))
                 .size(px(12), px(8))
                 .tint(to_rgba(palette::kMuted)))
      .on_mouse_down(qh_gui::MouseButton::Left,
                     cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent&, qh_gui::EventContext& e,
                                    Context<SettingsModal>& mcx) {
                       // The list opens or closes on the press, not on the release, and the press
                       // stops here so that no handler further out acts on it as well.
                       m.toggle_gpu_list(e.window(), mcx);
                       e.stop_propagation();
                     }))
      .on_focus([anim = focus_anim](qh_gui::EventContext& e) { Anim::update_on(anim, true, e.app()); })
      .on_blur([anim = focus_anim](qh_gui::EventContext& e) { Anim::update_on(anim, false, e.app()); });
}

}  // namespace

// Advances the thumb's scale and returns it for this render, asking for another frame until it
// settles. A press wins over a hover, so pressing a hovered thumb shrinks it from 1.15 to 1.05.
// Under reduced motion it jumps to the target.
float SettingsModal::step_ram_thumb(bool hovered, qh_gui::Window& window, App& app) {
  const float target = ram_pressed ? 1.05f : (hovered ? 1.15f : 1.0f);
  const qh_gui::Instant now = app.now();
  ram_thumb.animate_to(target, now, app.reduced_motion());
  if (ram_thumb.is_running(now)) window.request_animation_frame();
  return ram_thumb.value_at(now);
}

// Builds the slider from the stored limits and marks and the given `ram`. Two animations act on
// the thumb: the keyed hover blends its shadows, and step_ram_thumb sets its scale, which also
// scales those shadows.
Element SettingsModal::memory_block(std::uint32_t ram, float column_width, qh_gui::Window& window,
                                    Context<SettingsModal>& cx) {
  App& app = cx.app();
  const qh_logic::RamSlider& slider = stores::Stores::get(app).settings.read().ram_slider;
  const auto hover = Anim::keyed("ram-thumb-hover", 250, kButtonEase, window, app);
  const float h = Anim::value(hover, window, app);
  const float s = step_ram_thumb(hover.read().is_on(), window, app);
  // The thumb's shadows grow with it.
  Element thumb = ram_thumb_handle(ram_fraction(ram, slider), s,
                                   fx::scaled_shadows(fx::lerp_shadows(kThumbIdle, kThumbHovered, h), s), cx);
  // Children are stacked in order: the pointer layer at the bottom, then the track, then the
  // thumb, so a press on the thumb meets the thumb first. The pointer layer fills this area, so
  // the bounds it records are the slider's full width.
  Element area = qh_gui::div()
                     .relative()
                     .w(pct(100))
                     .h(px(18))
                     .child(ram_pointer_layer(ram_track_bounds, ram_dragging || ram_pressed, cx))
                     .child(ram_track(cx))
                     .child(widgets::on_hover_anim(std::move(thumb), hover));
  Element memory = block("Выделенная ОЗУ: " + std::to_string(ram) + " MB");
  memory.child(qh_gui::div().flex_col().padding({8, 4, 8, 4}).child(std::move(area)).child(ram_marks(slider.marks)));
  // The advice row exists only when the rules return a text for this machine's total memory and
  // the chosen amount.
  if (auto advice = qh_logic::ram_advice(slider.total_mb, ram)) memory.child(ram_advice(*advice, column_width, window));
  return memory;
}

// `row` must be a valid index into GPU_CHOICES, as it is read unchecked. The hover handler passes
// on both entering and leaving together with the row, and the click passes the choice's value, not
// its index.
Element SettingsModal::gpu_option_row(std::size_t row, std::size_t highlighted, Context<SettingsModal>& cx) {
  const bool lit = row == highlighted;
  const GpuChoice& choice = GPU_CHOICES[row];
  return qh_gui::div()
      .id("gpu-option-" + std::to_string(row))
      .p(8)
      .no_wrap()
      .cursor(qh_gui::Cursor::Arrow)
      .bg(to_rgba(lit ? kListHighlight : palette::kSurfaceRaised))
      .text_color(to_rgba(lit ? palette::kWhite : palette::kText))
      .child(qh_gui::text(choice.label))
      .on_hover(cx.listener([row](SettingsModal& m, bool over, qh_gui::EventContext&, Context<SettingsModal>& mcx) {
        m.hover_gpu_option(row, over, mcx);
      }))
      .on_click(cx.listener([value = choice.value](SettingsModal& m, const qh_gui::MouseUpEvent&,
                                                   qh_gui::EventContext&, Context<SettingsModal>& mcx) {
        m.choose_gpu(value, mcx);
      }));
}

// `highlighted` is the one row drawn lit. The width is passed in pixels so that the list is as
// wide as the column, and occlude() keeps the pointer from what lies under the open list.
Element SettingsModal::gpu_list(std::size_t highlighted, float column_width, Context<SettingsModal>& cx) {
  Element list = qh_gui::div()
                     .id("gpu-list")
                     .flex_col()
                     .w(px(column_width))
                     .border(1, to_rgba(kListBorder))
                     .bg(to_rgba(palette::kSurfaceRaised))
                     .text_size(13)
                     .font_weight(400)
                     .line_height_px(17)
                     .occlude();
  for (std::size_t i = 0; i < GPU_CHOICES.size(); ++i) list.child(gpu_option_row(i, highlighted, cx));
  // Placed at 100 percent of the holder's height, right below the select, and deferred so that it
  // is drawn over the content that follows it in the column.
  return qh_gui::deferred(qh_gui::div().absolute().top(pct(100)).left(px(0)).child(std::move(list)));
}

// The border has two independent inputs: a hover animation looked up by key, and the modal's own
// `gpu_anim`, switched by the select's focus and blur.
Element SettingsModal::gpu_block(qh_core::settings::GpuPreference gpu_preference, float column_width,
                                 qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  const auto hover = Anim::keyed("gpu-select-hover", 200, kFieldEase, window, app);
  const float h = Anim::value(hover, window, app);
  const float f = Anim::value(gpu_anim, window, app);
  const std::size_t row = gpu_row(gpu_preference);
  Element select = gpu_select(GPU_CHOICES[row].label, h, f, gpu_focus, gpu_anim, cx);
  // The relative holder is what the list's absolute position refers to. The hover is attached to
  // the select alone, so pointing at the open list does not light the select's border.
  Element holder = qh_gui::div().relative().w(pct(100)).child(widgets::on_hover_anim(std::move(select), hover));
  // Until a row is hovered, the row of the current preference is the lit one.
  if (gpu_list_open) holder.child(gpu_list(gpu_hovered.value_or(row), column_width, cx));
  return std::move(block("Видеокарта")).child(std::move(holder));
}

Element SettingsModal::render_body(std::uint32_t ram, qh_core::settings::GpuPreference gpu_preference, float width,
                                   qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  // The advice text and the card list need their width as a number before layout has run.
  const float column = left_column_width(width);

  Element java = block("Путь к Java (опционально)");
  java.child(qh_gui::div()
                 .flex_row()
                 .gap(10)
                 .child(parts::input_field(java_input, java_focus_anim, window, app).id("java-field"))
                 .child(browse_for("select-java-btn", select_java, window, app)));
  Element folder = block("Папка игры");
  folder.child(qh_gui::div()
                   .flex_row()
                   .gap(8)
                   .child(parts::input_field(dir_input, dir_focus_anim, window, app).id("dir-field"))
                   .child(browse_for("select-dir-btn", change_game_dir, window, app))
                   .child(reset_button(window, app)));

  // The automatic top margin takes up the free height and pushes the tile to the bottom of the
  // column.
  Element uninstall =
      qh_gui::div()
          .flex_col()
          .margin({qh_gui::kAuto, px(0), px(0), px(0)})
          .child(widgets::hover_icon_button("uninstall-btn", "uninstall-btn", widgets::TileLayout::Compact,
                                            widgets::TileTone::Danger, "Удалить лаунчер", "icons/trash.svg", window, app)
                     .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_uninstall(e.app()); }));

  // The column takes its width from this flex share, while memory_block and gpu_block are told
  // `column`; a change to the share has to be matched in left_column_width. The zero minimum width
  // lets the column shrink below the width of its content.
  return qh_gui::div()
      .flex_col()
      .grow(1.1f)
      .shrink(1)
      .basis(px(0))
      .min_w(px(0))
      .child(memory_block(ram, column, window, cx))
      .child(std::move(java))
      .child(std::move(folder))
      .child(gpu_block(gpu_preference, column, window, cx))
      .child(std::move(uninstall));
}

}  // namespace qh_ui::modals::settings

namespace qh_ui::modals::settings::parts {

using qh_gui::Element;
using qh_gui::pct;
using qh_gui::px;
using widgets::Color;
using widgets::Shadow;
using widgets::to_rgba;

// The frame around a text input. The focus animation's value `t` moves the shadows from rest to
// the accent ring and tints the border with them. The input sits in a 17 px box between 12 px
// paddings, the same height as browse_button's text and padding, so the two line up in a row.
Element input_field(const qh_gui::Entity<qh_gui::TextInput>& input, const qh_gui::Entity<widgets::Anim>& focus_anim,
                    qh_gui::Window& window, qh_gui::App& cx) {
  const float t = widgets::Anim::value(focus_anim, window, cx);
  const std::vector<Shadow> shadows = fx::lerp_shadows(looks::field_rest_shadows(), looks::field_focus_shadows(), t);
  Element field = qh_gui::text_input(input, window, cx).w(pct(100));
  return qh_gui::div()
      .relative()
      .grow(1)
      .shrink(1)
      .basis(pct(0))
      .min_w(px(0))
      .padding({12, 16, 12, 16})
      .border(1, to_rgba(palette::hover_border(palette::kAccent, t)))
      .rounded(10)
      .text_size(13)
      .font_weight(400)
      .line_height_px(17)
      .text_color(to_rgba(palette::kText))
      .shadow(widgets::outer_shadows(shadows))
      .child(fx::fx_canvas({.fills = {looks::field_well()}, .shadows = shadows, .radius = 10, .outset = 1}))
      .child(qh_gui::div().relative().w(pct(100)).h(px(17)).child(std::move(field)))
      // A press anywhere in the frame focuses the input.
      .on_mouse_down(qh_gui::MouseButton::Left, [input](const qh_gui::MouseDownEvent&, qh_gui::EventContext& e) {
        e.window().focus(input.read().focus_handle());
      });
}

// `hover` and `hovered` must come from `hover_anim`: the eased value moves the lift, border and
// shadow, while the flag switches the glass at once. Halfway through, the shadow lies between its
// two ends, at 3 px down with a 9 px blur.
Element browse_button(std::string id, const qh_gui::Entity<widgets::Anim>& hover_anim, float hover, bool hovered) {
  const std::vector<Shadow> shadows =
      fx::lerp_shadows({{0, 2, 6, 0, palette::kBlack.at(0.2f)}}, {{0, 4, 12, 0, palette::kBlack.at(0.3f)}}, hover);
  Element button =
      qh_gui::div()
          .id(std::move(id))
          .relative()
          .lift(hover)
          .flex_row()
          .flex_none()
          .items_center()
          .justify_center()
          .padding({12, 18, 12, 18})
          .border(1, to_rgba(palette::accent_hover_border(hover)))
          .rounded(10)
          .text_size(13)
          .font_weight(400)
          .line_height_px(17)
          .text_color(to_rgba(palette::kText))
          .cursor(qh_gui::Cursor::PointingHand)
          .shadow(widgets::outer_shadows(shadows))
          .child(fx::fx_canvas({.fills = {looks::glass(hovered)}, .radius = 10, .outset = 1}))
          .child(qh_gui::div().relative().no_wrap().child(qh_gui::text("Обзор")));
  // Ties the pointer to `hover_anim`; the caller reads its new value in the next render and passes
  // it back in as `hover`.
  return widgets::on_hover_anim(std::move(button), hover_anim);
}

}  // namespace qh_ui::modals::settings::parts

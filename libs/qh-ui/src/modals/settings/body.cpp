// The settings dialog's left column: the memory slider with its marks and
// advice, the Java and game-folder fields with their buttons, the graphics
// card select with its list, and the uninstall tile.
#include <string>
#include <utility>

#include <qh_logic/rules.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/para.hpp"
#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"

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

const Gradient kFieldWell{135, {{Color::hex(0x0d0d0d, 0.9f), 0}, {Color::hex(0x0a0a0a, 0.95f), 1}}};
const Gradient kResetNormal{135, {{Color::hex(0xef4444, 0.10f), 0}, {Color::hex(0xef4444, 0.05f), 1}}};
const Gradient kResetHovered{135, {{Color::hex(0xef4444, 0.20f), 0}, {Color::hex(0xef4444, 0.10f), 1}}};

const std::vector<Shadow> kThumbIdle{{0, 4, 12, 0, Color::hex(0xf97316, 0.5f)},
                                     {0, 0, 0, 3, Color::hex(0xf97316, 0.2f)},
                                     {0, 1, 0, 0, Color::hex(0xffffff, 0.3f), true}};
const std::vector<Shadow> kThumbHovered{{0, 6, 20, 0, Color::hex(0xf97316, 0.6f)},
                                        {0, 0, 0, 5, Color::hex(0xf97316, 0.15f)},
                                        {0, 1, 0, 0, Color::hex(0xffffff, 0.3f), true}};
const std::vector<Shadow> kTrack{{0, 2, 4, 0, Color::hex(0x000000, 0.3f), true},
                                 {0, 1, 0, 0, Color::hex(0xffffff, 0.05f)}};
const std::vector<Shadow> kFocusedSelect{{0, 2, 4, 0, Color::hex(0x000000, 0.2f), true},
                                         {0, 0, 0, 3, Color::hex(0xf97316, 0.15f)}};

// A block of the column: its grey label above its content, 10 px below it.
Element block(std::string label) {
  return qh_gui::div()
      .flex_col()
      .margin({px(0), px(0), px(10), px(0)})
      .child(qh_gui::div()
                 .text_size(13)
                 .line_height_px(17)
                 .text_color(to_rgba(Color::hex(0xa1a1aa)))
                 .margin({px(0), px(0), px(10), px(0)})
                 .child(qh_gui::text(std::move(label))));
}

// A handler for a click that plays the click sound and starts a flow.
template <class Flow>
qh_gui::Listener<qh_gui::MouseUpEvent> start_flow(Flow flow) {
  return [flow](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
    App& cx = e.app();
    sound::play(cx, sound::SoundKind::Click);
    cx.spawn(flow(cx, stores::Stores::get(cx), e.window().handle())).detach();
  };
}

Element reset_button(qh_gui::Window& window, App& cx) {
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
          .border(1, to_rgba(widgets::mix_color(Color::hex(0xef4444, 0.3f), Color::hex(0xef4444, 0.5f), h)))
          .rounded(10)
          .cursor(qh_gui::Cursor::PointingHand)
          .child(fx::fx_canvas({on ? kResetHovered : kResetNormal}, {}, 10, 1, 1))
          .child(widgets::icon("icons/rotate-ccw.svg", 16, Color::hex(0xef4444)))
          .on_click(start_flow([](App& a, stores::Stores s, qh_gui::WindowHandle) { return reset_game_dir(a, s); }));
  return widgets::with_tooltip(widgets::on_hover_anim(std::move(button), hover), "Сбросить");
}

}  // namespace

Element SettingsModal::memory_block(std::uint32_t ram, float column_width, qh_gui::Window& window,
                                    Context<SettingsModal>& cx) {
  App& app = cx.app();
  const auto& store = stores::Stores::get(app).settings.read();
  const qh_logic::RamSlider& slider = store.ram_slider;
  const float p = ram_fraction(ram, slider);

  const auto hover = Anim::keyed("ram-thumb-hover", 250, kButtonEase, window, app);
  const float h = Anim::value(hover, window, app);
  const float target = ram_pressed ? 1.05f : (hover.read().is_on() ? 1.15f : 1.0f);
  const qh_gui::Instant now = app.now();
  ram_thumb.animate_to(target, now, app.reduced_motion());
  if (ram_thumb.is_running(now)) window.request_animation_frame();
  const float s = ram_thumb.value_at(now);
  std::vector<Shadow> thumb_shadows = fx::lerp_shadows(kThumbIdle, kThumbHovered, h);
  for (Shadow& sh : thumb_shadows) {
    sh.x *= s;
    sh.y *= s;
    sh.blur *= s;
    sh.spread *= s;
  }

  // Records where the slider lies; while a drag or a press is on, follows
  // the pointer over the whole window.
  Element canvas = qh_gui::canvas(
                       [cell = ram_track_bounds](qh_gui::Bounds b, qh_gui::Window&) {
                         *cell = b;
                         return std::any();
                       },
                       [](qh_gui::Bounds, std::any&, qh_gui::Scene&) {})
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .size_full();
  if (ram_dragging || ram_pressed) {
    canvas.on_window_mouse_move(cx.listener([](SettingsModal& m, const qh_gui::MouseMoveEvent& e, qh_gui::EventContext&,
                                                Context<SettingsModal>& mcx) { m.on_ram_drag_move(e, mcx); }));
    canvas.on_window_mouse_up(cx.listener([](SettingsModal& m, const qh_gui::MouseUpEvent& e, qh_gui::EventContext&,
                                              Context<SettingsModal>& mcx) {
      if (e.button == qh_gui::MouseButton::Left) m.on_ram_drag_release(mcx);
    }));
  }

  Element track =
      qh_gui::div()
          .id("ram-track")
          .absolute()
          .top(px(4))
          .left(px(0))
          .w(pct(100))
          .h(px(10))
          .rounded(6)
          .shadow(widgets::outer_shadows(kTrack))
          .cursor(qh_gui::Cursor::PointingHand)
          .child(fx::fx_canvas({kFieldWell}, kTrack, 6, 0, 1))
          .on_mouse_down(qh_gui::MouseButton::Left,
                         cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent& e, qh_gui::EventContext&,
                                        Context<SettingsModal>& mcx) { m.on_ram_track_down(e.position.x, mcx); }));

  Element thumb =
      qh_gui::div()
          .id("ram-thumb")
          .absolute()
          .left(pct(p * 100))
          .top(px(9 - 12 * s))
          .margin({px(0), px(0), px(0), px(12 - 24 * p - 12 * s)})
          .size(px(24 * s), px(24 * s))
          .cursor(qh_gui::Cursor::PointingHand)
          .child(qh_gui::canvas([](qh_gui::Bounds, qh_gui::Window&) { return std::any(); },
                                [thumb_shadows, s](qh_gui::Bounds b, std::any&, qh_gui::Scene& scene) {
                                  paint_ram_thumb(scene, b, thumb_shadows, s);
                                })
                     .absolute()
                     .top(px(0))
                     .left(px(0))
                     .size_full())
          .on_mouse_down(qh_gui::MouseButton::Left,
                         cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent&, qh_gui::EventContext& e,
                                        Context<SettingsModal>& mcx) {
                           e.stop_propagation();
                           m.on_ram_thumb_down(mcx);
                         }));

  Element area = qh_gui::div()
                     .relative()
                     .w(pct(100))
                     .h(px(18))
                     .child(std::move(canvas))
                     .child(std::move(track))
                     .child(widgets::on_hover_anim(std::move(thumb), hover));

  Element marks = qh_gui::div()
                      .flex_row()
                      .justify_between()
                      .margin({px(8), px(0), px(0), px(0)})
                      .padding({0, 2, 0, 2})
                      .text_size(11)
                      .line_height_px(14)
                      .text_color(to_rgba(Color::hex(0x52525b)));
  for (const std::string& mark : slider.marks) marks.child(qh_gui::div().no_wrap().child(qh_gui::text(mark)));

  Element memory = block("Выделенная ОЗУ: " + std::to_string(ram) + " MB");
  memory.child(qh_gui::div()
                   .flex_col()
                   .padding({8, 4, 8, 4})
                   .child(std::move(area))
                   .child(std::move(marks)));
  if (auto advice = qh_logic::ram_advice(slider.total_mb, ram)) {
    memory.child(qh_gui::div()
                     .id("ram-advice")
                     .margin({px(8), px(0), px(0), px(0)})
                     .child(para::paragraph(*advice,
                                            {.max_lines = std::nullopt,
                                             .color = to_rgba(Color::hex(0xfbbf24)),
                                             .font_size = 11,
                                             .font_weight = 500,
                                             .line_height = 15.4f,
                                             .max_width = column_width},
                                            window)));
  }
  return memory;
}

Element SettingsModal::gpu_option_row(std::size_t row, std::size_t highlighted, Context<SettingsModal>& cx) {
  const bool lit = row == highlighted;
  const GpuChoice& choice = GPU_CHOICES[row];
  return qh_gui::div()
      .id("gpu-option-" + std::to_string(row))
      .p(8)
      .no_wrap()
      .cursor(qh_gui::Cursor::Arrow)
      .bg(to_rgba(lit ? Color::hex(0x0078d7) : Color::hex(0x1a1a1a)))
      .text_color(to_rgba(lit ? Color::hex(0xffffff) : Color::hex(0xfafafa)))
      .child(qh_gui::text(choice.label))
      .on_hover(cx.listener([row](SettingsModal& m, bool over, qh_gui::EventContext&, Context<SettingsModal>& mcx) {
        m.hover_gpu_option(row, over, mcx);
      }))
      .on_click(cx.listener([value = choice.value](SettingsModal& m, const qh_gui::MouseUpEvent&,
                                                   qh_gui::EventContext&, Context<SettingsModal>& mcx) {
        m.choose_gpu(value, mcx);
      }));
}

Element SettingsModal::gpu_block(qh_core::settings::GpuPreference gpu_preference, float column_width,
                                 qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  const auto hover = Anim::keyed("gpu-select-hover", 200, kFieldEase, window, app);
  const float h = Anim::value(hover, window, app);
  const float f = Anim::value(gpu_anim, window, app);
  const std::vector<Shadow> shadows = fx::lerp_shadows({}, kFocusedSelect, f);
  const Color border = widgets::mix_color(widgets::mix_color(Color::hex(0x262626), Color::hex(0x404040), h),
                                          Color::hex(0xf97316), f);
  const std::size_t row = gpu_row(gpu_preference);

  Element select =
      qh_gui::div()
          .id("gpu-select")
          .track_focus(gpu_focus)
          .relative()
          .w(pct(100))
          .padding({12, 40, 12, 16})
          .border(1, to_rgba(border))
          .rounded(10)
          .shadow(widgets::outer_shadows(shadows))
          .text_size(13)
          .font_weight(400)
          .line_height_px(17)
          .text_color(to_rgba(Color::hex(0xfafafa)))
          .cursor(qh_gui::Cursor::PointingHand)
          .child(fx::fx_canvas({kFieldWell}, shadows, 10, 1, 1))
          .child(qh_gui::div().relative().no_wrap().overflow_hidden().child(qh_gui::text(GPU_CHOICES[row].label)))
          .child(qh_gui::svg("icons/chevron-down.svg")
                     .absolute()
                     .top(px(16.5f))
                     .right(px(16))
                     .size(px(12), px(8))
                     .tint(to_rgba(Color::hex(0xa1a1aa))))
          .on_mouse_down(qh_gui::MouseButton::Left,
                         cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent&, qh_gui::EventContext& e,
                                        Context<SettingsModal>& mcx) {
                           m.toggle_gpu_list(e.window(), mcx);
                           e.stop_propagation();
                         }))
          .on_focus([anim = gpu_anim](qh_gui::EventContext& e) { Anim::update_on(anim, true, e.app()); })
          .on_blur([anim = gpu_anim](qh_gui::EventContext& e) { Anim::update_on(anim, false, e.app()); });

  Element holder = qh_gui::div().relative().w(pct(100)).child(widgets::on_hover_anim(std::move(select), hover));
  if (gpu_list_open) {
    const std::size_t highlighted = gpu_hovered.value_or(row);
    Element list = qh_gui::div()
                       .id("gpu-list")
                       .flex_col()
                       .w(px(column_width))
                       .border(1, to_rgba(Color::hex(0x767676)))
                       .bg(to_rgba(Color::hex(0x1a1a1a)))
                       .text_size(13)
                       .font_weight(400)
                       .line_height_px(17)
                       .occlude();
    for (std::size_t i = 0; i < GPU_CHOICES.size(); ++i) list.child(gpu_option_row(i, highlighted, cx));
    holder.child(qh_gui::deferred(qh_gui::div().absolute().top(pct(100)).left(px(0)).child(std::move(list))));
  }
  return std::move(block("Видеокарта")).child(std::move(holder));
}

Element SettingsModal::render_body(std::uint32_t ram, qh_core::settings::GpuPreference gpu_preference, float width,
                                   qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  const float column = left_column_width(width);

  const auto java_hover = Anim::keyed("select-java-btn", 250, kButtonEase, window, app);
  Element java = block("Путь к Java (опционально)");
  java.child(qh_gui::div()
                 .flex_row()
                 .gap(10)
                 .child(parts::input_field(java_input, java_focus_anim, window, app).id("java-field"))
                 .child(parts::browse_button("select-java-btn", java_hover, Anim::value(java_hover, window, app),
                                             java_hover.read().is_on())
                            .on_click(start_flow(select_java))));

  const auto dir_hover = Anim::keyed("select-dir-btn", 250, kButtonEase, window, app);
  Element folder = block("Папка игры");
  folder.child(qh_gui::div()
                   .flex_row()
                   .gap(8)
                   .child(parts::input_field(dir_input, dir_focus_anim, window, app).id("dir-field"))
                   .child(parts::browse_button("select-dir-btn", dir_hover, Anim::value(dir_hover, window, app),
                                               dir_hover.read().is_on())
                              .on_click(start_flow(change_game_dir)))
                   .child(reset_button(window, app)));

  Element uninstall =
      qh_gui::div()
          .flex_col()
          .margin({qh_gui::kAuto, px(0), px(0), px(0)})
          .child(widgets::hover_icon_button("uninstall-btn", "uninstall-btn", widgets::TileLayout::Compact,
                                            widgets::TileTone::Danger, "Удалить лаунчер", "icons/trash.svg", window, app)
                     .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_uninstall(e.app()); }));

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

Element input_field(const qh_gui::Entity<qh_gui::TextInput>& input, const qh_gui::Entity<widgets::Anim>& focus_anim,
                    qh_gui::Window& window, qh_gui::App& cx) {
  const float t = widgets::Anim::value(focus_anim, window, cx);
  const std::vector<Shadow> shadows = fx::lerp_shadows({{0, 2, 4, 0, Color::hex(0x000000, 0.2f), true}},
                                                       {{0, 2, 4, 0, Color::hex(0x000000, 0.2f), true},
                                                        {0, 0, 0, 3, Color::hex(0xf97316, 0.15f)}},
                                                       t);
  Element field = qh_gui::text_input(input, window, cx).w(pct(100));
  return qh_gui::div()
      .relative()
      .grow(1)
      .shrink(1)
      .basis(pct(0))
      .min_w(px(0))
      .padding({12, 16, 12, 16})
      .border(1, to_rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xf97316), t)))
      .rounded(10)
      .text_size(13)
      .font_weight(400)
      .line_height_px(17)
      .text_color(to_rgba(Color::hex(0xfafafa)))
      .shadow(widgets::outer_shadows(shadows))
      .child(fx::fx_canvas({widgets::Gradient{135, {{Color::hex(0x0d0d0d, 0.9f), 0}, {Color::hex(0x0a0a0a, 0.95f), 1}}}},
                           shadows, 10, 1, 1))
      .child(qh_gui::div().relative().w(pct(100)).h(px(17)).child(std::move(field)))
      // A press anywhere in the frame focuses the input.
      .on_mouse_down(qh_gui::MouseButton::Left, [input](const qh_gui::MouseDownEvent&, qh_gui::EventContext& e) {
        e.window().focus(input.read().focus_handle());
      });
}

Element browse_button(std::string id, const qh_gui::Entity<widgets::Anim>& hover_anim, float hover, bool hovered) {
  const std::vector<Shadow> shadows =
      fx::lerp_shadows({{0, 2, 6, 0, Color::hex(0x000000, 0.2f)}}, {{0, 4, 12, 0, Color::hex(0x000000, 0.3f)}}, hover);
  const widgets::Gradient fill =
      hovered ? widgets::Gradient{135, {{Color::hex(0xffffff, 0.1f), 0}, {Color::hex(0xffffff, 0.05f), 1}}}
              : widgets::Gradient{135, {{Color::hex(0xffffff, 0.05f), 0}, {Color::hex(0xffffff, 0.02f), 1}}};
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
          .border(1, to_rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xf97316, 0.4f), hover)))
          .rounded(10)
          .text_size(13)
          .font_weight(400)
          .line_height_px(17)
          .text_color(to_rgba(Color::hex(0xfafafa)))
          .cursor(qh_gui::Cursor::PointingHand)
          .shadow(widgets::outer_shadows(shadows))
          .child(fx::fx_canvas({fill}, {}, 10, 1, 1))
          .child(qh_gui::div().relative().no_wrap().child(qh_gui::text("Обзор")));
  return widgets::on_hover_anim(std::move(button), hover_anim);
}

}  // namespace qh_ui::modals::settings::parts

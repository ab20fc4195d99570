// The settings dialog's frame: backdrop, card, heading, the two columns, the
// right column's switches, tiles and footer, and the transparent layer that
// closes the graphics card list on a press outside it.
#include <utility>

#include <qh_logic/rules.hpp>

#include "../frame.hpp"
#include "../looks.hpp"
#include "qh_ui/fx.hpp"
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
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using state::settings::SettingsStore;
using widgets::Anim;
using widgets::DialogButtonTone;
using widgets::Color;
using widgets::Shadow;
using widgets::to_rgba;

// The same curve as the CSS "ease" keyword, used here for the hover fade of the switch rows.
constexpr widgets::Easing kRowEase{0.25f, 0.1f, 0.25f, 1};

// The knob's second stop when on (white to this) and its first stop when off (this to the dim grey).
constexpr Color kKnobOnShade = Color::hex(0xf5f5f5);
constexpr Color kKnobOffLight = Color::hex(0x71717a);

// Cancel, or a click on the dark area: the draft goes, the dialog closes.
void close_settings(App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(
      cx, [](OverlayStore& o, Context<OverlayStore>& ocx) { o.dismiss(Overlay::Settings, ocx); });
}

// The save runs while the dialog is still open, and the dialog then leaves through close, where
// Cancel and the dark area use dismiss.
void on_save_click(App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  const auto stores = stores::Stores::get(cx);
  stores.settings.update(cx, [](SettingsStore& s, Context<SettingsStore>& scx) { s.save(scx); });
  stores.overlay.update(cx, [](OverlayStore& o, Context<OverlayStore>& ocx) { o.close(Overlay::Settings, ocx); });
}

// "What's new?": this dialog goes and the current changelog is asked for.
void show_whats_new(App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  const auto stores = stores::Stores::get(cx);
  // Leaves through dismiss, as Cancel does, so unsaved edits are not kept when the changelog is
  // opened from here.
  stores.overlay.update(cx,
                        [](OverlayStore& o, Context<OverlayStore>& ocx) { o.dismiss(Overlay::Settings, ocx); });
  // The load runs detached: nothing here waits for it, and the dialog is already dismissed when it
  // starts.
  stores.changelog.update(cx, [](auto& c, auto& ccx) { c.load_current(ccx).detach(); });
}

// The index is not checked. It comes from the loop over TILE_BUTTONS in right_column, which keeps
// it in range.
void on_tile_click(std::size_t index, App& cx) {
  switch (TILE_BUTTONS[index].action) {
    case TileAction::LauncherLogs:
      start_open_logs(LogFolder::Launcher, cx);
      return;
    case TileAction::GameLogs:
      start_open_logs(LogFolder::Game, cx);
      return;
    case TileAction::WhatsNew:
      show_whats_new(cx);
      return;
  }
}

// The draft is flipped first, then the sound and the animation follow, and both are skipped when
// there was no draft to flip.
void on_toggle_click(ToggleKind kind, const qh_gui::Entity<Anim>& anim, App& cx) {
  bool now_on = false;
  const bool changed =
      stores::Stores::get(cx).settings.update(cx, [&](SettingsStore& s, Context<SettingsStore>& scx) {
        const bool flipped = flip_toggle(s, kind, scx);
        // The new value is read back inside the update, while the store is at hand. Dereferencing
        // the draft is fine here because flip_toggle returns true only when there is one.
        if (flipped) now_on = toggle_value(*s.draft, kind);
        return flipped;
      });
  if (!changed) return;
  // The other switches make no sound from here.
  if (kind == ToggleKind::AutoConnect) sound::play(cx, sound::SoundKind::Click);
  // Starts the slide towards the new value. On the next render sync_shown finds the animation
  // already heading there and leaves it alone.
  Anim::update_on(anim, now_on, cx);
}

// A switch's pill: the well when off, the accent when on, its border and
// glow following the switch's eased `t`.
Element switch_pill(bool value, float t) {
  // The fill switches at once with `value`, while the border colour and the shadows follow `t`. A
  // click therefore changes the colour immediately and lets the glow fade in or out. The canvas
  // outset of 1 equals the border width.
  const std::vector<Shadow> pill_off{{0, 2, 4, 0, palette::kBlack.at(0.3f), true}};
  const std::vector<Shadow> pill_on{{0, 1, 0, 0, palette::kWhite.at(0.2f), true}, {0, 0, 12, 0, palette::kAccent.at(0.3f)}};
  const std::vector<Shadow> pill = fx::lerp_shadows(pill_off, pill_on, t);
  return qh_gui::div()
      .absolute()
      .top(px(0))
      .left(px(0))
      .size_full()
      .border(1, to_rgba(palette::hover_border(palette::kAccent.at(0.5f), t)))
      .rounded(13)
      .shadow(widgets::outer_shadows(pill))
      .child(fx::fx_canvas(
          {.fills = {value ? looks::diagonal(palette::kAccent, palette::kAccentDark) : looks::field_well()},
           .shadows = pill, .radius = 13, .outset = 1}));
}

// A switch's knob: white when on, grey when off, sliding with `t`.
Element switch_knob(bool value, float t) {
  // The knob's left edge moves from 3 at t = 0 to 25 at t = 1. With a knob of 20 in a track of 48
  // this leaves a gap of 3 at either end (25 + 20 + 3 = 48), and 3 + 20 + 3 fills the height of
  // 26. A new track or knob size needs a new travel distance.
  const std::vector<Shadow> knob =
      fx::lerp_shadows({{0, 2, 6, 0, palette::kBlack.at(0.3f)}}, {{0, 2, 8, 0, palette::kBlack.at(0.2f)}}, t);
  return qh_gui::div()
      .absolute()
      .top(px(3))
      .left(px(3 + 22 * t))
      .size(px(20), px(20))
      .rounded(10)
      .shadow(widgets::outer_shadows(knob))
      .child(fx::fx_canvas({.fills = {value ? looks::diagonal(palette::kWhite, kKnobOnShade)
                                            : looks::diagonal(kKnobOffLight, palette::kDim)},
                            .radius = 10}));
}

// Two animations meet in a row: `anim`, owned by the dialog's record, drives the switch, and a
// second one, looked up by the row's id on each render, drives the hover border.
Element toggle_row(ToggleKind kind, const qh_gui::Entity<Anim>& anim, bool value, qh_gui::Window& window, App& cx) {
  // The enum's value is the index, so TOGGLE_LABELS has to stay in the order of ToggleKind.
  const ToggleLabel& texts = TOGGLE_LABELS[static_cast<std::size_t>(kind)];
  const float t = Anim::value(anim, window, cx);
  const auto hover = Anim::keyed(texts.row_id, 200, kRowEase, window, cx);
  const float h = Anim::value(hover, window, cx);
  // The click handler sits on the track, so a press on the label or elsewhere in the row does not
  // flip the switch.
  Element track = qh_gui::div()
                      .id(texts.track_id)
                      .relative()
                      .size(px(48), px(26))
                      .flex_none()
                      .cursor(qh_gui::Cursor::PointingHand)
                      .child(switch_pill(value, t))
                      .child(switch_knob(value, t))
                      .on_click([kind, anim](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
                        on_toggle_click(kind, anim, e.app());
                      });
  Element row =
      qh_gui::div()
          .id(texts.row_id)
          .relative()
          .flex_row()
          .items_center()
          .justify_between()
          .padding({16, 20, 16, 20})
          .border(1, to_rgba(palette::hover_border(palette::kBorderHover, h)))
          .rounded(12)
          .shadow(widgets::outer_shadows({{0, 2, 8, 0, palette::kBlack.at(0.15f)}}))
          .child(fx::fx_canvas(
              {.fills = {looks::diagonal(palette::kSurfacePanel.at(0.9f), palette::kSurfaceDeep.at(0.95f))},
               .shadows = {{0, 1, 0, 0, palette::kWhite.at(0.03f), true}}, .radius = 12, .outset = 1}))
          .child(qh_gui::div().relative().text_size(14).line_height_px(18).shrink(1).min_w(px(0)).child(
              qh_gui::text(texts.label)))
          .child(std::move(track));
  // The bottom margin is on this outer box and the hover handler on the row inside it, so the gap
  // of 10 between two rows does not light up either of them.
  return qh_gui::div()
      .flex_col()
      .margin({px(0), px(0), px(10), px(0)})
      .child(widgets::on_hover_anim(std::move(row), hover));
}

// The settings store, a draft started first when none exists.
const SettingsStore& with_draft(const qh_gui::Entity<SettingsStore>& settings, App& cx) {
  // Runs during render, so the first frame already has a draft to show. The store is read again
  // after the update, and the returned reference points into the store rather than to a copy.
  if (!settings.read().draft) {
    settings.update(cx, [](SettingsStore& s, Context<SettingsStore>& scx) { s.open_draft(scx); });
  }
  return settings.read();
}

// While the graphics card list is open: a transparent layer over the window
// that closes the list on a press of any button outside it.
Element gpu_list_catcher(Context<SettingsModal>& cx) {
  auto close_list = cx.listener([](SettingsModal& m, const qh_gui::MouseDownEvent&, qh_gui::EventContext&,
                                   Context<SettingsModal>& mcx) {
    m.gpu_list_open = false;
    mcx.notify();
  });
  // The layer occludes what lies under it, so the controls below do not react to the pointer while
  // the list is open.
  Element catcher = frame::cover().id("gpu-backdrop").occlude();
  // The handler is registered for one button at a time, so each of the three gets its own copy of
  // the same listener.
  for (auto button : {qh_gui::MouseButton::Left, qh_gui::MouseButton::Right, qh_gui::MouseButton::Middle}) {
    catcher.on_mouse_down(button, [close_list](const qh_gui::MouseDownEvent& ev, qh_gui::EventContext& e) {
      close_list(ev, e);
      // Without this the press that closes the list would also travel on to other handlers, such
      // as those of the dialog around it.
      e.stop_propagation();
    });
  }
  return catcher;
}

// flex_1 gives both footer buttons an equal share of the row, whatever the length of their labels.
Element footer_button(const char* id, DialogButtonTone tone, std::string label, qh_gui::Window& window, App& cx) {
  return widgets::hover_dialog_button(id, tone, std::move(label), window, cx).flex_1();
}

}  // namespace

// Builds the switches, tiles and footer from `shown`, the settings picked by render. `saved`
// affects nothing but the label of the save button.
Element SettingsModal::right_column(const qh_core::settings::Settings& shown, bool saved, qh_gui::Window& window,
                                    Context<SettingsModal>& cx) {
  App& app = cx.app();
  // With a basis of 0 the width comes from the grow factor alone. The 0.9 here complements the 1.1
  // in left_column_width: together they make 2 shares, which is why that function multiplies by
  // 0.5.
  Element column = qh_gui::div().flex_col().grow(0.9f).shrink(1).basis(px(0)).min_w(px(0));
  // The rows appear in the order in which SettingsModal::open filled toggle_anims.
  for (const auto& [kind, anim] : toggle_anims) column.child(toggle_row(kind, anim, toggle_value(shown, kind), window, app));

  Element tiles = qh_gui::div().flex_col().gap(8).margin({px(0), px(0), px(10), px(0)});
  for (std::size_t i = 0; i < TILE_BUTTONS.size(); ++i) {
    const TileButton& tile = TILE_BUTTONS[i];
    // The tile's id serves twice, as element id and as animation key. The click handler captures
    // the index by value because it runs long after this loop has ended.
    tiles.child(widgets::hover_icon_button(tile.id, tile.id, widgets::TileLayout::Compact, widgets::TileTone::Violet,
                                           tile.label, tile.icon, window, app)
                    .on_click([i](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { on_tile_click(i, e.app()); }));
  }
  column.child(std::move(tiles));

  // The automatic top margin takes up the free height, which pushes the footer to the bottom when
  // the column is taller than its content.
  column.child(qh_gui::div()
                   .flex_row()
                   .gap(12)
                   .margin({qh_gui::kAuto, px(0), px(0), px(0)})
                   .padding({16, 0, 0, 0})
                   .child(footer_button("cancel-settings", DialogButtonTone::Neutral, "Отмена", window, app)
                              .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
                                close_settings(e.app());
                              }))
                   .child(footer_button("save-settings", DialogButtonTone::Accent,
                                        saved ? "Сохранено!" : "Сохранить", window, app)
                              .on_click([](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
                                on_save_click(e.app());
                              })));
  return column;
}

// Brings the text fields and switches in line with the settings about to be drawn. This covers
// changes that did not come from the control itself, such as a picked path or a new draft.
void SettingsModal::sync_shown(const qh_core::settings::Settings& shown, App& app) {
  sync_input_text(java_input, shown.javaPath, app);
  sync_input_text(dir_input, shown.gameDir, app);
  for (const auto& [kind, anim] : toggle_anims) {
    const bool value = toggle_value(shown, kind);
    // Comparing first matters because this runs every frame: only a switch whose target differs is
    // given a new one. With reduced motion the flag passed to set_on is true.
    if (anim.read().is_on() != value) {
      anim.update(app, [&](Anim& a, Context<Anim>&) { (void)a.set_on(value, app.now(), app.reduced_motion()); });
    }
  }
}

// The order counts: a draft is ensured, the settings are copied, the controls are synced to that
// copy, and then the columns are built. Building them before the sync would draw old text and
// switch positions for a frame.
Element SettingsModal::render(qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  const auto stores = stores::Stores::get(app);
  const SettingsStore& store = with_draft(stores.settings, app);
  // A full copy, so the two columns and the sync work from the same values whatever happens to the
  // store in between. The saved settings stand in when there is still no draft.
  const qh_core::settings::Settings shown = store.draft ? *store.draft : store.settings;
  const float width = card_width(store.ram_slider.total_mb, shown.ram);
  const bool saved = store.shows_saved(app.now());
  sync_shown(shown, app);
  Element left = render_body(shown.ram, shown.gpuPreference, width, window, cx);
  Element right = right_column(shown, saved, window, cx);

  // The 66 taken off for the header is the same horizontal allowance that left_column_width
  // subtracts, and the gap of 32 is that function's other deduction. These numbers have to change
  // together.
  Element card = widgets::modal_card("settings-card", width)
                     .flex_col()
                     .track_focus(focus_handle)
                     .child(widgets::dialog_header(window, "Настройки игры", 20, "Производительность и интерфейс",
                                                   width - 66, 28))
                     .child(qh_gui::div().flex_row().gap(32).child(std::move(left)).child(std::move(right)));
  // A click on the dark area runs the same function as the Cancel button.
  Element root = widgets::centered_layer(frame::backdrop("settings-overlay", frame::kBackdropAlpha,
                                                         [](qh_gui::EventContext& e) { close_settings(e.app()); }),
                                         std::move(card))
                     .padding({1, 0, 0, 0});
  // With the list closed the dialog is returned as it is. With it open both go into one cover, the
  // catching layer after the dialog so that it lies above it.
  if (!gpu_list_open) return root;
  return frame::cover().child(std::move(root)).child(gpu_list_catcher(cx));
}

}  // namespace qh_ui::modals::settings

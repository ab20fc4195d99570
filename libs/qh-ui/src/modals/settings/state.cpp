// The settings dialog's record: its construction with the dialog layer, what
// it observes, the reset when the dialog closes, the Escape handler that
// closes the graphics card list, and the handlers of the list and the slider.
#include <utility>

#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::settings {
namespace {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Entity;
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using state::settings::SettingsStore;
using widgets::Anim;

constexpr widgets::Easing kFocusEase{0.25f, 0.1f, 0.25f, 1};
// Shared by the switches (300 ms) and the slider's thumb (250 ms).
constexpr widgets::Easing kSwitchEase{0.4f, 0, 0.2f, 1};

Entity<Anim> new_anim(App& cx, float duration_ms, widgets::Easing easing) {
  return cx.new_entity<Anim>([&](auto&) { return Anim::make(easing, duration_ms, cx.now()); });
}

// Used for both path fields and the graphics card control, so their focus effects take the same
// 200 ms.
Entity<Anim> new_focus_anim(App& cx) { return new_anim(cx, 200, kFocusEase); }

// A path field's placeholder and selection; its caret is never seen (the field is read-only).
constexpr widgets::Color kPlaceholder = widgets::Color::hex(0x757575);
constexpr widgets::Color kSelection = widgets::Color::hex(0x3399ff, 0.45f);

// Read-only because the text comes from the settings through sync_input_text. Anything typed here
// would be overwritten on the next render.
void style_path_input(qh_gui::TextInput& input) {
  input.set_read_only(qh_gui::ReadOnly::Yes);
  input.set_colors({.text = widgets::to_rgba(palette::kText),
                    .placeholder = widgets::to_rgba(kPlaceholder),
                    .selection = widgets::to_rgba(kSelection),
                    .caret = widgets::to_rgba(palette::kBlack.at(0.001f))});
}

Entity<qh_gui::TextInput> new_path_input(App& cx, const char* placeholder) {
  auto input = cx.new_entity<qh_gui::TextInput>([&](auto&) {
    qh_gui::TextInput t;
    t.set_placeholder(placeholder);
    return t;
  });
  input.update(cx, [](qh_gui::TextInput& t, Context<qh_gui::TextInput>& icx) {
    style_path_input(t);
    icx.notify();
  });
  return input;
}

// The focus Anim follows its input's focus.
qh_gui::Subscription on_input_event(Context<SettingsModal>& cx, const Entity<qh_gui::TextInput>& input,
                                    Entity<Anim> anim) {
  // The returned subscription has to be kept for the events to go on arriving, and
  // SettingsModal::open stores it in the record.
  return cx.subscribe<qh_gui::TextInputNotice>(
      input, [anim](SettingsModal&, auto, const qh_gui::TextInputNotice& n, Context<SettingsModal>& mcx) {
        if (n.kind == qh_gui::TextInputNotice::Kind::FocusGained) Anim::update_on(anim, true, mcx.app());
        if (n.kind == qh_gui::TextInputNotice::Kind::FocusLost) Anim::update_on(anim, false, mcx.app());
      });
}

// Escape while the graphics card list is open closes only the list.
state::overlay::DismissHandler dismiss_gpu_list(qh_gui::WeakEntity<SettingsModal> weak) {
  // The handler holds a weak reference, so storing it in the overlay store does not keep the
  // dialog's record alive. True means the list was open and has used up the key press. A closed
  // list or a vanished record gives false.
  return std::make_shared<std::function<bool(qh_gui::Window&, App&)>>([weak](qh_gui::Window&, App& cx) {
    auto used = weak.update(cx, [](SettingsModal& m, Context<SettingsModal>& mcx) {
      if (!m.gpu_list_open) return false;
      m.gpu_list_open = false;
      m.gpu_hovered.reset();
      mcx.notify();
      return true;
    });
    return used.value_or(false);
  });
}

void register_dismiss_handler(App& cx, state::overlay::DismissHandler handler) {
  stores::Stores::get(cx).overlay.update(
      cx, [&](OverlayStore& o, Context<OverlayStore>&) { o.set_dismiss_handler(Overlay::Settings, std::move(handler)); });
}

// The last argument makes the change immediate; sync_shown passes the reduced motion setting in
// the same place. Nobody is notified here, so the caller has to ask for the redraw.
void set_off_at_once(const Entity<Anim>& anim, App& cx) {
  anim.update(cx, [&](Anim& a, Context<Anim>&) {
    if (a.is_on()) (void)a.set_on(false, cx.now(), true);
  });
}

}  // namespace

// Start, target and anchor are all 1, so a new thumb is at rest and does not animate on its first
// frame.
widgets::Anim new_ram_thumb(qh_gui::Instant now) {
  Anim a = Anim::make(kSwitchEase, 250, now);
  a.from = a.to = a.anchor = 1.0f;
  return a;
}

// Inputs and animations are created first because the subscriptions below refer to them.
// Everything then moves into the record. It outlives a single showing of the dialog, which is why
// on_overlay_changed has to reset it.
Entity<SettingsModal> SettingsModal::open(qh_gui::Window& window, App& app) {
  return app.new_entity<SettingsModal>([&](Context<SettingsModal>& cx) {
    const auto stores = stores::Stores::get(app);
    auto java_input = new_path_input(app, "Авто-определение");
    auto dir_input = new_path_input(app, "По умолчанию");
    auto java_focus_anim = new_focus_anim(app);
    auto dir_focus_anim = new_focus_anim(app);
    auto gpu_anim = new_focus_anim(app);
    const qh_gui::FocusHandle gpu_focus = window.focus_handle();
    std::vector<std::pair<ToggleKind, Entity<Anim>>> toggles;
    for (ToggleKind kind : kToggleKinds) toggles.emplace_back(kind, new_anim(app, 300, kSwitchEase));

    // One callback serves the settings store and all the animations: any change there redraws the
    // dialog.
    auto redraw = [](SettingsModal&, auto, Context<SettingsModal>& c) { c.notify(); };
    std::vector<qh_gui::Subscription> subs;
    subs.push_back(cx.observe(stores.settings, redraw));
    subs.push_back(cx.observe(java_focus_anim, redraw));
    subs.push_back(cx.observe(dir_focus_anim, redraw));
    subs.push_back(cx.observe(gpu_anim, redraw));
    subs.push_back(on_input_event(cx, java_input, java_focus_anim));
    subs.push_back(on_input_event(cx, dir_input, dir_focus_anim));
    for (const auto& [kind, anim] : toggles) subs.push_back(cx.observe(anim, redraw));
    // observe_in also hands over the window, which on_overlay_changed needs to take the focus
    // away.
    subs.push_back(cx.observe_in(window.handle(), stores.overlay,
                                 [](SettingsModal& m, auto, qh_gui::Window& w, Context<SettingsModal>& c) {
                                   m.on_overlay_changed(w, c);
                                 }));
    // The window keeps this callback, so it captures a weak reference. If the record is gone, the
    // update does nothing.
    window.on_activation_changed([weak = cx.weak_entity()](qh_gui::Window&, App& a, bool active) {
      (void)weak.update(a, [&](SettingsModal& m, Context<SettingsModal>& c) { m.on_window_activation(active, c); });
    });
    // Registered once with the record rather than at each opening. The handler tests gpu_list_open
    // itself, so it can stay in place while the list is closed.
    register_dismiss_handler(app, dismiss_gpu_list(cx.weak_entity()));

    return SettingsModal{
        .gpu_hovered = std::nullopt,
        .toggle_anims = std::move(toggles),
        .subscriptions = std::move(subs),
        .ram_thumb = new_ram_thumb(app.now()),
        .ram_track_bounds = std::make_shared<qh_gui::Bounds>(),
        .ram_dragging = false,
        .ram_pressed = false,
        .focus_handle = window.focus_handle(),
        .gpu_focus = gpu_focus,
        .java_input = std::move(java_input),
        .dir_input = std::move(dir_input),
        .java_focus_anim = std::move(java_focus_anim),
        .dir_focus_anim = std::move(dir_focus_anim),
        .gpu_anim = std::move(gpu_anim),
        .gpu_list_open = false,
        .was_open = false,
    };
  });
}

// Runs on every change of the overlay store, including those about other dialogs. was_open
// remembers that this one was showing, so the reset below happens once, on the step from open to
// closed.
void SettingsModal::on_overlay_changed(qh_gui::Window& window, Context<SettingsModal>& cx) {
  App& app = cx.app();
  if (stores::Stores::get(app).overlay.read().is_open(Overlay::Settings)) {
    was_open = true;
    return;
  }
  if (!was_open) return;
  gpu_list_open = false;
  gpu_hovered.reset();
  ram_thumb = new_ram_thumb(app.now());
  // A fresh object instead of a cleared one: whatever still holds the old pointer from the last
  // showing no longer shares it with this record.
  ram_track_bounds = std::make_shared<qh_gui::Bounds>();
  ram_dragging = ram_pressed = false;
  // The focus is dropped only if it is on one of the dialog's own elements. If something else has
  // taken it by now, it stays there.
  const qh_gui::FocusHandle targets[] = {java_input.read().focus_handle(), dir_input.read().focus_handle(), gpu_focus,
                                         focus_handle};
  for (const auto& target : targets) {
    if (window.is_focused(target)) {
      window.blur();
      break;
    }
  }
  // Switched off without a fade, so the next opening does not begin with the end of an old focus
  // effect.
  set_off_at_once(java_focus_anim, app);
  set_off_at_once(dir_focus_anim, app);
  set_off_at_once(gpu_anim, app);
  cx.notify();
  was_open = false;
}

// Once the window is inactive, the button release may never reach it, so a drag has to end here.
// Testing ram_dragging is enough, because ram_pressed is set only together with it and both are
// cleared together.
void SettingsModal::on_window_activation(bool active, Context<SettingsModal>& cx) {
  if (active || (!gpu_list_open && !ram_dragging)) return;
  gpu_list_open = false;
  ram_dragging = false;
  ram_pressed = false;
  cx.notify();
}

// Focus moves to the control on opening and closing alike.
void SettingsModal::toggle_gpu_list(qh_gui::Window& window, Context<SettingsModal>& cx) {
  window.focus(gpu_focus);
  const auto& draft = stores::Stores::get(cx.app()).settings.read().draft;
  // The highlight starts on the current choice, so an opened list does not show the row hovered
  // last time. Without a draft it is the row of the default preference.
  gpu_hovered = gpu_row(draft ? draft->gpuPreference : qh_core::settings::GpuPreference::Default);
  gpu_list_open = !gpu_list_open;
  cx.notify();
}

// Leaving a row is ignored, so the last one stays highlighted until the pointer enters another.
// Entering the same row again causes no redraw.
void SettingsModal::hover_gpu_option(std::size_t row, bool over, Context<SettingsModal>& cx) {
  if (!over || gpu_hovered == row) return;
  gpu_hovered = row;
  cx.notify();
}

// The list closes whichever row is chosen, even the current one. The sound is kept for a real
// change.
void SettingsModal::choose_gpu(qh_core::settings::GpuPreference value, Context<SettingsModal>& cx) {
  gpu_list_open = false;
  const bool changed = stores::Stores::get(cx.app()).settings.update(
      cx.app(), [&](SettingsStore& s, Context<SettingsStore>& scx) { return set_gpu_preference(s, value, scx); });
  if (changed) sound::play(cx.app(), sound::SoundKind::Click);
  cx.notify();
}

// Can be const because it changes the store and not the record. The slider's limits are read
// inside the update, from the same store that takes the value, and the sound plays only when the
// snapped amount changed.
void SettingsModal::set_ram(float x, App& cx) const {
  const qh_gui::Bounds bounds = *ram_track_bounds;
  const bool changed = stores::Stores::get(cx).settings.update(cx, [&](SettingsStore& s, Context<SettingsStore>& scx) {
    return drag_ram(s, ram_from_pointer(bounds, x, s.ram_slider), scx);
  });
  if (changed) sound::play(cx, sound::SoundKind::Slider);
}

// A press on the track jumps to that place at once and then goes on as a drag. ram_pressed stays
// unset, since the thumb itself was not pressed.
void SettingsModal::on_ram_track_down(float x, Context<SettingsModal>& cx) {
  ram_dragging = true;
  set_ram(x, cx.app());
  cx.notify();
}

// The amount stays as it is until the pointer moves, so a plain click on the thumb does not shift
// it to the pointer's exact place.
void SettingsModal::on_ram_thumb_down(Context<SettingsModal>& cx) {
  ram_dragging = true;
  ram_pressed = true;
  cx.notify();
}

// `pressed` is a bit mask of the buttons held during the move. If the left one is up while a drag
// is still marked, the release went unnoticed, for instance outside the window, and the drag ends
// here.
void SettingsModal::on_ram_drag_move(const qh_gui::MouseMoveEvent& e, Context<SettingsModal>& cx) {
  const bool left_held = (e.pressed & qh_gui::button_bit(qh_gui::MouseButton::Left)) != 0;
  if (left_held) {
    if (ram_dragging) set_ram(e.position.x, cx.app());
    return;
  }
  if (ram_dragging || ram_pressed) on_ram_drag_release(cx);
}

// Can be called more than once for the same release: the second call finds both flags cleared and
// asks for no redraw.
void SettingsModal::on_ram_drag_release(Context<SettingsModal>& cx) {
  if (!ram_dragging && !ram_pressed) return;
  ram_dragging = false;
  ram_pressed = false;
  cx.notify();
}

}  // namespace qh_ui::modals::settings

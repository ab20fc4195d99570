// What the play panel's buttons, hovers and subscriptions do, and the colour
// and shadow tweens its render moves.
#include <optional>
#include <string>
#include <utility>

#include "qh_ui/clock.hpp"
#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/parts.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/play.hpp"

namespace qh_ui::views::play {
namespace {

using widgets::Anim;
using widgets::Color;
using widgets::Shadow;

// Shared by both tweens: `aimed` is what the Anim's target stands for.
template <class T, class Current>
void retarget_tween(Anim& anim, T& from, T& to, const T& target, qh_gui::Instant now, bool snap, Current current) {
  // Only 0 and 1 are ever set as targets here, so above 0.5 means the tween is heading for `to`,
  // otherwise for `from`.
  const bool towards_to = anim.to > 0.5f;
  const T& aimed = towards_to ? to : from;
  if (target != aimed) {
    // Going back to the colour or shadows just left swaps only the direction and keeps the pair,
    // so half way from A to B a return to A runs back from the half-way point.
    if (towards_to && target == from) {
      anim.set_to(0, now, snap);
    } else if (!towards_to && target == to) {
      anim.set_to(1, now, snap);
    } else {
      // A third target starts from what is on screen. The value is taken before `from` and `to`
      // are overwritten, because `current` reads both.
      T shown = current();
      from = std::move(shown);
      to = target;
      // Progress jumps to 0 first, to match the new `from`; without it the run to 1 would begin
      // part way along the new pair and the picture would jump.
      anim.set_to(0, now, true);
      anim.set_to(1, now, snap);
    }
    return;
  }
  // The target is unchanged, but a snap still has to finish a run that is under way.
  if (snap && anim.is_running(now)) anim.set_to(anim.to, now, true);
}

}  // namespace

ColorTween ColorTween::make(widgets::Easing easing, float ms, Color start, qh_gui::Instant now) {
  return {Anim::make(easing, ms, now), start, start};
}

Color ColorTween::current(qh_gui::Instant now) const {
  const float v = anim.value_at(now);
  // At or past either end the stored colour itself is returned, so an easing that overshoots never
  // mixes beyond the pair.
  if (v <= 0) return from;
  if (v >= 1) return to;
  return widgets::mix_color(from, to, v);
}

void ColorTween::retarget(Color target, qh_gui::Instant now, bool snap) {
  retarget_tween(anim, from, to, target, now, snap, [&] { return current(now); });
}

ShadowTween ShadowTween::make(widgets::Easing easing, float ms, std::vector<Shadow> start, qh_gui::Instant now) {
  // `from` gets a copy and `to` takes the original, so both ends are equal and the tween shows
  // `start` whatever its progress.
  ShadowTween t{Anim::make(easing, ms, now), start, {}};
  t.to = std::move(start);
  return t;
}

std::vector<Shadow> ShadowTween::current(qh_gui::Instant now) const {
  const float v = anim.value_at(now);
  if (v <= 0) return from;
  if (v >= 1) return to;
  return fx::lerp_shadows(from, to, v);
}

void ShadowTween::retarget(const std::vector<Shadow>& target, qh_gui::Instant now, bool snap) {
  retarget_tween(anim, from, to, target, now, snap, [&] { return current(now); });
}

std::vector<Shadow> scale_shadow_alpha(std::vector<Shadow> shadows, float factor) {
  for (Shadow& s : shadows) s.color.alpha *= factor;
  return shadows;
}

// The button's click handler is attached in every state, so the store is asked here whether a
// launch may start; a refused click makes no sound.
void PlayPanel::play(qh_gui::App& cx) {
  auto launch = stores::Stores::get(cx).launch;
  const auto& store = launch.read();
  if (!store.accepts_play()) return;
  sound::play(cx, sound::SoundKind::Start);
  launch.update(cx, [](state::launch::LaunchStore& s, auto& lcx) { s.launch(lcx); });
}

void PlayPanel::open_addons(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  const auto s = stores::Stores::get(cx);
  s.overlay.update(cx, [](state::overlay::OverlayStore& o, auto& ocx) {
    o.open_overlay(state::overlay::Overlay::Addons, ocx);
  });
  s.addons.update(cx, [](state::addons::AddonsStore& a, auto& acx) { a.load(acx); });
}

void PlayPanel::open_settings(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  const auto s = stores::Stores::get(cx);
  // The draft is opened before the overlay is asked to show the settings.
  s.settings.update(cx, [](state::settings::SettingsStore& st, auto& scx) { st.open_draft(scx); });
  s.overlay.update(cx, [](state::overlay::OverlayStore& o, auto& ocx) {
    o.open_overlay(state::overlay::Overlay::Settings, ocx);
  });
}

void PlayPanel::open_mods_folder(qh_gui::App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  // The path is copied out of the store and moved into the detached task, which then needs nothing
  // from this call's stack.
  std::string game_dir = stores::Stores::get(cx).settings.read().settings.gameDir;
  cx.spawn([game_dir = std::move(game_dir)](qh_gui::App& app) mutable {
      return open_mods_folder_task(app, std::move(game_dir));
    }).detach();
}

// Takes the path by value so that the coroutine owns it across the wait. An empty path is passed
// on as no folder at all.
qh_gui::Task<void> open_mods_folder_task(qh_gui::App& cx, std::string game_dir) {
  auto core = stores::Stores::get(cx).core;
  std::optional<std::string> folder;
  if (!game_dir.empty()) folder = std::move(game_dir);
  auto answer = co_await stores::await_core(cx, core->open_mods_folder(std::move(folder)));
  // Ends quietly when no answer came or the folder opened; only an answer that carries an error
  // reaches the dialog.
  if (!answer || answer->has_value()) co_return;
  modals::settings::parts::show_open_folder_error(cx, std::move(answer->error()));
}

void PlayPanel::focus_nickname(qh_gui::Window& window, qh_gui::App& cx) {
  const qh_gui::FocusHandle focus = nickname_input.update(cx, [&](qh_gui::TextInput& input, auto&) {
    // The handle has to be ensured before it is read on the next line.
    input.ensure_focus_handle(window);
    return input.focus_handle();
  });
  if (window.is_focused(focus)) return;
  window.focus(focus);
}

void PlayPanel::set_skin_hover(bool on, qh_gui::Context<PlayPanel>& cx) {
  skin_hovered = on;
  cx.notify();
}

// The flag is only stored here; the redraw that `notify` asks for lets `render_play_button` turn
// it into lift, shadows and sheen.
void PlayPanel::set_play_hover(bool on, qh_gui::Context<PlayPanel>& cx) {
  play_hovered = on;
  cx.notify();
}

void PlayPanel::set_sign_in_hover(bool on, qh_gui::Context<PlayPanel>& cx) {
  sign_in_hovered = on;
  cx.notify();
}

void PlayPanel::set_sign_out_hover(bool on, qh_gui::Context<PlayPanel>& cx) {
  sign_out_hovered = on;
  cx.notify();
}

void PlayPanel::set_ticking(bool on, qh_gui::App& cx) {
  // Repeated calls with the same value stop here, so the shared clock hears only of changes.
  if (on == ticking) return;
  ticking = on;
  stores::Stores::get(cx).clock.update(
      cx, [on](clock::AnimClock& c, auto& ccx) { c.set_active(kClockKey, on, kClockRate, ccx); });
}

void PlayPanel::on_status_changed(qh_gui::Context<PlayPanel>& cx) {
  // Only switches the ticking off, when the status is no longer active; nothing here switches it
  // on.
  if (!stores::Stores::get(cx.app()).status.read().active) set_ticking(false, cx.app());
  cx.notify();
}

}  // namespace qh_ui::views::play

// The settings dialog's flows: the native file dialog for the core's picker
// requests, choosing Java, moving and resetting the game folder, opening the
// log folders, the uninstall entry, and painting the slider's thumb.
#include <algorithm>
#include <utility>

#include <qh_base/utf8.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/settings/parts.hpp"
#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::modals::settings {
namespace {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using state::overlay::Overlay;
using state::overlay::OverlayStore;
using state::settings::SettingsStore;

// Writes the new game folder into the saved settings and the draft.
void mirror_game_dir(const stores::Stores& stores, App& cx, const std::string& dir) {
  // The saved settings and an open draft change in one update, followed by one notification. The
  // dialog renders the draft when there is one, so changing just the saved copy would leave the
  // old folder in its field.
  stores.settings.update(cx, [&](SettingsStore& s, Context<SettingsStore>& scx) {
    if (s.draft) s.draft->gameDir = dir;
    s.settings.gameDir = dir;
    scx.notify();
  });
}

// error_text may return nothing, and then the generic sentence is shown. The flows below pass a
// default-built CommandError when the core gave no answer at all.
void show_change_failure(App& cx, const qh_core::CommandError& error) {
  parts::show_error_dialog(cx, "Ошибка: " + state::error_text(error).value_or("Не удалось изменить папку"));
}

// A coroutine holds a window handle, not the window itself, so the window can be gone by the time
// the coroutine resumes. The flows ask this again after a file dialog before they touch anything.
bool window_alive(App& cx, qh_gui::WindowHandle window) {
  return !cx.is_quitting() && cx.find_window(window) != nullptr;
}

}  // namespace

// Translates the core's request into the toolkit's dialog. An empty start folder counts the same
// as none, so the dialog then opens without one.
qh_gui::FileDialog file_dialog_of(const qh_core::FileDialogRequest& request, std::optional<std::uint64_t> owner) {
  qh_gui::FileDialog dialog{.title = request.title,
                            .filters = {},
                            .start_dir = std::nullopt,
                            .kind = request.pick_folder ? qh_gui::PickKind::Folder : qh_gui::PickKind::File,
                            .owner_x11 = owner};
  for (const auto& f : request.filters) dialog.filters.push_back({f.name, f.extensions});
  if (request.start_dir && !request.start_dir->empty()) dialog.start_dir = request.start_dir;
  return dialog;
}

// Yields the chosen path, or nothing when there is no picker, the window is gone, the dialog
// failed, no path was chosen or the path is not valid UTF-8. Callers treat all of these as "stop
// quietly". The request is taken by value because the coroutine may outlive the caller's own copy.
Task<std::optional<std::string>> show_file_dialog(App& cx, qh_core::FileDialogRequest request,
                                                  qh_gui::WindowHandle window) {
  const Pickers* pickers = cx.try_global<Pickers>();
  if (pickers == nullptr || !pickers->picker || !window_alive(cx, window)) co_return std::nullopt;
  // This copy of the shared pointer keeps the picker alive while the coroutine is suspended, even
  // if the global is replaced meanwhile.
  std::shared_ptr<qh_gui::FilePicker> picker = pickers->picker;
  // Attached to the window where the system allows it, so it stays above it.
  const std::optional<std::uint64_t> owner = cx.find_window(window)->platform_window().x11_window_id();
  qh_gui::PickResult result = co_await qh_gui::pick_path(cx, *picker, file_dialog_of(request, owner));
  // The result has two layers: the outer one says whether the dialog itself worked, the inner one
  // whether a path was chosen. A failure is logged, while an empty choice ends without a message.
  if (!result) {
    qh_log::warn("[UI] File dialog failed: {}", result.error().message);
    co_return std::nullopt;
  }
  if (!*result) co_return std::nullopt;
  std::string path = (*result)->string();
  // A name that is not UTF-8 would name another folder once converted.
  if (!qh_base::is_valid_utf8(path)) {
    qh_log::warn("[UI] Ignored a chosen path that is not valid UTF-8");
    co_return std::nullopt;
  }
  co_return path;
}

// The core describes the dialog, the user picks a file, and the path goes into the draft alone, so
// the saved settings keep the old one until Save.
Task<void> select_java(App& cx, stores::Stores stores, qh_gui::WindowHandle window) {
  auto request = co_await stores::await_core(cx, stores.core->pick_java_path());
  if (!request) co_return;
  std::optional<std::string> path = co_await show_file_dialog(cx, std::move(*request), window);
  // The dialog can stay open for a long time, so the window is checked again before the store is
  // touched.
  if (!path || !window_alive(cx, window)) co_return;
  stores.settings.update(cx, [&](SettingsStore& s, Context<SettingsStore>& scx) {
    // The draft may have been dropped while the dialog was open. The path is then discarded and no
    // redraw is asked for.
    if (!s.draft) return;
    s.draft->javaPath = *path;
    scx.notify();
  });
}

// The steps run strictly in turn: pick a folder, confirm, let the core make the change, then
// mirror the path into the store. Leaving at any earlier step keeps the store as it was. Unlike
// the Java path, this one does not wait for Save.
Task<void> change_game_dir(App& cx, stores::Stores stores, qh_gui::WindowHandle window) {
  auto request = co_await stores::await_core(cx, stores.core->pick_game_dir());
  if (!request) co_return;
  std::optional<std::string> path = co_await show_file_dialog(cx, std::move(*request), window);
  if (!path || !window_alive(cx, window)) co_return;
  auto answer = stores.overlay.update(
      cx, [](OverlayStore& o, Context<OverlayStore>& ocx) { return o.confirm(change_dir_texts(), ocx); });
  // The question can end without an answer, and value_or(false) counts that as a refusal.
  const std::optional<bool> yes = co_await answer;
  if (!yes.value_or(false)) co_return;
  auto changed = co_await stores::await_core(cx, stores.core->change_game_dir(*path, true));
  // An empty outer value means that no answer came from the core, so there is no error to quote.
  // The check below it handles an answer that carries an error. Both must pass before the store
  // takes the new path.
  if (!changed) {
    show_change_failure(cx, qh_core::CommandError{});
    co_return;
  }
  if (!*changed) {
    show_change_failure(cx, changed->error());
    co_return;
  }
  mirror_game_dir(stores, cx, *path);
}

// Needs no window handle, since no file dialog is shown: the confirmation goes through the overlay
// store and failures through a separate message box.
Task<void> reset_game_dir(App& cx, stores::Stores stores) {
  auto answer = stores.overlay.update(
      cx, [](OverlayStore& o, Context<OverlayStore>& ocx) { return o.confirm(reset_dir_texts(), ocx); });
  const std::optional<bool> yes = co_await answer;
  if (!yes.value_or(false)) co_return;
  auto reset = co_await stores::await_core(cx, stores.core->reset_game_dir());
  // A reset settings.json failed to record keeps the store as it was, so the
  // field never shows the default folder while the file names another.
  if (!reset) {
    show_change_failure(cx, qh_core::CommandError{});
    co_return;
  }
  if (!*reset) {
    show_change_failure(cx, reset->error());
    co_return;
  }
  mirror_game_dir(stores, cx, "");
}

// Called on each render of the dialog through sync_shown. The early return keeps an unchanged
// field from being set and notified again every frame.
void sync_input_text(const qh_gui::Entity<qh_gui::TextInput>& input, const std::string& text, App& cx) {
  if (input.read().text() == text) return;
  input.update(cx, [&](qh_gui::TextInput& t, Context<qh_gui::TextInput>& icx) {
    t.set_text(text);
    icx.notify();
  });
}

// The core is held by a shared pointer taken by value, so it stays alive until the answer arrives.
Task<void> open_logs_folder(App& cx, std::shared_ptr<qh_core::CoreApi> core, LogFolder folder) {
  // The future is named: GCC 12 destroys a conditional's temporary twice
  // when it is awaited in the same expression.
  auto future = folder == LogFolder::Game ? core->open_game_logs_folder() : core->open_logs_folder();
  auto opened = co_await stores::await_core(cx, std::move(future));
  // Success and a missing answer both end without a message. What remains is an error from the
  // core, whose value is handed on as the path of the folder that could not be opened.
  if (!opened || *opened) co_return;
  parts::show_open_folder_error(cx, opened->error());
}

// The click sounds at once and the work goes on in a detached task, so the caller is not held up
// while the folder opens.
void start_open_logs(LogFolder folder, App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  auto core = stores::Stores::get(cx).core;
  cx.spawn([core, folder](App& a) { return open_logs_folder(a, core, folder); }).detach();
}

void open_uninstall(App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).overlay.update(
      cx, [](OverlayStore& o, Context<OverlayStore>& ocx) { o.open_uninstall(false, ocx); });
}

// Paints from back to front: outer shadows, gradient fill, inset shadows, border. Lengths given in
// design pixels are multiplied by the scale s; with b 20 wide and s = 1, the outer radius is 10
// and the area inside the border is 16 wide with radius 8.
void paint_ram_thumb(qh_gui::Scene& scene, qh_gui::Bounds b, const std::vector<widgets::Shadow>& shadows, float s) {
  const float r = b.width / 2;
  const qh_gui::Corners outer = qh_gui::Corners::all(r);
  // Walked backwards so that the first shadow in the list is painted last and ends on top, the
  // order CSS gives to box shadows.
  for (auto it = shadows.rbegin(); it != shadows.rend(); ++it) {
    if (!it->inset) scene.push_box_shadow(b, outer, widgets::to_box_shadow(*it));
  }
  fx::paint_fills(scene, b, outer,
                  {widgets::Gradient{135, {{palette::kAccentLight, 0}, {palette::kAccent, 0.5f}, {palette::kAccentDark, 1}}}},
                  1);
  // The inset shadows start inside the border, which takes 2 * s on each side. The max keeps the
  // radius from going negative on a very small thumb: a width of 3 at s = 1 would otherwise give
  // -0.5.
  const qh_gui::Bounds inner{b.x + 2 * s, b.y + 2 * s, b.width - 4 * s, b.height - 4 * s};
  fx::paint_inset_shadows(scene, inner, std::max(0.0f, (b.width - 4 * s) / 2), shadows, 1);
  // The background is fully transparent, so this quad adds just the faint white border over
  // everything painted before it.
  scene.push_quad({.bounds = b,
                   .background = qh_gui::Rgba{0, 0, 0, 0},
                   .corner_radii = outer,
                   .border_widths = qh_gui::Edges::all(2 * s),
                   .border_color = qh_gui::Rgba{1, 1, 1, 0.1f}});
}

}  // namespace qh_ui::modals::settings

// Fixed-state presets.
#include "qh_ui/smoke.hpp"

#include <chrono>
#include <limits>

#include <qh_log/log.hpp>

#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace qh_ui::smoke {
namespace {

using namespace std::chrono_literals;
using state::overlay::Overlay;

// Puts the interface into a fixed state chosen by a preset name. apply_entry_state runs during
// start-up, before the splash opens: it stores the name in a SmokeState global and sets what has
// to be in place early, a frozen splash time or the close-on-hide flag. apply_preset later reads
// that global and drives the stores through apply_named, so without the earlier call it does
// nothing. A name that apply_named refuses ends in a logged warning.
constexpr std::string_view kSplashPrefix = "splash@";
constexpr std::string_view kNewsExpand = "news-expand-";
constexpr std::string_view kNewsViewer = "news-viewer-";

// The draft is opened before the overlay, so the settings never show without one. The uninstall
// and confirm presets go through here too, to have the settings open behind them.
void settings_first(qh_gui::App& cx) {
  const stores::Stores s = stores::Stores::get(cx);
  s.settings.update(cx, [](auto& store, auto& scx) { store.open_draft(scx); });
  s.overlay.update(cx, [](auto& store, auto& scx) { store.open_overlay(Overlay::Settings, scx); });
}

void open_overlay(qh_gui::App& cx, Overlay kind) {
  stores::Stores::get(cx).overlay.update(cx, [kind](auto& store, auto& scx) { store.open_overlay(kind, scx); });
}

// start_countdown has to come first: the lines after it replace the task it leaves in the store
// and set the reconnecting flag over whatever it chose.
void offline_preset(qh_gui::App& cx, bool reconnecting) {
  const stores::Stores s = stores::Stores::get(cx);
  const auto status = s.core->reconnect_status();
  s.offline.update(cx, [&](auto& store, auto& scx) {
    store.start_countdown(status.seconds_left, status.interval, scx);
    store.countdown_task = {};  // the count stays at its start value
    store.reconnecting = reconnecting;
    scx.notify();
  });
}

void expand(qh_gui::App& cx, std::uint64_t key) {
  stores::Stores::get(cx).news.update(cx, [key](auto& store, auto& scx) { (void)store.expand_post(key, scx); });
}

// "news-viewer-" p "-" i: the post's key expanded, then its picture i in the viewer.
bool news_viewer(qh_gui::App& cx, std::string_view rest) {
  // Splits at the first dash: "2-0" is post 2, picture 0. "2-" fails because an empty number is
  // refused, and "2-1-0" because "1-0" is not a number.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  const auto post = parse_number(rest.substr(0, dash));
  const auto picture = parse_number(rest.substr(dash + 1));
  if (!post || !picture) return false;
  expand(cx, *post);
  const stores::Stores s = stores::Stores::get(cx);
  const auto& list = s.news.read().posts.list;
  // Well-formed numbers that point past the loaded posts, or arrive before any list exists, still
  // return true: the name is a known preset, so no warning is due and just the viewer stays
  // closed.
  if (!list || *post >= list->size()) return true;
  const auto& images = (*list)[*post].images;
  if (*picture >= images.size()) return true;
  // A copy, so the viewer gets a string that does not depend on the news store's list staying as
  // it is.
  const std::string url = images[*picture].url;
  s.overlay.update(cx, [&](auto& store, auto& scx) { store.open_image_viewer(url, scx); });
  return true;
}

void confirm(qh_gui::App& cx, const char* title, const char* message, const char* confirm_label) {
  settings_first(cx);
  // The answer is not awaited: the dialog stays until it is closed.
  (void)stores::confirm(cx, {.title = title, .message = message, .confirm_label = confirm_label,
                             .cancel_label = "Отмена"});
}

bool apply_named(qh_gui::App& cx, const std::string& name) {
  const stores::Stores s = stores::Stores::get(cx);
  if (name == "reopen") {
    // For this name apply_entry_state has already set close_on_hide, so the hide and the show one
    // second later run with that flag on. The task is detached because apply_named returns at
    // once.
    cx.spawn([](qh_gui::App& app) -> qh_gui::Task<void> {
        co_await app.timer(1s);
        windows::hide_to_background(app);
        co_await app.timer(1s);
        windows::show_launcher(app);
      }).detach();
  } else if (name.starts_with(kSplashPrefix)) {
    // applied by the entry
  } else if (name == "main-v03") {
    s.auth.update(cx, [](auto& store, auto& scx) { store.replace_nickname("ab", scx); });
    s.auth.update(cx, [](auto& store, auto& scx) { store.set_nickname("ab", scx); });
  } else if (name == "main-v03-empty") {
    s.launch.update(cx, [](auto& store, auto& scx) { store.launch(scx); });
  } else if (name == "main-v04") {
    offline_preset(cx, false);
  } else if (name == "main-v04-tip") {
    offline_preset(cx, true);
  } else if (name == "main-ms-login") {
    s.auth.update(cx, [](auto& store, auto& scx) {
      // The field is written directly and not through a store method, so the notify has to be made
      // by hand for observers to hear of it.
      store.signing_in = true;
      scx.notify();
    });
  } else if (name == "main-v13-addons") {
    s.addons.update(cx, [](auto& store, auto& scx) {
      store.progress.emplace_back("zoomify", std::uint8_t{40});
      scx.notify();
    });
  } else if (name == "main-hide-progress") {
    cx.spawn([](qh_gui::App& app) -> qh_gui::Task<void> {
        co_await app.timer(3s);
        stores::Stores::get(app).overlay.update(app, [](auto& store, auto& scx) { store.close(Overlay::Progress, scx); });
      }).detach();
  } else if (name == "settings") {
    settings_first(cx);
  } else if (name == "uninstall" || name == "uninstall-busy") {
    settings_first(cx);
    stores::open_uninstall(cx, name == "uninstall-busy");
  } else if (name == "confirm-reset") {
    confirm(cx, "Сбросить папку игры?", "Папка будет сброшена к значению по умолчанию. Файлы в текущей папке останутся.",
            "Сбросить");
  } else if (name == "confirm-change") {
    confirm(cx, "Изменить папку игры?",
            "Старые файлы игры будут удалены. Моды и ресурспаки будут сохранены и перенесены в новую папку.",
            "Изменить");
  } else if (name == "addons" || name == "addons-loading") {
    // The loading variant prepares its in-progress state before the overlay opens; everything
    // after that is shared with the plain preset.
    if (name == "addons-loading") {
      s.addons.update(cx, [](auto& store, auto& scx) { store.preset_download_in_progress(scx); });
    }
    open_overlay(cx, Overlay::Addons);
    s.addons.update(cx, [](auto& store, auto& scx) { store.load(scx); });
  } else if (name == "support") {
    open_overlay(cx, Overlay::Support);
  } else if (name == "toast-discord" || name == "toast-telegram") {
    open_overlay(cx, Overlay::Support);
    state::overlay::show_contact_copied_toast(cx, name == "toast-telegram");
  } else if (name.starts_with(kNewsExpand)) {
    // "news-expand-3" expands key 3. A tail that is no number returns false and is reported as an
    // unknown state.
    const auto key = parse_number(std::string_view(name).substr(kNewsExpand.size()));
    if (!key) return false;
    expand(cx, *key);
  } else if (name.starts_with(kNewsViewer)) {
    return news_viewer(cx, std::string_view(name).substr(kNewsViewer.size()));
  } else if (name == "changelog") {
    s.changelog.update(cx, [](auto& store, auto& scx) { return store.load_current(scx); }).detach();
  } else if (name == "changelog-versions") {
    // Read before the task is spawned and captured by value. With the changelog already open just
    // the versions are loaded; otherwise load_current is awaited first, so the two loads run in
    // order.
    const bool was_open = s.overlay.read().is_open(Overlay::Changelog);
    cx.spawn([was_open](qh_gui::App& app) -> qh_gui::Task<void> {
        const stores::Stores st = stores::Stores::get(app);
        if (!was_open) co_await st.changelog.update(app, [](auto& store, auto& scx) { return store.load_current(scx); });
        st.changelog.update(app, [](auto& store, auto& scx) { store.load_versions(scx); });
      }).detach();
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Accepts decimal digits after at most one plus sign: "+7" gives 7, while "++7", "-7", "+" and an
// empty text give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before multiplying, because unsigned arithmetic would wrap silently. For the value
    // 1844674407370955161 a next digit of 5 still fits and gives the 64-bit maximum; a 6 is
    // refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void apply_entry_state(qh_gui::App& cx, std::string name) {
  // "splash@750" stores 750 ms as the frozen splash time. A bare "splash@" or an unreadable number
  // sets no time, so the splash animates as usual; the name is recorded below in either case.
  if (name.size() > kSplashPrefix.size() && name.starts_with(kSplashPrefix)) {
    if (const auto ms = parse_number(std::string_view(name).substr(kSplashPrefix.size()))) {
      cx.set_global(SplashTime{*ms});
    }
  } else if (name == "reopen") {
    windows::windows(cx).close_on_hide = true;
  }
  cx.set_global(SmokeState{std::move(name)});
}

void apply_preset(qh_gui::App& cx) {
  const SmokeState* state = cx.try_global<SmokeState>();
  if (state == nullptr) return;
  // Copied out of the global, so the name stays valid for the warning whatever the preset changes
  // in the application.
  const std::string name = state->name;
  if (!apply_named(cx, name)) qh_log::warn("[UI] smoke: unknown state {}", name);
}

}  // namespace qh_ui::smoke

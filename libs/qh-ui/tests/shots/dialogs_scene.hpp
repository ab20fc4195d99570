// Scenes of the main window with one dialog open, for the picture tests and
// for a person to look at ("dialog-confirm", "dialog-uninstall",
// "dialog-support", "dialog-progress", "dialog-progress-failed",
// "dialog-addons", "dialog-addons-failed", "dialog-changelog",
// "dialog-versions", "dialog-viewer"). The fake core answers what the dialog
// asks (in "dialog-addons-failed" the add-on list is down and nothing is
// installed); the dialog opens once the main window is there.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qh_gui/app.hpp>
#include <qh_gui/task.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/state/overlay.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"

namespace qh_ui_shots {

// Brings the main window into one dialog state in two steps that share nothing but the scene name.
// prepare_dialog_core sets the fake core's fixed answers before the application runs;
// open_dialog_when_ready, called after the interface has started, waits for the main window, and
// open_dialog then fills the stores and opens the dialog. A new scene needs its name in this array
// and a branch in open_dialog, plus answers in prepare_dialog_core if its dialog asks the core for
// data. A listed name without a branch raises no error: the main window just shows with no dialog.
inline constexpr std::array<std::string_view, 10> kDialogScenes{
    "dialog-confirm", "dialog-uninstall",     "dialog-support",   "dialog-progress", "dialog-progress-failed",
    "dialog-addons",  "dialog-addons-failed", "dialog-changelog", "dialog-versions", "dialog-viewer"};

// Compares whole names, so a bare "dialog-" or a misspelt ending is no match, and main then ends
// with "unknown scene" before it opens a window.
inline bool is_dialog_scene(std::string_view scene) {
  for (auto s : kDialogScenes) {
    if (s == scene) return true;
  }
  return false;
}

// A w × h 24-bit BMP: a diagonal blend from orange to violet.
inline std::shared_ptr<const std::string> scene_picture(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes of pixels and a row
  // of 16, while 800 gives exactly 2400.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header. The zero fill also serves as the
  // row padding and as the header fields not written below, among them the compression field,
  // where 0 means plain pixels.
  std::string b(54 + row * h, '\0');
  // Writes the low n bytes of v, lowest first, as BMP wants them whatever the machine's byte
  // order: put(10, 54, 4) stores 36 00 00 00 in hex.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, static_cast<std::uint32_t>(b.size()), 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  // A positive height means the rows are stored bottom-up, so y = 0 below is the lowest row of the
  // picture and the blend starts in its bottom left corner.
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(34, row * h, 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Runs from 0 at the first pixel to just under 1 at the last: for 800 × 450 that is 1248 /
      // 1250.
      const float t = static_cast<float>(x + y) / static_cast<float>(w + h);
      const std::size_t at = 54 + static_cast<std::size_t>(y) * row + x * 3;
      b[at + 0] = static_cast<char>(0x16 + t * (0xf6 - 0x16));  // blue
      b[at + 1] = static_cast<char>(0x73 + t * (0x5c - 0x73));  // green
      b[at + 2] = static_cast<char>(0xf9 + t * (0x8b - 0xf9));  // red
    }
  }
  return std::make_shared<const std::string>(std::move(b));
}

inline qh_addons::service::AddonListEntry scene_addon(std::string slug, std::string name, std::string author,
                                                      std::string description, std::vector<std::string> tags,
                                                      bool installed) {
  qh_addons::service::AddonListEntry e;
  e.addon.slug = std::move(slug);
  e.addon.name = std::move(name);
  e.addon.author = std::move(author);
  e.addon.description = std::move(description);
  e.addon.tags = std::move(tags);
  // Built from the stored slug, because the parameter has already been moved from.
  e.addon.modrinth_url = "https://modrinth.example.org/mod/" + e.addon.slug;
  e.installed = installed;
  return e;
}

// What the fake core answers in a dialog scene.
inline void prepare_dialog_core(std::string_view scene, qh_testkit::FakeCore& core) {
  if (scene == "dialog-addons") {
    // One entry is installed, one has a long description, one has no tags, and the last has
    // nothing but its slug, so the list also shows how missing texts look.
    core.list_addons_op.answer_always({.entries = {
        scene_addon("sodium", "Sodium", "jellysquid3", "Современный движок отрисовки: заметно больше кадров в секунду.",
                    {"Оптимизация", "Клиент"}, true),
        scene_addon("lambdynamiclights", "LambDynamicLights", "LambdAurora",
                    "Динамическое освещение: факел в руке освещает всё вокруг, как в настоящей пещере. Работает "
                    "со всеми источниками света и не требует настройки.",
                    {"Графика"}, false),
        scene_addon("zoomify", "Zoomify", "isXander", "Приближение по клавише, как у подзорной трубы.", {}, false),
        scene_addon("journeymap", "", "", "", {}, false),
    }});
  }
  if (scene == "dialog-addons-failed") {
    // The add-on list is down and nothing is installed.
    core.list_addons_op.answer_always({.entries = {}, .from_local_state = true});
  }
  if (scene == "dialog-versions") {
    // The first entry has the same version as the changelog open_dialog presents, and the last has
    // an empty date.
    core.list_changelogs_op.answer_always({
        {.version = "2.0.0", .title = "Новый лаунчер", .subtitle = "Полностью переписан", .date = "2026-12-01"},
        {.version = "1.9.2", .title = "Исправления", .subtitle = "Мелкие правки", .date = "2026-10-14"},
        {.version = "1.9.0", .title = "Дополнения", .subtitle = "Моды по желанию", .date = ""},
    });
  }
  if (scene == "dialog-viewer") {
    // The picture is made here, so the viewer's address in open_dialog needs no network. At 800 ×
    // 450 it takes 54 + 2400 * 450 = 1080054 bytes.
    core.fetch_bytes_op.answer_always(qh_core::RemoteImage{scene_picture(800, 450), qh_core::ImageKind::Bmp});
  }
}

inline void open_dialog(std::string_view scene, qh_gui::App& cx) {
  using qh_ui::state::overlay::Overlay;
  using qh_ui::state::overlay::OverlayStore;
  const auto s = qh_ui::stores::Stores::get(cx);
  auto open = [&](Overlay kind) { s.overlay.update(cx, [&](OverlayStore& o, auto& ocx) { o.open_overlay(kind, ocx); }); };
  if (scene == "dialog-confirm") {
    (void)qh_ui::stores::confirm(cx, {.title = "Сбросить папку игры?",
                                      .message = "Игра вернётся в стандартную папку. Файлы в выбранной папке останутся "
                                                 "на месте, их можно удалить вручную.",
                                      .confirm_label = "Сбросить",
                                      .cancel_label = "Отмена"});
  } else if (scene == "dialog-uninstall") {
    qh_ui::stores::open_uninstall(cx, false);
  } else if (scene == "dialog-support") {
    open(Overlay::Support);
  } else if (scene == "dialog-progress" || scene == "dialog-progress-failed") {
    const bool failed = scene == "dialog-progress-failed";
    // The status is filled before the dialog opens. The texts are set by hand and not worked out
    // from the number, so "42%" and the progress of 42 have to be changed together.
    s.launch.update(cx, [&](qh_ui::state::launch::LaunchStore& l, auto& lcx) {
      auto& v = l.status;
      v.title = failed ? "Ошибка загрузки" : "Загрузка файлов";
      v.subtitle = failed ? "Сервер отказал в запуске" : "Пожалуйста, подождите";
      v.stage = failed ? "Не удалось получить команду запуска" : "Библиотеки";
      v.percent_text = failed ? "" : "42%";
      v.speed_text = failed ? "" : "12.4 МБ/с";
      v.eta_text = failed ? "" : "осталось ~1 мин";
      v.log_line = failed ? "[12:00:01] Launch refused: 403 Forbidden" : "[12:00:01] Downloading asm-9.7.jar";
      v.log_stream = failed ? 1 : 0;
      v.progress = failed ? 100 : 42;
      v.failed = failed;
      v.busy = true;
      // The fields were written directly, so the store has to be told to notify its observers.
      lcx.notify();
    });
    open(Overlay::Progress);
  } else if (scene == "dialog-addons" || scene == "dialog-addons-failed") {
    // Both scenes open the same dialog; they differ only in the answer prepare_dialog_core gave
    // the core.
    open(Overlay::Addons);
  } else if (scene == "dialog-changelog" || scene == "dialog-versions") {
    s.changelog.update(cx, [&](qh_ui::state::changelog::ChangelogStore& c, auto& ccx) {
      c.present({.version = "2.0.0",
                 .title = "Что нового в 2.0",
                 .subtitle = "Новый лаунчер",
                 .date = "2026-12-01",
                 .content = "## Главное\n\nЛаунчер переписан с нуля: быстрее запускается и проверяет файлы.\n\n"
                            "- Дополнения ставятся из [окна дополнений](modal:addons)\n"
                            "- Папка модов открывается [одной ссылкой](modal:mods)\n"
                            "- Если что-то пошло не так, напишите в [поддержку](modal:support)\n\n"
                            "## Исправления\n\nСервер выбирается по задержке, а не по алфавиту."},
                ccx);
      // The list is loaded after the 2.0.0 entry is presented, on the same store and within the
      // same update.
      if (scene == "dialog-versions") c.load_versions(ccx);
    });
  } else if (scene == "dialog-viewer") {
    s.overlay.update(cx, [](OverlayStore& o, auto& ocx) { o.open_image_viewer("https://cdn.example.org/shot.bmp", ocx); });
  }
}

// Opens the scene's dialog once the main window exists.
inline void open_dialog_when_ready(std::string scene, qh_gui::App& cx) {
  // The task outlives this call, so it owns its copy of the name. It looks for the window every 10
  // ms without a limit, then opens the dialog once and ends.
  cx.spawn([scene = std::move(scene)](qh_gui::App& app) -> qh_gui::Task<void> {
      while (!qh_ui::windows::windows(app).main) co_await app.timer(std::chrono::milliseconds(10));
      open_dialog(scene, app);
    }).detach();
}

}  // namespace qh_ui_shots

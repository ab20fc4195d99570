// Real windows of the interface in fixed states, for the picture tests
// (tests/pictures_test.cpp) and for a person to look at:
//
//   qh-ui-window-shots splash@1000     the splash, its animations frozen 1 s in
//   qh-ui-window-shots splash-failed   the splash after a failed start-up
//   qh-ui-window-shots buttons         dialog and tile buttons (buttons_scene.hpp)
//   qh-ui-window-shots main            the main window after a start-up that passed
//   qh-ui-window-shots play-signed-in  the play panel's states (play_scenes.hpp)
//   qh-ui-window-shots play-progress
//   qh-ui-window-shots settings        the settings dialog over it (settings_scene.hpp)
//   qh-ui-window-shots settings-warning  the same with the memory warning
//   qh-ui-window-shots main-player|main-notices|main-offline|main-winter|main-status-error
//                                      the main window in other states (main_scenes.hpp)
//   qh-ui-window-shots dialog-…        the main window with one dialog open (dialogs_scene.hpp)
//   qh-ui-window-shots demo CONTROL    the real core against the demo service, the
//                                      bounds of asked elements written to CONTROL
//                                      (demo_mode.hpp)
//
// Except in demo, the core is a fake (testkit/fakecore): the start-up check never ends, or
// fails at once. Motion is reduced, so that hovers and fades land at once and
// a picture settles. Runs until it is closed or killed.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include <qh_gui/asset_images.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/gui.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/sdl_platform.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_testkit/fake_core.hpp>

#include "buttons_scene.hpp"
#include "demo_mode.hpp"
#include "play_scenes.hpp"
#include "settings_scene.hpp"
#include "main_scenes.hpp"
#include "dialogs_scene.hpp"
#include "qh_ui/assets.hpp"
#include "qh_ui/run.hpp"
#include "qh_ui/widgets/builders.hpp"

namespace {

using qh_gui::px;
using qh_ui::widgets::Anim;

constexpr qh_ui::widgets::Easing kEase{0.25f, 0.1f, 0.25f, 1.0f};

struct Buttons {
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<Buttons>& cx) {
    qh_gui::App& app = cx.app();
    auto root = qh_gui::div().size_full().bg({0.059f, 0.059f, 0.059f, 1}).font_family("Onest").text_color({1, 1, 1, 1});
    for (std::size_t i = 0; i < qh_ui_shots::kDialogButtons.size(); ++i) {
      const auto& b = qh_ui_shots::kDialogButtons[i];
      auto hover = Anim::keyed(std::string(b.id) + "-hover", 250, kEase, window, app);
      const float h = Anim::value(hover, window, app);
      auto button = qh_ui::widgets::dialog_button(b.id, static_cast<qh_ui::widgets::DialogButtonTone>(i), i == 0 ? "Отмена" : "Сбросить", h,
                                                  hover.read().is_on(), 1);
      root.child(qh_gui::div().absolute().left(px(b.x)).top(px(b.y)).w(px(b.width)).child(
          qh_ui::widgets::on_hover_anim(std::move(button), hover)));
    }
    const char* icons[] = {"icons/folder.svg", "icons/layers.svg", "icons/trash.svg", "icons/settings.svg",
                           "icons/play.svg"};
    const char* labels[] = {"Папка", "Моды", "Удалить", "Настройки", "Играть"};
    for (std::size_t i = 0; i < qh_ui_shots::kTileButtons.size(); ++i) {
      const auto& b = qh_ui_shots::kTileButtons[i];
      const auto layout = static_cast<qh_ui::widgets::TileLayout>(i < 3 ? 0 : i - 2);
      const auto tone = static_cast<qh_ui::widgets::TileTone>(i < 3 ? i : 0);
      auto hover = Anim::keyed(std::string(b.id) + "-hover", 250, kEase, window, app);
      const float h = Anim::value(hover, window, app);
      root.child(qh_gui::div().absolute().left(px(b.x)).top(px(b.y)).w(px(b.width)).child(
          qh_ui::widgets::icon_button(b.id, layout, tone, labels[i], icons[i], hover, h, hover.read().is_on())));
    }
    return root;
  }
};

void open_buttons(qh_gui::App& cx) {
  auto& services = cx.global_or_default<qh_gui::ElementServices>();
  services.images = std::make_shared<qh_gui::AssetImageProvider>(std::make_shared<qh_ui::assets::Assets>());
  qh_ui::assets::register_fonts(cx);
  cx.set_app_id("com.quendarholm.launcher", "Quendarholm Launcher");
  auto opened = cx.open_window(
      {.bounds = qh_gui::WindowBounds::centered({qh_ui_shots::kButtonsWidth, qh_ui_shots::kButtonsHeight}),
       .titlebar = std::nullopt,
       .app_id = "com.quendarholm.launcher"},
      [](qh_gui::Window&, qh_gui::App& app) {
        return qh_gui::AnyView(app.new_entity<Buttons>([](auto&) { return Buttons{}; }));
      });
  if (!opened) {
    std::fprintf(stderr, "cannot open the window: %s\n", opened.error().to_string().c_str());
    cx.quit();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "demo") return qh_ui_shots::demo::run(argv[2]);
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: %s splash@MS|splash-failed|buttons|main|play-signed-in|play-progress|settings|"
                 "settings-warning|main-player|main-notices|main-offline|main-winter|main-status-error|"
                 "dialog-...|demo CONTROL\n",
                 argv[0]);
    return 2;
  }
  const std::string scene = argv[1];
  const bool dialog = qh_ui_shots::is_dialog_scene(scene);
  const bool main_window =
      scene == "main" || qh_ui_shots::is_play_scene(scene) || qh_ui_shots::is_settings_scene(scene) || dialog;
  if (scene != "buttons" && !main_window && scene != "splash-failed" && !scene.starts_with("splash@") &&
      !qh_ui_shots::is_main_scene(scene)) {
    std::fprintf(stderr, "unknown scene: %s\n", scene.c_str());
    return 2;
  }
  auto text = std::make_shared<qh_gui::TextSystem>();
  auto platform = qh_gui::make_sdl_platform({.glyphs = text});
  if (!platform) {
    std::fprintf(stderr, "no display: %s\n", platform.error().c_str());
    return 1;
  }
  auto clock = std::make_unique<qh_ui_shots::ShotClock>(std::move(*platform));
  qh_ui_shots::ShotClock& shot_clock = *clock;
  auto core = std::make_shared<qh_testkit::FakeCore>();
  if (qh_ui_shots::is_main_scene(scene)) {
    // The account check answers at once (no account), so that the sign-in
    // button is there from the first frame rather than after its time-out.
    qh_ui_shots::prepare_main_core(scene, *core);
    qh_ui_shots::prepare(scene, *core);
  }
  if (scene == "splash-failed") {
    core->check_and_update_launcher_op.answer_always(std::unexpected(std::string("demo start-up failure")));
  }
  if (main_window) {
    core->check_and_update_launcher_op.answer_always(qh_core::startup::StartupOutcome{});
    qh_ui_shots::prepare_main_core(scene, *core);
  }
  if (qh_ui_shots::is_settings_scene(scene)) qh_ui_shots::prepare_settings_core(*core, scene);
  if (dialog) qh_ui_shots::prepare_dialog_core(scene, *core);
  core->request_shutdown_op.answer_always({});
  qh_gui::App app(std::move(clock));
  app.run([&](qh_gui::App& cx) {
    qh_gui::install_text_system(cx, text);
    cx.set_reduced_motion(true);
    if (scene == "buttons") {
      open_buttons(cx);
      return;
    }
    if (qh_ui_shots::is_main_scene(scene)) {
      const bool reduced = qh_ui_shots::reduced_motion(scene);
      cx.set_reduced_motion(reduced);
      qh_ui::start(cx, core, std::nullopt, qh_ui_shots::preset(scene),
                   {.reduced_motion = reduced,
                    .audio = std::make_shared<qh_gui::FakeAudio>(),
                    .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
      qh_ui_shots::run(scene, cx, shot_clock, core);
      return;
    }
    const bool frozen = scene.starts_with("splash@");
    qh_ui::start(cx, core, std::nullopt, frozen ? std::optional<std::string>(scene) : std::nullopt,
                 {.reduced_motion = true,
                  .audio = std::make_shared<qh_gui::FakeAudio>(),
                  .boxes = std::make_shared<qh_gui::FakeMessageBoxes>()});
    if (main_window) qh_ui_shots::prepare_main_stores(scene, cx);
    if (qh_ui_shots::is_settings_scene(scene)) qh_ui_shots::open_settings_when_shown(cx);
    if (dialog) qh_ui_shots::open_dialog_when_ready(scene, cx);
  });
  return 0;
}

// The interface entry and its start-up sequence.
#include <qh_ui/run.hpp>

#include <memory>

#include <qh_gui/asset_images.hpp>
#include <qh_gui/diagnostics.hpp>
#include <qh_gui/headless.hpp>
#include <qh_gui/sdl_platform.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/window.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/pump.hpp"
#if defined(QH_DEMO_CONFIG_ALLOWED)
#include "qh_ui/smoke.hpp"
#endif
#include "qh_ui/sound.hpp"
#include "qh_ui/modals/settings/settings.hpp"
#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/windows.hpp"
#include "rt_bridge.hpp"
#if defined(QH_DEMO_CONFIG_ALLOWED)
#include "placeholder.hpp"
#endif

namespace qh_ui {
namespace {

constexpr const char* kFontPaths[] = {"fonts/Onest-Regular.ttf", "fonts/Onest-Medium.ttf", "fonts/Onest-SemiBold.ttf",
                                      "fonts/Onest-Bold.ttf"};

// The deferred sounds load right after the splash's first frame; with no
// splash, at once. The main window's first frame loads them too if still pending.
void load_sounds_after_splash_frame(qh_gui::App& cx) {
  const auto splash = windows::windows(cx).splash;
  const bool hooked = splash && cx.update_window(*splash, [](qh_gui::Window& w, qh_gui::App&) {
                                    w.on_next_frame([](qh_gui::Window&, qh_gui::App& app) {
                                      sound::Sounds::load_pending(app);
                                    });
                                  }).has_value();
  if (!hooked) sound::Sounds::load_pending(cx);
}

// A global whose end ends the native dialogs still open (its deleter runs
// when the application drops its globals).
struct NativeDialogsEnd {
  std::shared_ptr<void> end;
};

}  // namespace

namespace assets {

namespace {

void register_fonts(qh_gui::App& cx, const qh_gui::AssetSource& source, qh_gui::TextSystem::Bytes hold) {
  auto* services = cx.try_global<qh_gui::ElementServices>();
  std::shared_ptr<qh_gui::TextSystem> text;
  if (services != nullptr) text = std::dynamic_pointer_cast<qh_gui::TextSystem>(services->text);
  if (!text) {
    text = std::make_shared<qh_gui::TextSystem>();
    qh_gui::install_text_system(cx, text);
  }
  std::vector<std::span<const std::uint8_t>> faces;
  for (const char* path : kFontPaths) {
    if (auto bytes = source.load(path)) faces.push_back(*bytes);
  }
  if (faces.size() < std::size(kFontPaths)) {
    qh_log::error("[UI] Onest fonts missing from assets ({} of {})", faces.size(), std::size(kFontPaths));
  }
  // Each face that loads is kept; the refusals are reported together.
  std::string refused;
  for (const auto& face : faces) {
    if (auto added = text->add_font(face, hold); !added) refused += (refused.empty() ? "" : "; ") + added.error();
  }
  if (!refused.empty()) qh_log::error("[UI] Failed to register Onest fonts: {}", refused);
}

}  // namespace

// The embedded faces are part of the program: the text system reads them where
// they are instead of keeping a copy on the heap.
void register_fonts(qh_gui::App& cx) { register_fonts(cx, Assets{}, qh_gui::TextSystem::Bytes::Static); }

void register_fonts(qh_gui::App& cx, const qh_gui::AssetSource& source) {
  register_fonts(cx, source, qh_gui::TextSystem::Bytes::Copied);
}

}  // namespace assets

void start(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
           std::optional<std::string> smoke_state, StartOptions options) {
  if (options.reduced_motion) cx.set_reduced_motion(*options.reduced_motion);
  // The framework's own pieces: pictures from the embedded assets, the clipboard.
  auto& services = cx.global_or_default<qh_gui::ElementServices>();
  if (!services.images) services.images = std::make_shared<qh_gui::AssetImageProvider>(std::make_shared<assets::Assets>());
  if (options.clipboard) services.clipboard = std::move(options.clipboard);
  if (!services.clipboard) services.clipboard = std::make_shared<qh_gui::SdlClipboard>();
  assets::register_fonts(cx);
  cx.set_app_id(windows::kAppId, windows::kAppName);
  windows::register_window_actions(cx);
  // The sounds (an output device and three decoded files) serve clicks in
  // the main window: they load once the splash's first frame is on screen.
  sound::Sounds::defer(cx, [audio = options.audio] { return audio ? audio : sound::open_default_output(); });
  cx.set_global(state::Boxes{options.boxes ? options.boxes : std::make_shared<qh_gui::ZenityMessageBoxes>()});
  // No box or picker of the launcher's stays on the screen once its windows
  // have gone: they end with the application's globals, however its loop ended.
  cx.set_global(NativeDialogsEnd{std::shared_ptr<void>(nullptr, [](void*) { qh_gui::end_native_dialogs(); })});
  cx.set_global(modals::settings::Pickers{options.picker ? options.picker : std::make_shared<qh_gui::ZenityPicker>()});
  stores::Stores::init(std::move(core), cx);
#if defined(QH_DEMO_CONFIG_ALLOWED)
  if (smoke_state) smoke::apply_entry_state(cx, std::move(*smoke_state));
#else
  (void)smoke_state;  // a player's build has no presets
#endif

  auto& bridges = cx.global_or_default<detail::Bridges>();
  {
    auto [tx, rx] = cx.channel<qh_core::CoreEvent>();
    bridges.bridge->forward(stores::Stores::get(cx).core->subscribe_events(), std::move(tx));
    cx.spawn([rx = std::move(rx)](qh_gui::App& app) mutable { return pump_core_events(std::move(rx), app); })
        .detach();
  }
  if (show) {
    auto [tx, rx] = cx.channel<ShowSignal>();
    bridges.bridge->forward(std::move(*show), std::move(tx));
    cx.spawn([rx = std::move(rx)](qh_gui::App& app) mutable { return listen_for_show_requests(std::move(rx), app); })
        .detach();
  }
  windows::open_splash_window(cx);
  load_sounds_after_splash_frame(cx);
  auto handle = stores::Stores::get(cx).core;
  cx.spawn([handle](qh_gui::App& app) { return windows::run_startup(app, handle); }).detach();
  cx.activate();
}

void run(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
         std::optional<std::string> smoke_state) {
#if defined(QH_DEMO_CONFIG_ALLOWED)
  // The process tests' windowless stand-in; a player's build has none.
  if (const auto stay = detail::placeholder_mode()) {
    detail::run_placeholder(std::move(core), std::move(show), *stay);
    return;
  }
#endif
  // The framework's own messages go into the launcher's log while the interface runs.
  qh_gui::set_diagnostic_sink([](qh_gui::DiagnosticLevel level, std::string_view line) {
    if (level == qh_gui::DiagnosticLevel::Error) {
      qh_log::error("[UI] {}", line);
    } else {
      qh_log::warn("[UI] {}", line);
    }
  });
  auto text = std::make_shared<qh_gui::TextSystem>();
  auto platform = qh_gui::make_sdl_platform({.glyphs = text});
  if (!platform) {
    qh_log::error("[UI] Failed to start the interface: {}", platform.error());
    (void)core->request_shutdown(qh_core::ShutdownReason::AppQuit);
    qh_gui::set_diagnostic_sink({});
    return;
  }
  {
    qh_gui::App app(std::move(*platform));
    app.run([&](qh_gui::App& cx) {
      qh_gui::install_text_system(cx, text);
      start(cx, std::move(core), std::move(show), std::move(smoke_state));
    });
  }
  qh_gui::set_diagnostic_sink({});
}

}  // namespace qh_ui

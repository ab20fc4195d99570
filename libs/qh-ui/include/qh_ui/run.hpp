// The one entry into the interface, run on the main thread by the process
// entry; it returns once the interface has quit.
//
//   auto [show_tx, show_rx] = qh_rt::make_channel<qh_ui::ShowSignal>();
//   qh_ui::run(core, std::move(show_rx), std::nullopt);
//
// run makes the application on the desktop (SDL windows, GL drawing, the
// embedded assets) and calls start once the platform is ready; start is the
// start-up sequence on a given application, so that tests run it on a
// headless TestApp: fonts, identity, window actions, sounds, stores, the
// core's events, the show listener, the splash window and the start-up task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <qh_core/core_api.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/services.hpp>
#include <qh_rt/channel.hpp>

namespace qh_ui {

// One "show" request of a second launcher instance.
struct ShowSignal {};

using ShowReceiver = qh_rt::Receiver<ShowSignal>;

struct StartOptions {
  // Overrides the desktop's animation setting.
  std::optional<bool> reduced_motion{};
  // The sound output; none opens the default device.
  std::shared_ptr<qh_gui::AudioPlayer> audio{};
  // The message boxes; none takes zenity (SDL's box where zenity is missing).
  std::shared_ptr<qh_gui::MessageBoxes> boxes{};
  // The file and folder pickers; none takes zenity.
  std::shared_ptr<qh_gui::FilePicker> picker{};
  // The clipboard (copied paths and contacts, text fields); none keeps the
  // application's own, or takes the desktop's (SDL) when it has none.
  std::shared_ptr<qh_gui::Clipboard> clipboard{};
};

// core: the command surface; show: the receiving end of the show channel;
// smoke_state: a fixed-state preset name (the program's entry passes none).
void run(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
         std::optional<std::string> smoke_state);

// The start-up sequence on `cx` (main thread, once).
void start(qh_gui::App& cx, std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
           std::optional<std::string> smoke_state, StartOptions options = {});

namespace assets {
// Registers the embedded Onest faces with the application's text system.
// Missing or refused faces are logged; start-up goes on with what there is.
void register_fonts(qh_gui::App& cx);
// The same, with the faces looked up in `source` (tests give one that lacks some).
void register_fonts(qh_gui::App& cx, const qh_gui::AssetSource& source);
}  // namespace assets

}  // namespace qh_ui

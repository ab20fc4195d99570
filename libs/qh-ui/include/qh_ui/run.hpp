// The one entry into the interface, run on the main thread by the process
// entry; it returns once the interface has quit.
//
//   auto [show_tx, show_rx] = qh_rt::make_channel<qh_ui::ShowSignal>();
//   qh_ui::run(core, std::move(show_rx), std::nullopt);
//
// Until the windows exist this is a stand-in without a window: it logs each
// "show" signal, and quits on SIGINT or SIGTERM, or at once when standard
// input is not a terminal. QH_UI_PLACEHOLDER=wait makes it wait for a signal
// in any case, QH_UI_PLACEHOLDER=exit makes it quit at once. Quitting asks
// the core to shut down (AppQuit) and waits at most 3 s for that.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qh_core/core_api.hpp>
#include <qh_rt/channel.hpp>

namespace qh_ui {

// One "show" request of a second launcher instance.
struct ShowSignal {};

using ShowReceiver = qh_rt::Receiver<ShowSignal>;

// core: the command surface; show: the receiving end of the show channel;
// smoke_state: a fixed-state preset name (the program's entry passes none).
void run(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show,
         std::optional<std::string> smoke_state);

}  // namespace qh_ui

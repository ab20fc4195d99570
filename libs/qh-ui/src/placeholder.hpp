// The windowless stand-in of the interface for the launcher's process tests:
// QH_UI_PLACEHOLDER=wait logs each "show" signal and quits on SIGINT or
// SIGTERM, QH_UI_PLACEHOLDER=exit quits at once; quitting asks the core to
// shut down (AppQuit) and waits at most 3 s for that.
#pragma once

#include <memory>
#include <optional>

#include <qh_core/core_api.hpp>
#include <qh_ui/run.hpp>

namespace qh_ui::detail {

enum class Stay { UntilSignal, QuitAtOnce };

// The stand-in's mode from QH_UI_PLACEHOLDER; none runs the real interface.
[[nodiscard]] std::optional<Stay> placeholder_mode();

void run_placeholder(std::shared_ptr<qh_core::CoreApi> core, std::optional<ShowReceiver> show, Stay stay);

}  // namespace qh_ui::detail

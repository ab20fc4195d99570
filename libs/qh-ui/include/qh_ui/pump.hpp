// The core's roads into the interface: the event pump that applies each
// core event to the stores or the windows, the listener of a second
// instance's "show" requests, and the message boxes of the core's dialog
// requests, each answered with resolve_dialog once closed.
//
//   auto [tx, rx] = cx.channel<qh_core::CoreEvent>();    // fed from the core's stream
//   cx.spawn([rx = std::move(rx)](qh_gui::App& cx) mutable { return qh_ui::pump_core_events(std::move(rx), cx); }).detach();
#pragma once

#include <memory>

#include <qh_core/core_api.hpp>
#include <qh_core/events.hpp>
#include <qh_gui/app.hpp>
#include <qh_gui/channel.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui {

struct ShowSignal;

// Ends when the channel ends.
[[nodiscard]] qh_gui::Task<void> pump_core_events(qh_gui::Receiver<qh_core::CoreEvent> events, qh_gui::App& cx);
// Applies one event (main thread).
void apply_core_event(qh_gui::App& cx, qh_core::CoreEvent event);
[[nodiscard]] qh_gui::Task<void> listen_for_show_requests(qh_gui::Receiver<ShowSignal> show, qh_gui::App& cx);
[[nodiscard]] qh_gui::Task<void> answer_dialog_request(qh_gui::App& cx, qh_core::DialogRequest request,
                                                       std::shared_ptr<qh_core::CoreApi> core);
// The box's text: the message, then "\n\nПодробности:\n" and the details when there are some.
[[nodiscard]] std::string dialog_text(const qh_core::DialogRequest& request);

}  // namespace qh_ui

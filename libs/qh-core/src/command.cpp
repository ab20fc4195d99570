#include <qh_core/command.hpp>

#include <qh_core/core_state.hpp>
#include <qh_core/dialogs.hpp>
#include <qh_core/events.hpp>
#include <qh_log/log.hpp>

namespace qh_core::detail {

void report_task_failure(CoreState& state, const std::string& why) {
  qh_log::error("[App] Async task failed: {}", why);
  const std::uint64_t id = next_dialog_id(state);
  emit_event(state, DialogRequest{.title = "Асинхронная ошибка", .message = why, .details = std::nullopt, .id = id,
                                  .wait = false});
}

}  // namespace qh_core::detail

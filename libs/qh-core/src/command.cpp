#include <qh_core/command.hpp>

#include <string>

#include <qh_log/log.hpp>

namespace qh_core::detail {

void report_task_failure(std::string_view why) {
  qh_log::error("[App] Async task failed: " + std::string(why));
}

}  // namespace qh_core::detail

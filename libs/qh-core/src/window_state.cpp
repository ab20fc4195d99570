#include <qh_core/window_state.hpp>

#include <qh_core/core_state.hpp>
#include <qh_core/launch_sink.hpp>
#include <qh_core/migration.hpp>

namespace qh_core {

bool report_window_state(CoreState& state, const asio::any_io_executor& runtime, WindowState value,
                         std::atomic<bool>& migration_started) {
  launch::set_window_state(state, value);
  return migration::start_once_on_window_state(runtime, state.paths, value, migration_started);
}

bool report_window_state(CoreState& state, const asio::any_io_executor& runtime, WindowState value) {
  launch::set_window_state(state, value);
  return migration::start_once_on_window_state(runtime, state.paths, value);
}

}  // namespace qh_core

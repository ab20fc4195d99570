// The main window's first content: news, server status, the last crash
// notice and the pending what's-new changelog, loaded one after the other
// (each store's task has finished before the next call to the core), then
// the status's periodic refresh and, with a fixed-state preset, the preset.
//
//   cx.spawn([](qh_gui::App& cx) { return qh_ui::stores::load_initial_data(cx); }).detach();
#pragma once

#include <qh_gui/app.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::stores {

[[nodiscard]] qh_gui::Task<void> load_initial_data(qh_gui::App& cx);

}  // namespace qh_ui::stores

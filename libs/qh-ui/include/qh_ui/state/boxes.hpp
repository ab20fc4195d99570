// The native message boxes the stores show, as an application global: the
// interface entry installs the desktop's, tests a fake.
//
//   cx.set_global(qh_ui::state::Boxes{std::make_shared<qh_gui::FakeMessageBoxes>()});
//   co_await qh_ui::state::show_box(cx, {.title = "Quendarholm Launcher", .text = t});
#pragma once

#include <memory>

#include <qh_gui/app.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state {

struct Boxes {
  std::shared_ptr<qh_gui::MessageBoxes> boxes;
};

// Shows the box and finishes when it is closed; without a Boxes global the
// box counts as closed at once.
[[nodiscard]] qh_gui::Task<void> show_box(qh_gui::App& cx, qh_gui::MessageBoxRequest request);

}  // namespace qh_ui::state

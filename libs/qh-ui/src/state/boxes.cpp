// Message boxes through the Boxes global.
#include "qh_ui/state/boxes.hpp"

namespace qh_ui::state {

qh_gui::Task<void> show_box(qh_gui::App& cx, qh_gui::MessageBoxRequest request) {
  auto* service = cx.try_global<Boxes>();
  if (service == nullptr || !service->boxes) co_return;
  auto boxes = service->boxes;  // kept alive while the box is open
  co_await qh_gui::show_message_box(cx, *boxes, std::move(request));
}

}  // namespace qh_ui::state

// The main window's root view.
#include "qh_ui/views/main_root.hpp"

#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"

namespace qh_ui::views::main_root {

// Creates the main window's root view and draws its dark background with a tint picture stretched
// over it. Opening it also tells the background store that the main view is ready, which happens
// after the entity exists, so the store never hears of a view still being made.
qh_gui::Entity<MainRoot> MainRoot::open(qh_gui::Window&, qh_gui::App& cx) {
  auto root = cx.new_entity<MainRoot>([](auto&) { return MainRoot{}; });
  stores::Stores::get(cx).background.update(cx, [](auto& bg, auto& bcx) { bg.set_main_view_ready(bcx); });
  return root;
}

qh_gui::Element MainRoot::render(qh_gui::Window&, qh_gui::Context<MainRoot>&) {
  return qh_gui::div()
      .id("main-root")
      .size_full()
      .overflow_hidden()
      .bg(widgets::to_rgba(widgets::Color::hex(0x0a0a0a)))
      .font_family("Onest")
      .text_color({1, 1, 1, 1})
      .child(widgets::asset_image("fx/tint-main.png").absolute().top(qh_gui::px(0)).left(qh_gui::px(0)).size_full());
}

}  // namespace qh_ui::views::main_root

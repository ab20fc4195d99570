// A headless application for view tests that build their own element: the registry over the fake core,
// the embedded Onest faces as the text system, the virtual clock, and one
// window showing whatever the test builds, at a chosen scale.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <qh_gui/element.hpp>
#include <qh_gui/headless.hpp>
#include <qh_gui/layout.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/view.hpp>
#include <qh_log/capture.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::testing {

// Root view that hands rendering to the stored function. That function runs again on each redraw,
// so whatever it captures by reference must outlive the window.
struct SceneHost {
  std::function<qh_gui::Element(qh_gui::Window&, qh_gui::Context<SceneHost>&)> build;
  qh_gui::Element render(qh_gui::Window& w, qh_gui::Context<SceneHost>& cx) { return build(w, cx); }
};

class ViewEnv {
 public:
  // Stores and the message box global are in place before a window can be opened, because open()
  // runs the test's view code, which may look them up.
  explicit ViewEnv(float scale = 1) : t(qh_gui::HeadlessOptions{.scale = scale}) {
    qh_ui::stores::Stores::init(core, *t);
    t->set_global(qh_ui::state::Boxes{std::make_shared<qh_gui::FakeMessageBoxes>()});
    auto text = std::make_shared<qh_gui::TextSystem>();
    for (const char* f : {"fonts/Onest-Regular.ttf", "fonts/Onest-Medium.ttf", "fonts/Onest-SemiBold.ttf",
                          "fonts/Onest-Bold.ttf"}) {
      // The lookup result is dereferenced before the expectation is checked, so each path must
      // name an embedded asset. A font that fails to parse is reported, and the loop goes on.
      EXPECT_TRUE(text->add_font(qh_ui::assets::Assets::get(f)->contents).has_value());
    }
    qh_gui::install_text_system(*t, text);
  }

  // Opens the window (width × height logical px) showing `build`'s element.
  void open(float width, float height,
            std::function<qh_gui::Element(qh_gui::Window&, qh_gui::Context<SceneHost>&)> build) {
    window = *t->open_window({.bounds = qh_gui::WindowBounds::centered({width, height})},
                             [&](qh_gui::Window&, qh_gui::App& cx) {
                               // The entity handle is kept in host so that refresh() can reach it
                               // later; refresh() therefore needs an earlier open().
                               host = cx.new_entity<SceneHost>([&](auto&) { return SceneHost{build}; });
                               return qh_gui::AnyView(*host);
                             });
    run();
  }

  qh_ui::stores::Stores stores() { return qh_ui::stores::Stores::get(*t); }
  qh_gui::Window& win() { return *t->find_window(window); }
  const qh_gui::Scene& scene() { return win().last_scene(); }
  std::optional<qh_gui::Bounds> bounds(const std::string& id) { return win().element_bounds(id); }
  // Null until a first layout exists, and also when no element carries the id.
  const qh_gui::LayoutBox* box(const std::string& id) {
    const auto* l = win().last_layout();
    return l ? l->find(id) : nullptr;
  }
  // Redraws the host.
  void refresh() {
    (void)host->update(*t, [](SceneHost&, qh_gui::Context<SceneHost>& c) { c.notify(); });
    // The notification asks for a redraw; running the app is what carries it out.
    run();
  }
  void run() { t.run_until_parked(); }
  void advance(qh_gui::Duration d) { t.advance_clock(d); }
  void move(qh_gui::Point p, qh_gui::MouseButtons pressed = 0) { t.simulate_mouse_move(window, p, pressed); }
  void click(qh_gui::Point p) { t.simulate_click(window, p); }
  void press(qh_gui::Point p) { t.simulate_input(window, qh_gui::MouseDownEvent{.position = p}); }
  void release(qh_gui::Point p) { t.simulate_input(window, qh_gui::MouseUpEvent{.position = p}); }

  // Members are built in this order and destroyed in reverse, so the log capture and the core
  // exist before the app and outlive it.
  qh_log::LogCapture log;
  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();
  qh_gui::TestApp t;
  qh_gui::WindowHandle window;
  // Empty until open(), since the entity is created by the window's builder.
  std::optional<qh_gui::Entity<SceneHost>> host;
};

}  // namespace qh_ui::testing

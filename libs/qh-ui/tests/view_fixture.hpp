// A headless application for the main window's views: the registry over a
// fake core, the embedded Onest faces and pictures, fake sounds and message
// boxes, the virtual clock, and a window whose root mounts one view the way
// the main root mounts its layers (a full-window layer under the window's
// default text style).
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <qh_gui/asset_images.hpp>
#include <qh_gui/audio.hpp>
#include <qh_gui/headless.hpp>
#include <qh_gui/native.hpp>
#include <qh_gui/services.hpp>
#include <qh_gui/view.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/assets.hpp"
#include "qh_ui/run.hpp"
#include "qh_ui/sound.hpp"
#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"
#include "store_fixture.hpp"

namespace qh_ui::testing {

struct ViewOptions {
  float scale = 1;
  bool reduced_motion = false;
  qh_gui::Size size{1000, 700};
};

template <class V>
struct Host {
  qh_gui::Entity<V> child;
  qh_gui::Element render(qh_gui::Window& w, qh_gui::Context<Host>& cx) {
    w.track(child.id());
    qh_gui::Element el = child.update(cx.app(), [&](V& v, qh_gui::Context<V>& c) { return v.render(w, c); });
    return qh_gui::div()
        .size_full()
        .font_family("Onest")
        .text_size(14)
        .font_weight(500)
        .line_height(1.275f)
        .text_color({250 / 255.0f, 250 / 255.0f, 250 / 255.0f, 1})
        .child(qh_gui::div().absolute().top(qh_gui::px(0)).left(qh_gui::px(0)).size_full().child(std::move(el)));
  }
};

template <class V>
class ViewApp {
 public:
  explicit ViewApp(ViewOptions o = {})
      : t({.scale = o.scale}, {.reduced_motion = o.reduced_motion, .scale = o.scale}) {
    auto& services = t->global_or_default<qh_gui::ElementServices>();
    services.images = std::make_shared<qh_gui::AssetImageProvider>(std::make_shared<qh_ui::assets::Assets>());
    qh_ui::assets::register_fonts(*t);
    qh_ui::sound::Sounds::init(*t, audio);
    t->set_global(qh_ui::state::Boxes{std::make_shared<qh_gui::FakeMessageBoxes>()});
    qh_ui::stores::Stores::init(core, *t);
    m_size = o.size;
  }

  // Opens the window, building the view with V::open.
  void open() {
    auto handle = t->open_window({.bounds = qh_gui::WindowBounds::centered(m_size)},
                                 [this](qh_gui::Window& w, qh_gui::App& cx) {
                                   view.emplace(V::open(w, cx));
                                   return qh_gui::AnyView(cx.new_entity<Host<V>>([&](auto&) { return Host<V>{*view}; }));
                                 });
    ASSERT_TRUE(handle.has_value());
    window = *handle;
    t.run_until_parked();
  }

  qh_ui::stores::Stores stores() { return qh_ui::stores::Stores::get(*t); }
  const V& read() { return view->read(); }
  qh_gui::Window& win() { return *t->find_window(window); }
  const qh_gui::Scene& scene() { return t.window(window)->last_scene(); }
  std::optional<qh_gui::Bounds> bounds(const char* id) { return win().element_bounds(id); }

  // The frame rate the animation clock holds for `key`, none when it has no such key.
  std::optional<std::uint32_t> clock_rate(std::uint8_t key) {
    const auto& subs = stores().clock.read().subscribers;
    const auto it = subs.find(key);
    if (it == subs.end()) return std::nullopt;
    return it->second;
  }

  // Draws a frame at the current moment.
  void draw_now() {
    (void)t->update_window(window, [](qh_gui::Window& w, qh_gui::App&) { w.refresh(); });
    t.run_until_parked();
  }
  void run() { t.run_until_parked(); }
  void advance(qh_gui::Duration d) { t.advance_clock(d); }

  // Runs `f(store, context)` inside an update of the entity, then what it started.
  template <class T, class F>
  void with(const qh_gui::Entity<T>& e, F&& f) {
    e.update(*t, std::forward<F>(f));
    t.run_until_parked();
  }

  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();
  std::shared_ptr<qh_gui::FakeAudio> audio = std::make_shared<qh_gui::FakeAudio>();
  qh_gui::TestApp t;
  std::optional<qh_gui::Entity<V>> view;
  qh_gui::WindowHandle window;

 private:
  qh_gui::Size m_size;
};

}  // namespace qh_ui::testing

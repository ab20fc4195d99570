// A headless application with the registry installed over a fake core, fake
// message boxes and the virtual clock, for the stores' tests.
#pragma once

#include <chrono>
#include <memory>

#include <gtest/gtest.h>

#include <qh_gui/element.hpp>
#include <qh_gui/headless.hpp>
#include <qh_gui/view.hpp>
#include <qh_gui/native.hpp>
#include <qh_log/capture.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"
#include "sound_kinds.hpp"

namespace qh_ui::testing {

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    qh_ui::stores::Stores::init(core, *t);
    t->set_global(qh_ui::state::Boxes{boxes});
    qh_ui::sound::Sounds::init(*t, audio);
  }

  qh_ui::stores::Stores stores() { return qh_ui::stores::Stores::get(*t); }

  // Runs `f(store, context)` inside an update of the store entity.
  template <class T, class F>
  decltype(auto) with(const qh_gui::Entity<T>& e, F&& f) {
    return e.update(*t, std::forward<F>(f));
  }

  // A window with an empty root, for handlers that take one.
  qh_gui::Window& blank_window() {
    if (!m_window) {
      auto handle = t->open_window(
          qh_gui::WindowOptions{.bounds = qh_gui::WindowBounds::centered({200, 200})},
          [](qh_gui::Window&, qh_gui::App& cx) {
            return qh_gui::AnyView(cx.new_entity<Blank>([](auto&) { return Blank{}; }));
          });
      EXPECT_TRUE(handle.has_value());
      m_window = *handle;
      run();
    }
    return *t->find_window(*m_window);
  }

  void run() { t.run_until_parked(); }
  void advance(qh_gui::Duration d) { t.advance_clock(d); }
  // The kinds of the sounds played so far.
  [[nodiscard]] std::vector<qh_ui::sound::SoundKind> sounds() { return played_kinds(*t, *audio); }

  qh_log::LogCapture log;
  std::shared_ptr<qh_testkit::FakeCore> core = std::make_shared<qh_testkit::FakeCore>();
  std::shared_ptr<qh_gui::FakeMessageBoxes> boxes = std::make_shared<qh_gui::FakeMessageBoxes>();
  std::shared_ptr<qh_gui::FakeAudio> audio = std::make_shared<qh_gui::FakeAudio>();
  qh_gui::TestApp t;

 private:
  struct Blank {
    qh_gui::Element render(qh_gui::Window&, qh_gui::Context<Blank>&) { return qh_gui::div(); }
  };
  std::optional<qh_gui::WindowHandle> m_window;
};

// Counts the notifications of one entity.
template <class T>
class NotifyCounter {
 public:
  NotifyCounter(qh_gui::App& cx, const qh_gui::Entity<T>& e)
      : m_sub(cx.observe(e, [this](qh_gui::Entity<T>, qh_gui::App&) { ++m_count; })) {}
  [[nodiscard]] int count() const { return m_count; }
  int take() { return std::exchange(m_count, 0); }

 private:
  int m_count = 0;
  qh_gui::Subscription m_sub;
};

}  // namespace qh_ui::testing

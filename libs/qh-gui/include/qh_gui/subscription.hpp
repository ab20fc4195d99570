// A registration (an observer, an event handler) that ends when its
// Subscription is destroyed, unless it was detached to last as long as the
// application.
#pragma once

#include <functional>
#include <utility>

namespace qh_gui {

class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> end) : m_end(std::move(end)) {}
  Subscription(Subscription&& o) noexcept : m_end(std::exchange(o.m_end, nullptr)) {}
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      reset();
      m_end = std::exchange(o.m_end, nullptr);
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  // Ends the registration now.
  void reset() {
    if (m_end) std::exchange(m_end, nullptr)();
  }
  // Keeps the registration for the life of what it watches.
  void detach() { m_end = nullptr; }

 private:
  std::function<void()> m_end;
};

}  // namespace qh_gui

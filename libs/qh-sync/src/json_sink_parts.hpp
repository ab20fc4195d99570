// Pieces shared by the strict JSON readers of the API answers (library list, asset
// index): skipping the values of unknown keys whatever their shape, and the events
// that every such reader handles alike.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "qh_json/events.hpp"

namespace qh_sync::detail {

class SkippedValue {
 public:
  // The value that begins next is skipped.
  void skip_next() { m_next = true; }
  [[nodiscard]] bool inside() const { return m_depth > 0; }

  // A scalar arrives: true when it belongs to a skipped value.
  [[nodiscard]] bool takes_scalar() {
    if (m_depth > 0) return true;
    if (!m_next) return false;
    m_next = false;
    return true;
  }
  // An object or array opens: true when it is, or lies inside, a skipped value.
  [[nodiscard]] bool takes_open() {
    if (m_depth > 0 || m_next) {
      m_next = false;
      ++m_depth;
      return true;
    }
    return false;
  }
  // An object or array closes: true when it was part of a skipped value.
  [[nodiscard]] bool takes_close() {
    if (m_depth == 0) return false;
    --m_depth;
    return true;
  }

 private:
  std::size_t m_depth = 0;
  bool m_next = false;
};

// A reader that builds one record from the events. Subclasses say what a container
// opening or closing at the current place means and what is expected there; values
// of skipped keys never reach them.
class StrictSink : public qh_json::EventSink {
 public:
  Result on_bool(bool v) override { return scalar(qh_json::found::boolean(v)); }
  Result on_float(double, std::string_view text) override { return scalar(qh_json::found::floating(text)); }
  Result on_begin_object() override { return m_skip.takes_open() ? Result{} : open(true); }
  Result on_begin_array() override { return m_skip.takes_open() ? Result{} : open(false); }
  Result on_end_object() override { return m_skip.takes_close() ? Result{} : close(); }
  Result on_end_array() override { return m_skip.takes_close() ? Result{} : close(); }

 protected:
  virtual Result open(bool object) = 0;
  virtual Result close() = 0;
  // What the value at the current place must be, for "invalid type" texts.
  [[nodiscard]] virtual std::string_view expected_here() const = 0;

  // True when the scalar that arrives now belongs to a skipped value.
  [[nodiscard]] bool skipping_scalar() { return m_skip.takes_scalar(); }
  Result scalar(const std::string& found) { return skipping_scalar() ? Result{} : misplaced(found); }
  [[nodiscard]] Result misplaced(const std::string& found) const {
    return std::unexpected(qh_json::invalid_type(found, expected_here()));
  }
  // The found text of a container opening now.
  [[nodiscard]] static std::string container(bool object) {
    return object ? qh_json::found::map() : qh_json::found::sequence();
  }

  SkippedValue m_skip;
};

}  // namespace qh_sync::detail

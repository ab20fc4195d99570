// Input events as the platform delivers them to a window, in logical pixels
// of the window's content area (positions may lie outside it while the mouse
// is captured during a drag).
//
// Key names are lower case: letters and digits as typed on a US layout
// ("a", "7"), and "escape", "enter", "tab", "backspace", "delete", "left",
// "right", "up", "down", "home", "end", "pageup", "pagedown", "space", "f1"...
// The key name is the key's symbol on the current layout ("ф" on a Russian
// one); `code` names the physical key as on a US layout ("a"). Listeners of
// key down see shortcut_key(): with Ctrl, Alt or Super held, a key whose
// symbol is not Latin goes by its physical key, so Ctrl+C copies whatever the
// layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "qh_gui/geometry.hpp"

namespace qh_gui {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

struct Modifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
  bool super = false;
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

// Bit per held button: 1 left, 2 right, 4 middle.
using MouseButtons = std::uint8_t;
[[nodiscard]] constexpr MouseButtons button_bit(MouseButton b) {
  return static_cast<MouseButtons>(1u << static_cast<unsigned>(b));
}

struct MouseMoveEvent {
  Point position;
  MouseButtons pressed = 0;
  Modifiers modifiers{};
};

struct MouseDownEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  int click_count = 1;  // 2 for a double click
  Modifiers modifiers{};
};

struct MouseUpEvent {
  Point position;
  MouseButton button = MouseButton::Left;
  Modifiers modifiers{};
};

// The pointer left the window (no drag in progress).
struct MouseExitEvent {};

enum class ScrollUnit : std::uint8_t { Pixel, Line };

struct WheelEvent {
  Point position;
  Point delta;  // positive y scrolls the content up (towards its end)
  ScrollUnit unit = ScrollUnit::Line;
  Modifiers modifiers{};
};

struct KeyDownEvent {
  std::string key;
  Modifiers modifiers{};
  bool is_repeat = false;
  std::string code{};  // the physical key; empty when the platform does not know it
};

struct KeyUpEvent {
  std::string key;
  Modifiers modifiers{};
  std::string code{};
};

// The name shortcuts go by: the physical key's when a command modifier (Ctrl,
// Alt, Super) is held and the layout's symbol is not Latin, else the symbol.
[[nodiscard]] inline std::string_view shortcut_key(const KeyDownEvent& e) {
  const bool command = e.modifiers.control || e.modifiers.alt || e.modifiers.super;
  if (!command || e.code.empty()) return e.key;
  for (char c : e.key)
    if (static_cast<unsigned char>(c) >= 0x80) return e.code;
  return e.key;
}

// Committed text (after the input method composed it). The window stamps it
// with the modifiers held as of the last key event.
struct TextInputEvent {
  std::string text;
  Modifiers modifiers{};
};

// The input method's composition in progress; empty text ends it.
struct TextEditingEvent {
  std::string text;
  int cursor = 0;  // byte index in `text`
};

using InputEvent = std::variant<MouseMoveEvent, MouseDownEvent, MouseUpEvent, MouseExitEvent, WheelEvent,
                                KeyDownEvent, KeyUpEvent, TextInputEvent, TextEditingEvent>;

}  // namespace qh_gui

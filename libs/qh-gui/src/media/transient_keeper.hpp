// Keeps a helper program's windows owned by one of ours on X11: every window
// the window manager lists (_NET_CLIENT_LIST) whose _NET_WM_PID is the
// program's gets WM_TRANSIENT_FOR = the owner, and gets it back whenever the
// program takes it away (GTK clears it when it maps zenity's file chooser).
// The window manager then keeps the window above its owner and hands it the
// keyboard when the owner is clicked, as it does for a box zenity attaches.
// Where a window manager gives the owner the keyboard all the same (icewm
// does, when the owner is clicked), the keeper hands it back: whenever the
// owner becomes the active window (_NET_ACTIVE_WINDOW), it asks for the
// program's newest window to be active instead.
//
//   TransientKeeper keeper(pid, owner_x11);   // its own connection to $DISPLAY
//   poll on keeper.fd() (-1: nothing to do) and the program's output; then
//   keeper.handle_events();
//
// One thread uses a keeper. Without a display, or with a window manager that
// lists no clients, the keeper does nothing.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <set>

struct xcb_connection_t;

namespace qh_gui::detail {

class TransientKeeper {
 public:
  TransientKeeper(pid_t pid, std::uint64_t owner);
  ~TransientKeeper();
  TransientKeeper(const TransientKeeper&) = delete;
  TransientKeeper& operator=(const TransientKeeper&) = delete;

  // The display connection's descriptor, readable when events wait; -1 when
  // the keeper has nothing to do.
  [[nodiscard]] int fd() const;
  // Reads the events that wait, owning the program's new windows and giving
  // the owner back where it was taken.
  void handle_events();

 private:
  void scan_clients();
  void own(std::uint32_t window);
  void take_back_the_keyboard();
  [[nodiscard]] bool alive() const;

  xcb_connection_t* m_connection = nullptr;
  pid_t m_pid = 0;
  std::uint32_t m_owner = 0;
  std::uint32_t m_root = 0;
  std::uint32_t m_client_list = 0;  // atoms
  std::uint32_t m_wm_pid = 0;
  std::uint32_t m_active_window = 0;
  std::set<std::uint32_t> m_looked_at;
  std::set<std::uint32_t> m_owned;
  std::uint32_t m_newest = 0;  // the program's window owned last
};

}  // namespace qh_gui::detail

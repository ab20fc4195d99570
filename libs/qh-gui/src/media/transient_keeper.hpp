// Keeps a helper program's windows owned by one of ours on X11, and tells
// whether one of them is on screen. The program's windows are those the
// window manager lists (_NET_CLIENT_LIST) whose process is the program's: by
// their _NET_WM_PID, else by the X server's word (the X-Resource extension),
// for windows that name no process (SDL's message box). Each gets
// WM_TRANSIENT_FOR = the owner, and gets it back whenever the program takes
// it away (GTK clears it when it maps zenity's file chooser); while the owner
// is away (minimised, hidden) they are left on their own and become its when
// it is back. The window manager then keeps them above their owner and hands
// them the keyboard when the owner is clicked, as it does for a box zenity
// attaches. Where a window manager gives the owner the keyboard all the same
// (icewm does, when the owner is clicked), the keeper hands it back: whenever
// the owner becomes the active window (_NET_ACTIVE_WINDOW), it asks for the
// program's newest window to be active instead.
//
//   TransientKeeper keeper(pid, owner_x11, shown);   // its own connection to $DISPLAY
//   poll on keeper.fd() (-1: nothing to do) and the program's output; then
//   keeper.handle_events();
//
// `shown` hears whenever whether a window of the program is on screen (mapped
// and viewable: not minimised, not on another workspace) changes; never, when
// nothing can be seen (no display, a window manager that lists no clients).
// One thread uses a keeper.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <set>

struct xcb_connection_t;

namespace qh_gui::detail {

class TransientKeeper {
 public:
  // `pid` 0: the program's process is named later (watch).
  TransientKeeper(pid_t pid, std::uint64_t owner, std::function<void(bool)> shown = {});
  ~TransientKeeper();
  TransientKeeper(const TransientKeeper&) = delete;
  TransientKeeper& operator=(const TransientKeeper&) = delete;

  // The display connection's descriptor, readable when events wait; -1 when
  // the keeper has nothing to do.
  [[nodiscard]] int fd() const;
  // Reads the events that wait, owning the program's new windows and giving
  // the owner back where it was taken.
  void handle_events();
  // The program's process, once known.
  void watch(pid_t pid);

 private:
  // The windows listed now, what is on screen, then the events waiting.
  void look_again();
  // One pass over the events waiting; whether there were any.
  bool handle_waiting_events();
  void scan_clients();
  [[nodiscard]] pid_t process_of(std::uint32_t window);
  void own(std::uint32_t window);
  void own_all();
  void take_back_the_keyboard();
  void update_shown();
  [[nodiscard]] bool viewable(std::uint32_t window);
  [[nodiscard]] bool alive() const;

  xcb_connection_t* m_connection = nullptr;
  pid_t m_pid = 0;
  std::uint32_t m_owner = 0;
  std::uint32_t m_root = 0;
  std::uint32_t m_client_list = 0;  // atoms
  std::uint32_t m_wm_pid = 0;
  std::uint32_t m_active_window = 0;
  bool m_resource_extension = false;  // the X server names a window's process
  bool m_owner_viewable = false;
  std::set<std::uint32_t> m_looked_at;
  std::set<std::uint32_t> m_owned;
  std::uint32_t m_newest = 0;  // the program's window owned last
  std::function<void(bool)> m_shown;
  bool m_is_shown = false;
};

}  // namespace qh_gui::detail

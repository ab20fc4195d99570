// The owner kept on a helper program's windows, through XCB: its errors come
// back as values (a window gone between two requests), where Xlib's would
// reach the process's one error handler.
#include "transient_keeper.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace qh_gui::detail {
namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

std::uint32_t intern(xcb_connection_t* c, std::string_view name) {
  const auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data());
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookie, nullptr));
  return reply ? reply->atom : std::uint32_t{XCB_ATOM_NONE};
}

// The 32-bit values of `window`'s property (at most `most`); none when unset
// or of another type.
std::vector<std::uint32_t> property_values(xcb_connection_t* c, std::uint32_t window, std::uint32_t property,
                                           std::uint32_t type, std::uint32_t most) {
  const auto cookie = xcb_get_property(c, 0, window, property, type, 0, most);
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c, cookie, nullptr));
  if (!reply || reply->type != type || reply->format != 32) return {};
  const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<std::uint32_t>(values, values + count);
}

void watch_properties(xcb_connection_t* c, std::uint32_t window) {
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

}  // namespace

TransientKeeper::TransientKeeper(pid_t pid, std::uint64_t owner)
    : m_pid(pid), m_owner(static_cast<std::uint32_t>(owner)) {
  if (owner == 0 || owner > UINT32_MAX || std::getenv("DISPLAY") == nullptr) return;
  int screen_number = 0;
  m_connection = xcb_connect(nullptr, &screen_number);
  if (!alive()) return;
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) {
    xcb_disconnect(m_connection);
    m_connection = nullptr;
    return;
  }
  m_root = screens.data->root;
  m_client_list = intern(m_connection, "_NET_CLIENT_LIST");
  m_wm_pid = intern(m_connection, "_NET_WM_PID");
  m_active_window = intern(m_connection, "_NET_ACTIVE_WINDOW");
  // Watched before the first look, so that no window listed in between is missed.
  watch_properties(m_connection, m_root);
  scan_clients();
  handle_events();
}

TransientKeeper::~TransientKeeper() {
  if (m_connection != nullptr) xcb_disconnect(m_connection);
}

bool TransientKeeper::alive() const { return m_connection != nullptr && xcb_connection_has_error(m_connection) == 0; }

int TransientKeeper::fd() const { return alive() ? xcb_get_file_descriptor(m_connection) : -1; }

void TransientKeeper::handle_events() {
  if (!alive()) return;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
    const Reply<xcb_generic_event_t> event(raw);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;  // errors too: a window gone
    const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
    if (change->window == m_root && change->atom == m_client_list) {
      scan_clients();
    } else if (change->window == m_root && change->atom == m_active_window) {
      take_back_the_keyboard();
    } else if (change->atom == XCB_ATOM_WM_TRANSIENT_FOR && m_owned.contains(change->window)) {
      own(change->window);
    }
  }
  xcb_flush(m_connection);
}

void TransientKeeper::scan_clients() {
  if (m_client_list == XCB_ATOM_NONE || m_wm_pid == XCB_ATOM_NONE) return;
  for (const std::uint32_t window : property_values(m_connection, m_root, m_client_list, XCB_ATOM_WINDOW, 4096)) {
    if (!m_looked_at.insert(window).second) continue;
    const auto pid = property_values(m_connection, window, m_wm_pid, XCB_ATOM_CARDINAL, 1);
    if (pid.size() != 1 || static_cast<pid_t>(pid[0]) != m_pid) continue;
    watch_properties(m_connection, window);
    m_owned.insert(window);
    m_newest = window;
    own(window);
  }
}

void TransientKeeper::take_back_the_keyboard() {
  if (m_newest == 0 || m_active_window == XCB_ATOM_NONE) return;
  const auto active = property_values(m_connection, m_root, m_active_window, XCB_ATOM_WINDOW, 1);
  if (active.size() != 1 || active[0] != m_owner) return;
  // As a pager asks (source 2), which window managers do not hold back as
  // they may an application's request.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = m_newest;
  message.type = m_active_window;
  message.data.data32[0] = 2;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(m_connection);
}

void TransientKeeper::own(std::uint32_t window) {
  const auto now = property_values(m_connection, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
  if (now.size() == 1 && now[0] == m_owner) return;
  xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                      &m_owner);
  xcb_flush(m_connection);
}

}  // namespace qh_gui::detail

// The owner kept on a helper program's windows, and whether one of them is
// on screen, through XCB: its errors come back as values (a window gone
// between two requests), where Xlib's would reach the process's one error
// handler.
#include "transient_keeper.hpp"

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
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

void watch_events(xcb_connection_t* c, std::uint32_t window, std::uint32_t mask) {
  xcb_change_window_attributes(c, window, XCB_CW_EVENT_MASK, &mask);
}

// What xcb_res_query_client_ids takes a list of: a client (named by one of
// its windows) and what is asked of it.
template <class Cookie, class Count, class Query>
Query query_element(Cookie (*)(xcb_connection_t*, Count, const Query*));
using ClientQuery = decltype(query_element(&xcb_res_query_client_ids));

// Whether the X server tells which local process made a window (X-Resource 1.2).
bool names_processes(xcb_connection_t* c) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_res_id);
  if (extension == nullptr || extension->present == 0) return false;
  const Reply<xcb_res_query_version_reply_t> version(
      xcb_res_query_version_reply(c, xcb_res_query_version(c, 1, 2), nullptr));
  return version && (version->server_major > 1 || (version->server_major == 1 && version->server_minor >= 2));
}

}  // namespace

TransientKeeper::TransientKeeper(pid_t pid, std::uint64_t owner, std::function<void(bool)> shown)
    : m_pid(pid), m_owner(static_cast<std::uint32_t>(owner)), m_shown(std::move(shown)) {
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
  m_resource_extension = names_processes(m_connection);
  // Watched before the first look, so that nothing that changes in between
  // is missed: the list of windows and the active one, every top-level
  // window's coming and going (a window manager's frames among them), and
  // the owner's.
  watch_events(m_connection, m_root, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  watch_events(m_connection, m_owner, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
  m_owner_viewable = viewable(m_owner);
  look_again();
}

TransientKeeper::~TransientKeeper() {
  if (m_connection != nullptr) xcb_disconnect(m_connection);
  if (m_is_shown && m_shown) m_shown(false);  // what it showed is no longer watched
}

bool TransientKeeper::alive() const { return m_connection != nullptr && xcb_connection_has_error(m_connection) == 0; }

int TransientKeeper::fd() const { return alive() ? xcb_get_file_descriptor(m_connection) : -1; }

void TransientKeeper::watch(pid_t pid) {
  if (!alive() || pid == m_pid) return;
  m_pid = pid;
  m_looked_at.clear();
  look_again();
}

void TransientKeeper::look_again() {
  scan_clients();
  update_shown();
  handle_events();
}

void TransientKeeper::handle_events() {
  if (!alive()) return;
  // The requests made here may bring events into XCB's queue, where the
  // descriptor polled on no longer shows them: read until none is left.
  while (handle_waiting_events()) {
  }
  xcb_flush(m_connection);
}

bool TransientKeeper::handle_waiting_events() {
  bool any = false;
  bool structure = false;
  while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
    any = true;
    const Reply<xcb_generic_event_t> event(raw);
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
        if (change->window == m_root && change->atom == m_client_list) {
          scan_clients();
          structure = true;
        } else if (change->window == m_root && change->atom == m_active_window) {
          take_back_the_keyboard();
        } else if (change->atom == XCB_ATOM_WM_TRANSIENT_FOR && m_owned.contains(change->window)) {
          own(change->window);
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get());
        m_owned.erase(gone->window);
        m_looked_at.erase(gone->window);
        structure = true;
        break;
      }
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY:
      case XCB_REPARENT_NOTIFY:
        structure = true;
        break;
      default:
        break;  // errors too: a window gone between two requests
    }
  }
  if (structure) {
    // The owner back on screen takes the program's windows that showed on
    // their own meanwhile.
    const bool was_viewable = std::exchange(m_owner_viewable, viewable(m_owner));
    if (m_owner_viewable && !was_viewable) own_all();
    update_shown();
  }
  return any;
}

pid_t TransientKeeper::process_of(std::uint32_t window) {
  if (m_wm_pid != XCB_ATOM_NONE) {
    const auto pid = property_values(m_connection, window, m_wm_pid, XCB_ATOM_CARDINAL, 1);
    if (pid.size() == 1) return static_cast<pid_t>(pid[0]);
  }
  if (!m_resource_extension) return 0;
  // Only the process number of the client that made the window is asked for:
  // the answer holds that one value (4 bytes), or none for a client that is
  // not local.
  const ClientQuery query{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const Reply<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(m_connection, xcb_res_query_client_ids(m_connection, 1, &query), nullptr));
  if (!reply) return 0;
  for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
       xcb_res_client_id_value_next(&ids)) {
    if (ids.data->length == 4) return static_cast<pid_t>(*xcb_res_client_id_value_value(ids.data));
  }
  return 0;
}

void TransientKeeper::scan_clients() {
  if (m_client_list == XCB_ATOM_NONE || m_pid == 0) return;
  for (const std::uint32_t window : property_values(m_connection, m_root, m_client_list, XCB_ATOM_WINDOW, 4096)) {
    if (!m_looked_at.insert(window).second) continue;
    if (process_of(window) != m_pid) continue;
    watch_events(m_connection, window, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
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
  if (!m_owner_viewable) return;  // on its own until the owner is back
  const auto now = property_values(m_connection, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
  if (now.size() == 1 && now[0] == m_owner) return;
  xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1,
                      &m_owner);
  xcb_flush(m_connection);
}

void TransientKeeper::own_all() {
  for (const std::uint32_t window : m_owned) own(window);
}

bool TransientKeeper::viewable(std::uint32_t window) {
  const Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

void TransientKeeper::update_shown() {
  const bool shown = std::ranges::any_of(m_owned, [this](std::uint32_t window) { return viewable(window); });
  if (shown == m_is_shown) return;
  m_is_shown = shown;
  if (m_shown) m_shown(shown);
}

}  // namespace qh_gui::detail

// The owner kept on a helper program's windows, against a private X server
// where the test plays the window manager: it lists the windows, reads what
// the keeper sets and receives what the keeper asks of a window manager.
#include "media/transient_keeper.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qh_testkit/skip.hpp"
#include "qh_testkit/xvfb.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_gui::detail::TransientKeeper;

constexpr pid_t kProgram = 424242;  // the _NET_WM_PID of the program's windows
constexpr pid_t kOther = 434343;

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};

// The window manager's side: its own connection, which takes the requests
// that go to the root window's manager (SubstructureRedirect).
class Manager {
 public:
  Manager() : m_connection(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(m_connection) != 0) return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
  }
  ~Manager() { xcb_disconnect(m_connection); }
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  [[nodiscard]] bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

  std::uint32_t atom(std::string_view name) {
    const auto cookie = xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(name.size()), name.data());
    const std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> reply(xcb_intern_atom_reply(m_connection, cookie, nullptr));
    return reply ? reply->atom : 0;
  }

  // A top-level window of a program (its _NET_WM_PID), not shown: only its
  // properties matter here.
  std::uint32_t window(pid_t pid) {
    const std::uint32_t id = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto value = static_cast<std::uint32_t>(pid);
    set(id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {value});
    return id;
  }

  void set(std::uint32_t window, std::uint32_t property, std::uint32_t type, const std::vector<std::uint32_t>& values) {
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    xcb_flush(m_connection);
  }
  void list(const std::vector<std::uint32_t>& windows) { set(m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, windows); }
  void activate(std::uint32_t window) { set(m_root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, {window}); }
  void drop_owner(std::uint32_t window) {
    xcb_delete_property(m_connection, window, XCB_ATOM_WM_TRANSIENT_FOR);
    xcb_flush(m_connection);
  }

  std::optional<std::uint32_t> owner_of(std::uint32_t window) {
    const auto cookie = xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1);
    const std::unique_ptr<xcb_get_property_reply_t, FreeReply> reply(
        xcb_get_property_reply(m_connection, cookie, nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  }

  // The windows that were asked to be made active since the last call, with
  // the source each request gave.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> activation_requests() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    const std::uint32_t active = atom("_NET_ACTIVE_WINDOW");
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_connection)) {
      const std::unique_ptr<xcb_generic_event_t, FreeReply> event(raw);
      if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) continue;
      const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
      if (message->type == active) out.emplace_back(message->window, message->data.data32[0]);
    }
    return out;
  }

 private:
  xcb_connection_t* m_connection;
  std::uint32_t m_root = 0;
};

// Lets the keeper read what waits for it until `done` holds (at most `most`).
bool pump_until(TransientKeeper& keeper, const std::function<bool()>& done,
                std::chrono::milliseconds most = 10s) {
  const auto until = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    pollfd fd{keeper.fd(), POLLIN, 0};
    if (::poll(&fd, 1, 50) > 0) keeper.handle_events();
  }
  return true;
}

class TransientKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = qh_testkit::Xvfb::start("640x480x24");
    if (!server) QH_SKIP_FOR_ENVIRONMENT() << server.error();
    m_xvfb.emplace(std::move(*server));
    m_xvfb->use_for_this_process();
  }
  std::optional<qh_testkit::Xvfb> m_xvfb;
};

// The program's windows, and only those, are kept owned by the owner: given
// it when listed, and again whenever it is taken away.
TEST_F(TransientKeeperTest, TheProgramsWindowsKeepTheirOwner) {
  Manager wm;
  ASSERT_TRUE(wm.ok());
  const std::uint32_t owner = wm.window(kOther - 1);
  const std::uint32_t other = wm.window(kOther);
  wm.list({owner, other});
  TransientKeeper keeper(kProgram, owner);
  ASSERT_GE(keeper.fd(), 0);

  // Shown after the keeper started, as zenity's window is.
  const std::uint32_t chooser = wm.window(kProgram);
  wm.list({owner, other, chooser});
  EXPECT_TRUE(pump_until(keeper, [&] { return wm.owner_of(chooser) == owner; })) << "the program's window got no owner";
  wm.drop_owner(chooser);  // as GTK does when it maps the chooser
  EXPECT_TRUE(pump_until(keeper, [&] { return wm.owner_of(chooser) == owner; })) << "the owner taken away stayed away";
  EXPECT_EQ(wm.owner_of(other), std::nullopt) << "another program's window was given an owner";
}

// Where the window manager gives the owner the keyboard while the program's
// window is open, the keeper asks for the program's window to be active
// instead, as a pager asks; the activation of any other window is left alone.
TEST_F(TransientKeeperTest, TheOwnerMadeActiveHandsTheKeyboardBack) {
  Manager wm;
  ASSERT_TRUE(wm.ok());
  const std::uint32_t owner = wm.window(kOther - 1);
  const std::uint32_t box = wm.window(kProgram);
  const std::uint32_t other = wm.window(kOther);
  wm.list({owner, box, other});
  TransientKeeper keeper(kProgram, owner);
  ASSERT_TRUE(pump_until(keeper, [&] { return wm.owner_of(box) == owner; }));
  (void)wm.activation_requests();

  wm.activate(other);
  wm.activate(box);
  keeper.handle_events();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> asked;
  EXPECT_FALSE(pump_until(keeper, [&] {
    for (const auto& request : wm.activation_requests()) asked.push_back(request);
    return !asked.empty();
  }, 1s)) << "the keeper asked for " << asked.front().first << " when another window became active";

  wm.activate(owner);  // the player clicked the owner
  ASSERT_TRUE(pump_until(keeper, [&] {
    for (const auto& request : wm.activation_requests()) asked.push_back(request);
    return !asked.empty();
  })) << "the owner kept the keyboard";
  EXPECT_EQ(asked.front(), (std::pair<std::uint32_t, std::uint32_t>{box, 2}));
}

}  // namespace
}  // namespace QH_TEST_FILE

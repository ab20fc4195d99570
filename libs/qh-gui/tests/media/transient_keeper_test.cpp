// The owner kept on a helper program's windows, against a private X server
// where the test plays the window manager: it lists the windows, reads what
// the keeper sets and receives what the keeper asks of a window manager.
#include "media/transient_keeper.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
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

  // A top-level window of a program (its _NET_WM_PID; none: the window
  // names no process), not mapped.
  std::uint32_t window(std::optional<pid_t> pid, std::uint32_t parent = 0) {
    const std::uint32_t id = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, parent != 0 ? parent : m_root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) set(id, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, {static_cast<std::uint32_t>(*pid)});
    xcb_flush(m_connection);
    return id;
  }
  // The manager's own requests are never redirected to it.
  void map(std::uint32_t window) {
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
  }
  void unmap(std::uint32_t window) {
    xcb_unmap_window(m_connection, window);
    xcb_flush(m_connection);
  }
  void destroy(std::uint32_t window) {
    xcb_destroy_window(m_connection, window);
    xcb_flush(m_connection);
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

// What the keeper told of the program's windows being on screen, in order.
struct ShownReports {
  std::vector<bool> told;
  std::function<void(bool)> sink() {
    return [this](bool shown) { told.push_back(shown); };
  }
  [[nodiscard]] std::optional<bool> last() const { return told.empty() ? std::nullopt : std::optional(told.back()); }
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
  wm.map(owner);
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
  wm.map(owner);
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

// Whether a window of the program is on screen is told as it changes: not
// while it is listed but unmapped (a program that never shows anything), nor
// while it is mapped inside a frame the window manager has unmapped (another
// workspace); told again when it shows, and when it goes.
TEST_F(TransientKeeperTest, TellsWhetherAWindowOfTheProgramIsOnScreen) {
  Manager wm;
  ASSERT_TRUE(wm.ok());
  const std::uint32_t owner = wm.window(kOther - 1);
  wm.map(owner);
  ShownReports reports;
  TransientKeeper keeper(kProgram, owner, reports.sink());
  const std::uint32_t frame = wm.window(std::nullopt);
  const std::uint32_t box = wm.window(kProgram, frame);
  wm.list({owner, box});
  ASSERT_TRUE(pump_until(keeper, [&] { return wm.owner_of(box) == owner; }));
  EXPECT_FALSE(pump_until(keeper, [&] { return reports.last().has_value(); }, 300ms)) << "an unmapped window was told shown";

  wm.map(box);  // inside its frame, which is not mapped: another workspace
  EXPECT_FALSE(pump_until(keeper, [&] { return reports.last().has_value(); }, 300ms)) << "a hidden frame's window was told shown";
  wm.map(frame);
  ASSERT_TRUE(pump_until(keeper, [&] { return reports.last() == true; })) << "the window on screen was not told";
  wm.unmap(frame);  // minimised, or the workspace left
  ASSERT_TRUE(pump_until(keeper, [&] { return reports.last() == false; })) << "the window gone from the screen was not told";
  wm.map(frame);
  ASSERT_TRUE(pump_until(keeper, [&] { return reports.last() == true; }));
  wm.destroy(frame);
  ASSERT_TRUE(pump_until(keeper, [&] { return reports.last() == false; })) << "the window destroyed was not told";
  EXPECT_EQ(reports.told, (std::vector<bool>{true, false, true, false}));
}

// A window of the program that shows while the owner is away (minimised,
// hidden) is left on its own, where the player can see it; it becomes the
// owner's once the owner is back on screen.
TEST_F(TransientKeeperTest, TheOwnerAwayTakesTheWindowOnceItIsBack) {
  Manager wm;
  ASSERT_TRUE(wm.ok());
  const std::uint32_t owner = wm.window(kOther - 1);
  const std::uint32_t box = wm.window(kProgram);
  wm.map(box);
  wm.list({owner, box});
  ShownReports reports;
  TransientKeeper keeper(kProgram, owner, reports.sink());
  ASSERT_TRUE(pump_until(keeper, [&] { return reports.last() == true; }));
  EXPECT_FALSE(pump_until(keeper, [&] { return wm.owner_of(box).has_value(); }, 300ms))
      << "the box was given to an owner that is not on screen";
  wm.map(owner);
  EXPECT_TRUE(pump_until(keeper, [&] { return wm.owner_of(box) == owner; })) << "the owner back did not get the box";
}

// A window that names no process (SDL's message box) is told by the X
// server's word of the client that made it: here, this test's own process,
// named to the keeper once it is known.
TEST_F(TransientKeeperTest, AWindowThatNamesNoProcessIsFoundByTheServersWord) {
  Manager wm;
  ASSERT_TRUE(wm.ok());
  const std::uint32_t owner = wm.window(kOther - 1);
  wm.map(owner);
  const std::uint32_t box = wm.window(std::nullopt);
  wm.map(box);
  wm.list({owner, box});
  ShownReports reports;
  TransientKeeper keeper(0, owner, reports.sink());
  EXPECT_FALSE(pump_until(keeper, [&] { return reports.last().has_value(); }, 300ms)) << "a process not yet named";
  keeper.watch(::getpid());
  EXPECT_TRUE(pump_until(keeper, [&] { return wm.owner_of(box) == owner; })) << "the box got no owner";
  EXPECT_TRUE(pump_until(keeper, [&] { return reports.last() == true; }));
}

}  // namespace
}  // namespace QH_TEST_FILE

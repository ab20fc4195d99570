#include <qh_auth/callback.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <qh_rt/cancel.hpp>
#include <qh_rt/runtime.hpp>

namespace QH_TEST_FILE {
namespace {

namespace service = qh_auth::service;
using namespace std::chrono_literals;
using service::CallbackOutcome;
using Clock = std::chrono::steady_clock;
using qh_base::UniqueFd;

UniqueFd connect_to(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  timeval tv{5, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything until the server closes; "reset" is appended when it reset instead.
std::string read_all(const UniqueFd& fd) {
  std::string in;
  char buf[4096];
  while (true) {
    const ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n == 0) return in;
    if (n < 0) return in + (errno == ECONNRESET ? "<reset>" : "<error>");
    in.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the listener has closed fd (an end of stream, or a reset when it closed
// with bytes of ours unread) by the deadline.
bool closed_by_listener(const UniqueFd& fd, Clock::time_point deadline) {
  pollfd p{fd.get(), POLLIN | POLLRDHUP, 0};
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) != 1) return false;
  const std::string got = read_all(fd);
  return got.empty() || got == "<reset>";
}

// Whether fd is still open at the listener's end: nothing to read, no end of stream.
bool still_open(const UniqueFd& fd) {
  pollfd p{fd.get(), POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n";
}

std::string body_of(const std::string& response) {
  const auto end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}

const std::string k_bad_request =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: 11\r\n"
    "Connection: close\r\n\r\nBad Request";

std::string ok_response(const std::string& page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

// The launcher's limits with a short drain, so that a test client that keeps
// its side open is let go quickly.
service::ListenerLimits quick() {
  service::ListenerLimits limits;
  limits.drain_time = 150ms;
  return limits;
}

// One wait on a runtime of its own, awaited on a thread of its own.
class Wait {
 public:
  explicit Wait(std::chrono::milliseconds limit = 10s, service::ListenerLimits limits = quick()) {
    auto listener = service::CallbackListener::bind_loopback();
    EXPECT_TRUE(listener) << listener.error();
    m_port = listener->port();
    m_listener_fd = listener->fd();
    m_start = Clock::now();
    m_outcome = std::async(std::launch::async, [listener = std::move(*listener), this, limit, limits]() mutable {
      const std::uint16_t port = listener.port();
      auto outcome =
          m_runtime.block_on(service::wait_for_oauth_callback(std::move(listener), port, limit, m_cancel, limits));
      m_took = Clock::now() - m_start;
      return outcome;
    });
  }

  [[nodiscard]] std::uint16_t port() const { return m_port; }
  [[nodiscard]] int listener_fd() const { return m_listener_fd; }
  void cancel() { m_cancel.cancel(); }
  bool done_within(std::chrono::milliseconds limit) { return m_outcome.wait_for(limit) == std::future_status::ready; }
  CallbackOutcome outcome() { return m_outcome.get(); }
  [[nodiscard]] Clock::duration took() const { return m_took; }

 private:
  qh_rt::Runtime m_runtime;  // outlives the wait's thread (declared before m_outcome)
  qh_rt::CancellationToken m_cancel;
  std::uint16_t m_port = 0;
  int m_listener_fd = -1;
  Clock::time_point m_start;
  Clock::duration m_took{};
  std::future<CallbackOutcome> m_outcome;
};

std::string describe(const CallbackOutcome& outcome) {
  if (auto* code = std::get_if<CallbackOutcome::Code>(&outcome.kind)) return "Code(" + code->code + "," + code->state + ")";
  if (auto* denied = std::get_if<CallbackOutcome::Denied>(&outcome.kind)) return "Denied(" + denied->error + ")";
  return "Failed(" + std::get<CallbackOutcome::Failed>(outcome.kind).error.detail + ")";
}

TEST(CallbackListener, BindsTheIpv4LoopbackOnlyAndCloseOnExec) {
  auto listener = service::CallbackListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error();
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener->fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(address.sin_family, AF_INET);
  EXPECT_EQ(ntohl(address.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(address.sin_port), listener->port());
  EXPECT_NE(listener->port(), 0);
  EXPECT_TRUE(::fcntl(listener->fd(), F_GETFD) & FD_CLOEXEC);
}

TEST(CallbackListener, AnswersAndEndsOnACodeOrAProviderError) {
  const struct {
    const char* name;
    std::string target;
    std::string outcome;
    std::string page;
  } cases[] = {
      {"code and state", "/?code=abc&state=xyz", "Code(abc,xyz)", service::success_page()},
      {"no state", "/?code=abc", "Code(abc,)", service::success_page()},
      {"any path", "/callback/x?code=abc&state=s", "Code(abc,s)", service::success_page()},
      {"first code wins", "/?code=1&code=2&state=a&state=b", "Code(1,a)", service::success_page()},
      {"encoded name, plus as blank", "/?c%6Fde=a+b%2Bc&state=%D1%8F", "Code(a b+c,я)", service::success_page()},
      {"invalid UTF-8 replaced", "/?code=%FF", "Code(\xEF\xBF\xBD,)", service::success_page()},
      {"empty code, error", "/?code=&error=access_denied", "Denied(access_denied)", service::error_page("access_denied")},
      {"provider error", "/?error=access_denied&error_description=The+user+said+no",
       "Denied(access_denied)", service::error_page("access_denied")},
      {"markup in the error", "/?error=%3Cb%3E%22x%22+%26+'y'%3C%2Fb%3E", "Denied(<b>\"x\" & 'y'</b>)",
       service::error_page("<b>\"x\" & 'y'</b>")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wait wait;
    const UniqueFd client = connect_to(wait.port());
    send_all(client, get(c.target));
    EXPECT_EQ(read_all(client), ok_response(c.page));
    EXPECT_EQ(describe(wait.outcome()), c.outcome);
  }
  EXPECT_NE(service::error_page("<b>").find("<p>&lt;b&gt;</p>"), std::string::npos);
}

TEST(CallbackListener, OtherRequestsGetBadRequestAndTheWaitGoesOn) {
  const struct {
    const char* name;
    std::string request;
  } cases[] = {
      {"site icon", get("/favicon.ico")},
      {"empty code with state", get("/?code=&state=abc")},
      {"empty error", get("/?error=")},
      {"no target", "GARBAGE\r\n\r\n"},
      {"target that is no URL", get("http://[::1")},
      {"head beyond the cap", "GET /?" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"},
  };
  Wait wait;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const UniqueFd client = connect_to(wait.port());
    send_all(client, c.request);
    EXPECT_EQ(read_all(client), k_bad_request);
    EXPECT_FALSE(wait.done_within(0ms));
  }
  const UniqueFd client = connect_to(wait.port());
  send_all(client, get("/?code=late"));
  EXPECT_EQ(body_of(read_all(client)), service::success_page());
  EXPECT_EQ(describe(wait.outcome()), "Code(late,)");
}

TEST(CallbackListener, AnswerSurvivesWhatTheClientStillSends) {
  // A client that sends more than its request and reads only afterwards still
  // gets the whole answer, not a reset.
  for (const std::string& target : {std::string("/favicon.ico"), std::string("/?code=abc")}) {
    SCOPED_TRACE(target);
    Wait wait(10s, service::ListenerLimits{});
    const UniqueFd client = connect_to(wait.port());
    send_all(client, get(target) + get("/second") + std::string(100 * 1024, 'x'));
    std::this_thread::sleep_for(100ms);  // the server has answered and is draining
    const std::string answer = read_all(client);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 ")) << answer.substr(0, 40);
    EXPECT_EQ(answer.find("<reset>"), std::string::npos);
    EXPECT_EQ(answer.find("HTTP/1.1 ", 1), std::string::npos);  // one answer, not two
    if (target == "/favicon.ico") {
      EXPECT_EQ(answer, k_bad_request);
      wait.cancel();
    }
    (void)wait.outcome();
  }
}

TEST(CallbackListener, HostileConnectionsDelayNeitherTheCallbackNorTheChecks) {
  const struct {
    const char* name;
    int silent;
    bool trickle;
    bool huge;
  } cases[] = {
      {"a silent connection", 1, false, false},
      {"more silent connections than are served at once", 40, false, false},
      {"one byte a second", 0, true, false},
      {"a 1 MiB request line", 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Wait wait;
    std::vector<UniqueFd> idle;
    for (int i = 0; i < c.silent; ++i) idle.push_back(connect_to(wait.port()));
    std::atomic<bool> stop = false;
    std::thread side([&] {
      const UniqueFd fd = connect_to(wait.port());
      if (c.trickle) {
        for (const char ch : get("/?code=slow")) {
          if (stop) break;
          send_all(fd, std::string(1, ch));
          for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(100ms);
        }
      } else if (c.huge) {
        send_all(fd, "GET /" + std::string(1u << 20, 'a') + " HTTP/1.1\r\n\r\n");
      }
    });
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    const UniqueFd client = connect_to(wait.port());
    send_all(client, get("/?code=real&state=s"));
    EXPECT_EQ(body_of(read_all(client)), service::success_page());
    EXPECT_EQ(describe(wait.outcome()), "Code(real,s)");
    EXPECT_LT(Clock::now() - start, 2s);  // at once: not after any connection's read deadline
    stop = true;
    side.join();
  }
}

// A local process that floods the port right behind the browser: the browser's
// request is already waiting when the listener first looks, and it is never the
// connection closed to make room.
TEST(CallbackListener, AFloodOfSilentConnectionsBehindTheBrowserDoesNotDropTheCallback) {
  auto listener = service::CallbackListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener->port();
  const UniqueFd browser = connect_to(port);
  ASSERT_TRUE(browser);
  send_all(browser, get("/?code=real&state=s"));
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 100; ++i) flood.push_back(connect_to(port));
  const auto start = Clock::now();
  qh_rt::Runtime runtime;
  auto outcome = std::async(std::launch::async, [&runtime, listener = std::move(*listener), port]() mutable {
    return runtime.block_on(
        service::wait_for_oauth_callback(std::move(listener), port, 30s, qh_rt::CancellationToken(), quick()));
  });
  EXPECT_EQ(body_of(read_all(browser)), service::success_page());
  EXPECT_EQ(describe(outcome.get()), "Code(real,s)");
  EXPECT_LT(Clock::now() - start, 2s);  // at once, not after a read deadline or the time limit
}

// Local connections that each sent a request line, and no more, fill the listener
// before the browser comes: they are the ones closed for room, not the browser.
TEST(CallbackListener, RequestLinesWithoutTheirHeadsDoNotKeepTheBrowserOut) {
  auto limits = quick();
  limits.read_deadline = 60s;  // room is made by the cap here, not by the deadline
  Wait wait(30s, limits);
  std::vector<UniqueFd> lines;
  for (std::size_t i = 0; i < limits.max_connections; ++i) {
    lines.push_back(connect_to(wait.port()));
    send_all(lines.back(), "GET /?code=fake HTTP/1.1\r\n");
  }
  const UniqueFd browser = connect_to(wait.port());
  send_all(browser, get("/?code=real&state=s"));
  const std::string answer = read_all(browser);
  if (!answer.starts_with("HTTP/1.1 200")) wait.cancel();  // turned away: do not wait out the time limit
  EXPECT_EQ(body_of(answer), service::success_page());
  EXPECT_EQ(describe(wait.outcome()), "Code(real,s)");
  EXPECT_TRUE(closed_by_listener(lines.front(), Clock::now() + 3s));  // the oldest made room
}

// The listener holds at most its cap: each connection beyond it closes the oldest
// that has not sent a whole head, whatever part of one it sent.
TEST(CallbackListener, HoldsAtMostItsCapClosingTheOldestWithoutAWholeHead) {
  auto limits = quick();
  limits.max_connections = 4;
  limits.read_deadline = 60s;
  Wait wait(30s, limits);
  const std::string partial[] = {"", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: loc", "G",
                                 "GET / HTTP/1.1\r\nHost: localhost\r\n", "", "GET /?code=x HTTP/1.1\r\n"};
  std::vector<UniqueFd> idle;
  for (const std::string& sent : partial) {
    idle.push_back(connect_to(wait.port()));
    send_all(idle.back(), sent);
  }
  // The probe is accepted after all of them, so its answer means each was admitted.
  const UniqueFd probe = connect_to(wait.port());
  send_all(probe, get("/favicon.ico"));
  EXPECT_EQ(read_all(probe), k_bad_request);
  // Seven idle ones and the probe against a cap of four: the four oldest went
  // (before the probe was admitted, so their ends have come already).
  const auto deadline = Clock::now() + 3s;
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 4) {
      EXPECT_TRUE(closed_by_listener(idle[i], deadline));
    } else {
      EXPECT_TRUE(still_open(idle[i]));
    }
  }
  EXPECT_FALSE(wait.done_within(0ms));
  const UniqueFd browser = connect_to(wait.port());
  send_all(browser, get("/?code=real"));
  const std::string answer = read_all(browser);
  if (!answer.starts_with("HTTP/1.1 200")) wait.cancel();
  EXPECT_EQ(body_of(answer), service::success_page());
  EXPECT_EQ(describe(wait.outcome()), "Code(real,)");
}

// The browser's whole request (a long one, as with cookies) is waiting unread when
// connections behind it find the listener full: they are turned away, never the
// browser, even when it is the only connection and the oldest.
TEST(CallbackListener, AWholeRequestWaitingUnreadIsNeverClosedForRoom) {
  auto listener = service::CallbackListener::bind_loopback();
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener->port();
  const UniqueFd browser = connect_to(port);
  ASSERT_TRUE(browser);
  send_all(browser, "GET /?code=real&state=s HTTP/1.1\r\nHost: localhost\r\nCookie: " + std::string(12 * 1024, 'c') +
                        "\r\n\r\n");
  std::vector<UniqueFd> behind;
  for (int i = 0; i < 20; ++i) behind.push_back(connect_to(port));
  auto limits = quick();
  limits.max_connections = 1;
  qh_rt::Runtime runtime;
  qh_rt::CancellationToken cancel;
  auto outcome = std::async(std::launch::async, [&runtime, cancel, listener = std::move(*listener), port, limits]() mutable {
    return runtime.block_on(service::wait_for_oauth_callback(std::move(listener), port, 30s, cancel, limits));
  });
  const std::string answer = read_all(browser);
  if (!answer.starts_with("HTTP/1.1 200")) cancel.cancel();
  EXPECT_EQ(body_of(answer), service::success_page());
  EXPECT_EQ(describe(outcome.get()), "Code(real,s)");
}

// A connection that never sends its request is closed once its read deadline has
// passed, and the wait goes on for the real callback.
TEST(CallbackListener, ASilentConnectionIsClosedAtItsReadDeadline) {
  auto limits = quick();
  limits.read_deadline = 300ms;
  Wait wait(10s, limits);
  const auto start = Clock::now();
  const UniqueFd silent = connect_to(wait.port());
  EXPECT_EQ(read_all(silent), "");  // closed by the listener, not by the client's 5 s receive time-out
  const auto closed_after = Clock::now() - start;
  EXPECT_GE(closed_after, 300ms);
  EXPECT_LT(closed_after, 3s);
  EXPECT_FALSE(wait.done_within(0ms));
  const UniqueFd client = connect_to(wait.port());
  send_all(client, get("/?code=later"));
  EXPECT_EQ(body_of(read_all(client)), service::success_page());
  EXPECT_EQ(describe(wait.outcome()), "Code(later,)");
}

TEST(CallbackListener, CancelEndsTheWaitWithASilentConnectionOpen) {
  Wait wait;
  const UniqueFd silent = connect_to(wait.port());
  std::this_thread::sleep_for(100ms);
  const auto start = Clock::now();
  wait.cancel();
  ASSERT_TRUE(wait.done_within(2s));
  EXPECT_EQ(describe(wait.outcome()), "Failed(Cancelled)");
  EXPECT_LT(Clock::now() - start, 1500ms);  // within about half a second
  EXPECT_EQ(read_all(silent), "");           // closed, nothing sent
}

TEST(CallbackListener, TimeLimitEndsTheWait) {
  Wait wait(300ms);
  EXPECT_EQ(describe(wait.outcome()), "Failed(Timeout waiting for OAuth callback)");
  EXPECT_GE(wait.took(), 300ms);
  EXPECT_LT(wait.took(), 1500ms);
}

TEST(CallbackListener, PortRefusesConnectionsOnceTheOutcomeIsKnown) {
  Wait wait;
  const UniqueFd client = connect_to(wait.port());
  send_all(client, get("/?code=abc"));
  (void)read_all(client);
  (void)wait.outcome();
  EXPECT_FALSE(connect_to(wait.port()));
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(CallbackListener, EverySocketIsCloseOnExec) {
  Wait wait;
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(connect_to(wait.port()));
  std::this_thread::sleep_for(200ms);  // accepted by now
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    ++sockets;
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "fd " << fd;
  }
  EXPECT_GE(sockets, 7);  // the listener, three clients and three accepted connections
  wait.cancel();
  (void)wait.outcome();
}

// Each connection has its own watchdog: one that stalls is cut off at its
// deadline, while others are answered meanwhile and the wait goes on. The
// other is answered while the stalled one is still open, however long the
// answer takes to come: the deadline leaves a loaded machine seconds for it.
TEST(CallbackListener, AStalledConnectionIsCutOffWhileOthersAreServed) {
  const struct {
    const char* name;
    std::string sent;
  } cases[] = {
      {"silent", ""},
      {"a request line alone", "GET /?code=slow HTTP/1.1\r\n"},
      {"half a request head", "GET /?code=slow HTTP/1.1\r\nHost: loc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto limits = quick();
    limits.read_deadline = 2s;
    Wait wait(30s, limits);
    const auto start = Clock::now();
    const UniqueFd stalled = connect_to(wait.port());
    send_all(stalled, c.sent);
    const UniqueFd icon = connect_to(wait.port());
    send_all(icon, get("/favicon.ico"));
    EXPECT_EQ(read_all(icon), k_bad_request);
    EXPECT_TRUE(still_open(stalled));  // answered before the stalled connection's deadline
    pollfd cut{stalled.get(), POLLIN | POLLRDHUP, 0};
    EXPECT_EQ(::poll(&cut, 1, 30'000), 1);
    EXPECT_EQ(read_all(stalled), "");  // then the stalled one is closed, nothing sent
    EXPECT_GE(Clock::now() - start, 2s);
    EXPECT_FALSE(wait.done_within(0ms));
    const UniqueFd client = connect_to(wait.port());
    send_all(client, get("/?code=after"));
    EXPECT_EQ(body_of(read_all(client)), service::success_page());
    EXPECT_EQ(describe(wait.outcome()), "Code(after,)");
  }
}

// The token ends the wait at once, whether it was cancelled before the wait
// began or during it with connections open, and the port is free afterwards.
TEST(CallbackListener, TheTokenEndsTheWaitAtOnceAndFreesThePort) {
  for (const bool before : {true, false}) {
    SCOPED_TRACE(before ? "cancelled before the wait" : "cancelled during the wait");
    qh_rt::Runtime runtime;
    qh_rt::CancellationToken cancel;
    if (before) cancel.cancel();
    auto listener = service::CallbackListener::bind_loopback();
    ASSERT_TRUE(listener) << listener.error();
    const std::uint16_t port = listener->port();
    auto outcome = std::async(std::launch::async, [&runtime, cancel, listener = std::move(*listener), port]() mutable {
      return runtime.block_on(service::wait_for_oauth_callback(std::move(listener), port, 30s, cancel, quick()));
    });
    std::vector<UniqueFd> open;
    if (!before) {
      open.push_back(connect_to(port));
      open.push_back(connect_to(port));
    }
    const auto start = Clock::now();
    cancel.cancel();
    ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(describe(outcome.get()), "Failed(Cancelled)");
    EXPECT_LT(Clock::now() - start, 1s);
    for (const UniqueFd& fd : open) {
      const std::string got = read_all(fd);  // reset when still in the backlog
      EXPECT_TRUE(got.empty() || got == "<reset>") << got;
    }
    EXPECT_FALSE(connect_to(port));
    EXPECT_EQ(errno, ECONNREFUSED);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

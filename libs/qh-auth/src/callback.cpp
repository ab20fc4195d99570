// The callback listener: one thread, one poll loop over the listening socket
// and every accepted connection (all non-blocking), so that no connection can
// hold up another or the cancel and time-limit checks.
#include <qh_base/utf8.hpp>
#include <qh_auth/callback.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <fmt/format.h>

#include <qh_base/html.hpp>

#include <qh_paths/text.hpp>
#include <qh_security/url.hpp>

namespace qh_auth::service {
namespace {

using Clock = std::chrono::steady_clock;
using qh_platform::UniqueFd;

constexpr std::string_view k_timeout_text = "Timeout waiting for OAuth callback";

std::string os_error_text(int err) { return std::system_category().message(err); }

// ---- query reading ----

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded decoding: "+" is a blank, "%XX" a byte,
// invalid UTF-8 replaced.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return qh_base::utf8_lossy(bytes);
}

// The decoded value of the first pair whose decoded name is name; empty
// values count as absent.
std::optional<std::string> query_value(std::string_view query, std::string_view name) {
  while (true) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      if (form_decode(part.substr(0, eq)) == name) {
        std::string value = eq == std::string_view::npos ? std::string() : form_decode(part.substr(eq + 1));
        if (value.empty()) return std::nullopt;
        return value;
      }
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

// ---- answers ----

std::string response(int status, std::string_view reason, std::string_view content_type, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}", status, reason,
      content_type, body.size(), body);
}

std::string bad_request() { return response(400, "Bad Request", "text/plain; charset=UTF-8", "Bad Request"); }

std::string html_response(std::string page) { return response(200, "OK", "text/html; charset=utf-8", page); }

std::string page(std::string_view title, std::string_view background, std::string_view body) {
  return fmt::format(
      "<!DOCTYPE html>\n"
      "<html>\n"
      "<head>\n"
      "    <meta charset=\"UTF-8\">\n"
      "    <title>{}</title>\n"
      "    <style>\n"
      "        body {{\n"
      "            font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif;\n"
      "            display: flex;\n"
      "            justify-content: center;\n"
      "            align-items: center;\n"
      "            height: 100vh;\n"
      "            margin: 0;\n"
      "            background: {};\n"
      "            color: white;\n"
      "        }}\n"
      "        .container {{\n"
      "            text-align: center;\n"
      "            padding: 40px;\n"
      "            background: rgba(255, 255, 255, 0.1);\n"
      "            border-radius: 10px;\n"
      "            backdrop-filter: blur(10px);\n"
      "        }}\n"
      "        h1 {{ margin: 0 0 10px 0; }}\n"
      "        p {{ margin: 0; opacity: 0.9; }}\n"
      "    </style>\n"
      "</head>\n"
      "<body>\n"
      "    <div class=\"container\">\n"
      "        {}\n"
      "    </div>\n"
      "</body>\n"
      "</html>\n",
      title, background, body);
}

// ---- connections ----

struct Connection {
  enum class Phase { Reading, Writing, Draining };

  UniqueFd fd;
  Phase phase = Phase::Reading;
  Clock::time_point deadline;
  std::string in;
  std::string out;
  std::size_t sent = 0;
  std::size_t drained = 0;
  bool carries_outcome = false;
};

enum class Step { KeepOpen, Close };

// What one request head asks for: an outcome with its page, or "Bad Request".
struct Decision {
  std::optional<CallbackOutcome> outcome;
  std::string answer;
};

Decision decide(std::string_view head, std::uint16_t port) {
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t last_space = line.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return {std::nullopt, bad_request()};
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);

  const auto url = qh_security::Url::parse(fmt::format("http://localhost:{}{}", port, target));
  if (!url) return {std::nullopt, bad_request()};
  const std::string query = url->query().value_or("");
  if (auto code = query_value(query, "code")) {
    std::string state = query_value(query, "state").value_or("");
    return {CallbackOutcome{CallbackOutcome::Code{std::move(*code), std::move(state)}}, html_response(success_page())};
  }
  if (auto error = query_value(query, "error")) {
    std::string shown = error_page(*error);
    return {CallbackOutcome{CallbackOutcome::Denied{std::move(*error)}}, html_response(std::move(shown))};
  }
  return {std::nullopt, bad_request()};
}

class Server {
 public:
  Server(CallbackListener listener, std::uint16_t port, const ListenerLimits& limits)
      : m_listener(std::move(listener)), m_port(port), m_limits(limits) {}

  CallbackOutcome run(std::chrono::milliseconds time_limit, const std::shared_ptr<std::atomic<bool>>& cancel_flag) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point give_up = start + time_limit;
    while (true) {
      if (!m_outcome) {
        if (cancel_flag && cancel_flag->load()) {
          finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Cancelled, "Cancelled"}}});
        } else if (Clock::now() >= give_up) {
          finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::TimedOut, std::string(k_timeout_text)}}});
        }
      }
      if (m_outcome && m_connections.empty()) return std::move(*m_outcome);

      std::vector<pollfd> fds;
      std::vector<Connection*> owners;
      if (m_listening) fds.push_back({m_listener_fd(), POLLIN, 0});
      Clock::time_point wake = Clock::now() + m_limits.poll_interval;
      if (!m_outcome) wake = std::min(wake, give_up);
      for (Connection& c : m_connections) {
        fds.push_back({c.fd.get(), static_cast<short>(c.phase == Connection::Phase::Writing ? POLLOUT : POLLIN), 0});
        owners.push_back(&c);
        wake = std::min(wake, c.deadline);
      }
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
      const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<std::int64_t>(0, wait.count())));
      if (ready < 0 && errno != EINTR) {
        finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Listener, os_error_text(errno)}}});
        continue;
      }

      std::size_t index = 0;
      if (m_listening) {
        if (ready > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) accept_all();
        index = 1;
      }
      const Clock::time_point now = Clock::now();
      for (std::size_t i = 0; i < owners.size(); ++i) {
        Connection* c = owners[i];
        if (!alive(c)) continue;  // closed when another connection decided the outcome
        const short revents = ready > 0 ? fds[index + i].revents : short{0};
        Step step = Step::KeepOpen;
        if (revents != 0) step = serve(*c, now);
        if (step == Step::KeepOpen && now >= c->deadline) step = Step::Close;
        if (step == Step::Close) close_connection(c);
      }
    }
  }

 private:
  int m_listener_fd() const { return m_listener.fd(); }

  bool alive(const Connection* c) const {
    return std::any_of(m_connections.begin(), m_connections.end(), [c](const Connection& x) { return &x == c; });
  }

  void close_connection(const Connection* c) {
    m_connections.remove_if([c](const Connection& x) { return &x == c; });
  }

  // The outcome is known: nothing more is accepted, and only the connection
  // that carries the outcome's page (if any) is still served.
  void finish(CallbackOutcome outcome) {
    m_outcome = std::move(outcome);
    m_listening = false;
    m_listener.close();
    m_connections.remove_if([](const Connection& c) { return !c.carries_outcome; });
  }

  void accept_all() {
    while (m_listening) {
      const int fd = ::accept4(m_listener_fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO ||
            err == EPERM || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET ||
            err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH) {
          return;
        }
        finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Listener, os_error_text(err)}}});
        return;
      }
      if (m_connections.size() >= m_limits.max_connections && !make_room()) {
        ::close(fd);  // every connection served has a request to answer: the newcomer waits its turn elsewhere
        continue;
      }
      Connection c;
      c.fd.reset(fd);
      c.deadline = Clock::now() + m_limits.read_deadline;
      m_connections.push_back(std::move(c));
    }
  }

  // Whether the connection has sent (or has waiting in its socket) a whole request
  // line: such a connection is never the one closed to make room.
  static bool has_request_line(const Connection& c) {
    if (c.phase != Connection::Phase::Reading) return true;
    if (c.in.find("\r\n") != std::string::npos) return true;
    char buffer[4096];
    const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    const std::size_t from = c.in.empty() ? 0 : c.in.size() - 1;
    return (c.in + std::string(buffer, static_cast<std::size_t>(n))).find("\r\n", from) != std::string::npos;
  }

  // Closes the oldest connection that has not sent a whole request line; false
  // when there is none.
  bool make_room() {
    const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                   [](const Connection& c) { return !has_request_line(c); });
    if (idle == m_connections.end()) return false;
    m_connections.erase(idle);
    return true;
  }

  Step serve(Connection& c, Clock::time_point now) {
    switch (c.phase) {
      case Connection::Phase::Reading: return read_head(c, now);
      case Connection::Phase::Writing: return write_answer(c, now);
      case Connection::Phase::Draining: return drain(c);
    }
    return Step::Close;
  }

  Step read_head(Connection& c, Clock::time_point now) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return Step::Close;  // the client gave up before its request was whole
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::KeepOpen : Step::Close;
      }
      // Look for the head's end only in what may still complete it.
      const std::size_t from = c.in.size() >= 3 ? c.in.size() - 3 : 0;
      c.in.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = c.in.find("\r\n\r\n", from);
      if (end != std::string::npos && end + 4 <= m_limits.max_head_bytes) {
        const Decision decision = decide(std::string_view(c.in).substr(0, end + 4), m_port);
        c.in.clear();
        start_answer(c, decision.answer, now);
        if (decision.outcome) {
          c.carries_outcome = true;
          finish(*decision.outcome);
        }
        return write_answer(c, now);
      }
      if (c.in.size() > m_limits.max_head_bytes) {
        c.in.clear();
        start_answer(c, bad_request(), now);
        return write_answer(c, now);
      }
    }
  }

  void start_answer(Connection& c, std::string answer, Clock::time_point now) {
    c.phase = Connection::Phase::Writing;
    c.out = std::move(answer);
    c.sent = 0;
    c.deadline = now + m_limits.drain_time;
  }

  Step write_answer(Connection& c, Clock::time_point now) {
    while (c.sent < c.out.size()) {
      const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::KeepOpen : Step::Close;  // a failed answer is dropped
      }
      c.sent += static_cast<std::size_t>(n);
    }
    // All sent: say so, then read what the client still sends until it closes.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.phase = Connection::Phase::Draining;
    c.deadline = now + m_limits.drain_time;
    return drain(c);
  }

  Step drain(Connection& c) {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) return Step::Close;
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? Step::KeepOpen : Step::Close;
      }
      c.drained += static_cast<std::size_t>(n);
      if (c.drained >= m_limits.max_drain_bytes) return Step::Close;
    }
  }

  CallbackListener m_listener;
  std::uint16_t m_port;
  ListenerLimits m_limits;
  bool m_listening = true;
  std::list<Connection> m_connections;
  std::optional<CallbackOutcome> m_outcome;
};

}  // namespace

std::expected<CallbackListener, AuthError> CallbackListener::bind_loopback() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return auth_error(AuthErrorKind::Listener, os_error_text(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return auth_error(AuthErrorKind::Listener, os_error_text(errno));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return auth_error(AuthErrorKind::Listener, os_error_text(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return auth_error(AuthErrorKind::Listener, os_error_text(errno));
  }
  return CallbackListener(std::move(fd), ntohs(address.sin_port));
}

CallbackOutcome wait_for_oauth_callback(CallbackListener listener, std::uint16_t port,
                                        std::chrono::milliseconds time_limit,
                                        std::shared_ptr<std::atomic<bool>> cancel_flag, const ListenerLimits& limits) {
  Server server(std::move(listener), port, limits);
  return server.run(time_limit, cancel_flag);
}

std::string success_page() {
  return page("Авторизация успешна", "linear-gradient(135deg, #667eea 0%, #764ba2 100%)",
              "<h1>✓ Авторизация успешна!</h1>\n"
              "        <p>Вы можете закрыть это окно и вернуться в лаунчер.</p>");
}

std::string error_page(std::string_view provider_error) {
  return page("Ошибка авторизации", "linear-gradient(135deg, #f093fb 0%, #f5576c 100%)",
              fmt::format("<h1>✗ Ошибка авторизации</h1>\n"
                          "        <p>{}</p>\n"
                          "        <p style=\"margin-top: 10px; font-size: 14px;\">Закройте это окно и попробуйте снова.</p>",
                          qh_base::escape_html(provider_error)));
}

}  // namespace qh_auth::service

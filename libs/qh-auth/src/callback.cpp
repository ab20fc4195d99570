// The callback listener: an acceptor and a coroutine per connection on one
// strand of the runtime, each connection under its own watchdog.
#include <qh_base/utf8.hpp>
#include <qh_auth/callback.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include <qh_base/ascii.hpp>
#include <qh_base/html.hpp>

#include <qh_paths/text.hpp>
#include <qh_rt/time.hpp>
#include <qh_security/url.hpp>

namespace qh_auth::service {
namespace {


constexpr std::string_view k_timeout_text = "Timeout waiting for OAuth callback";

std::string os_error_text(int err) { return std::system_category().message(err); }

// ---- query reading ----

int hex_value(char c) { return qh_base::is_ascii_hex_digit(c) ? qh_base::hex_digit_value(c) : -1; }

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

using asio::ip::tcp;
constexpr auto k_as_tuple = asio::experimental::as_tuple(asio::use_awaitable);

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) {}

  tcp::socket socket;
  std::string in;             // the request head as far as it came
  bool head_read = false;     // the whole head came: the connection is being answered
  bool carries_outcome = false;
};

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

// Whether the connection has sent its whole request head, read or still waiting in
// its socket: only such a connection is kept when room is made. One whose head
// is still short of its blank line (however much of it came) may be closed.
bool has_whole_head(Connection& c, std::size_t max_head_bytes) {
  if (c.head_read) return true;
  if (c.in.size() >= max_head_bytes) return false;  // past its cap: "Bad Request" at most
  // The head's end may begin in the last bytes read and end in those waiting.
  const std::size_t kept = std::min<std::size_t>(c.in.size(), 3);
  std::string head = c.in.substr(c.in.size() - kept);
  head.resize(kept + max_head_bytes - c.in.size());
  const ssize_t n = ::recv(c.socket.native_handle(), head.data() + kept, head.size() - kept, MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  head.resize(kept + static_cast<std::size_t>(n));
  return head.find("\r\n\r\n") != std::string::npos;
}

// The request head up to and including its blank line; an empty text when it
// outgrew the cap (answered "Bad Request"); nothing when the client gave up or
// the connection was closed. Bytes go from the socket into c.in in one step
// (the wait only peeks), so that has_whole_head sees every byte received.
asio::awaitable<std::optional<std::string>> read_head(Connection& c, std::size_t max_head_bytes) {
  std::array<char, 4096> buffer{};
  while (true) {
    auto [error, peeked] =
        co_await c.socket.async_receive(asio::buffer(buffer), tcp::socket::message_peek, k_as_tuple);
    (void)peeked;
    if (error) co_return std::nullopt;
    const ssize_t n = ::recv(c.socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n == 0) co_return std::nullopt;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      co_return std::nullopt;
    }
    // Look for the head's end only in what may still complete it.
    const std::size_t from = c.in.size() >= 3 ? c.in.size() - 3 : 0;
    c.in.append(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t end = c.in.find("\r\n\r\n", from);
    if (end != std::string::npos && end + 4 <= max_head_bytes) {
      c.head_read = true;
      co_return c.in.substr(0, end + 4);
    }
    if (c.in.size() > max_head_bytes) co_return std::string();
  }
}

asio::awaitable<bool> write_answer(tcp::socket& socket, const std::string& answer) {
  auto [error, written] = co_await asio::async_write(socket, asio::buffer(answer), k_as_tuple);
  co_return !error && written == answer.size();
}

// Reads and drops what the client still sends until it closes or max_bytes came.
asio::awaitable<void> drain(tcp::socket& socket, std::size_t max_bytes) {
  std::array<char, 4096> buffer{};
  std::size_t drained = 0;
  while (drained < max_bytes) {
    auto [error, n] = co_await socket.async_read_some(asio::buffer(buffer), k_as_tuple);
    if (error) co_return;
    drained += n;
  }
}

// One wait: the acceptor, the connections being served and the outcome once
// known. The wait's coroutine and every connection's run on one strand.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::acceptor acceptor, std::uint16_t port, const ListenerLimits& limits)
      : m_acceptor(std::move(acceptor)), m_port(port), m_limits(limits) {}

  asio::awaitable<CallbackOutcome> run(std::chrono::milliseconds time_limit, qh_rt::CancellationToken cancel) {
    const auto accepted = co_await qh_rt::with_timeout(accept_loop(), time_limit, std::move(cancel));
    if (!m_outcome) {
      if (!accepted && accepted.error() == qh_rt::Interrupted::Cancelled) {
        finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Cancelled, "Cancelled"}}}, nullptr);
      } else {
        finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::TimedOut, std::string(k_timeout_text)}}},
               nullptr);
      }
    }
    co_await m_answered.cancelled();  // the page of the outcome is sent (or given up)
    co_return std::move(*m_outcome);
  }

  // Accepts until the outcome is known (the acceptor is closed then) or the
  // listener fails.
  asio::awaitable<void> accept_loop() {
    while (m_acceptor.is_open()) {
      tcp::socket socket(m_acceptor.get_executor());
      auto [error] = co_await m_acceptor.async_accept(socket, k_as_tuple);
      if (!m_acceptor.is_open()) co_return;
      if (error == asio::error::operation_aborted) throw std::system_error(error);  // the time limit or the token
      if (error) {
        if (one_connection_failed(error.value())) continue;
        finish(CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Listener, error.message()}}}, nullptr);
        co_return;
      }
      (void)::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
      admit(std::move(socket));
    }
  }

  // An accept error that concerns only the connection being accepted (given
  // up, or a network error passed on by accept): the next one is accepted.
  static bool one_connection_failed(int err) {
    return err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == EPROTO ||
           err == EPERM || err == ENETDOWN || err == ENOPROTOOPT || err == EHOSTDOWN || err == ENONET ||
           err == EHOSTUNREACH || err == EOPNOTSUPP || err == ENETUNREACH;
  }

  void admit(tcp::socket socket) {
    if (m_connections.size() >= m_limits.max_connections && !make_room()) {
      close(socket);  // every connection served has a request to answer: the newcomer waits its turn elsewhere
      return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket));
    m_connections.push_back(connection);
    asio::co_spawn(m_acceptor.get_executor(), serve(shared_from_this(), std::move(connection)), asio::detached);
  }

  // Closes the oldest connection that has not sent its whole request head; false
  // when every connection has.
  bool make_room() {
    const auto idle = std::find_if(m_connections.begin(), m_connections.end(),
                                   [this](const auto& c) { return !has_whole_head(*c, m_limits.max_head_bytes); });
    if (idle == m_connections.end()) return false;
    close((*idle)->socket);
    m_connections.erase(idle);
    return true;
  }

  static void close(tcp::socket& socket) {
    asio::error_code ignored;
    socket.close(ignored);
  }

  // Closes the listener and every connection.
  void stop() {
    asio::error_code ignored;
    m_acceptor.close(ignored);
    for (const auto& c : m_connections) close(c->socket);
    m_connections.clear();
  }

 private:
  // The outcome is known: nothing more is accepted, and only the connection
  // that carries the outcome's page (if any) is still served.
  void finish(CallbackOutcome outcome, const Connection* carrier) {
    m_outcome = std::move(outcome);
    asio::error_code ignored;
    m_acceptor.close(ignored);
    std::erase_if(m_connections, [carrier](const auto& c) {
      if (c.get() == carrier) return false;
      close(c->socket);
      return true;
    });
    if (carrier == nullptr) m_answered.cancel();
  }

  // One connection under its watchdog: its request head within the read
  // deadline, then its answer and what the client still sends within the drain
  // time each.
  static asio::awaitable<void> serve(std::shared_ptr<Session> self, std::shared_ptr<Connection> c) {
    co_await self->answer(*c);
    close(c->socket);
    std::erase(self->m_connections, c);
    if (c->carries_outcome) self->m_answered.cancel();
  }

  asio::awaitable<void> answer(Connection& c) {
    const auto head = co_await qh_rt::with_timeout(read_head(c, m_limits.max_head_bytes), m_limits.read_deadline);
    // Too slow, gone, or closed meanwhile (for room, or because the outcome is known).
    if (!head || !*head || !c.socket.is_open()) co_return;
    c.head_read = true;
    c.in.clear();
    Decision decision = (*head)->empty() ? Decision{std::nullopt, bad_request()} : decide(**head, m_port);
    if (decision.outcome) {
      c.carries_outcome = true;
      finish(std::move(*decision.outcome), &c);
    }
    const auto written = co_await qh_rt::with_timeout(write_answer(c.socket, decision.answer), m_limits.drain_time);
    if (!written || !*written) co_return;  // a failed answer is dropped
    // All sent: say so, then read what the client still sends until it closes,
    // so that closing does not reset the answer away.
    asio::error_code ignored;
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    (void)co_await qh_rt::with_timeout(drain(c.socket, m_limits.max_drain_bytes), m_limits.drain_time);
  }

  tcp::acceptor m_acceptor;
  std::uint16_t m_port;
  ListenerLimits m_limits;
  std::list<std::shared_ptr<Connection>> m_connections;
  std::optional<CallbackOutcome> m_outcome;
  // Cancelled once the connection that carries the outcome's page is done, or
  // at once when the outcome has no page.
  qh_rt::CancellationToken m_answered;
};

}  // namespace

std::expected<CallbackListener, AuthError> CallbackListener::bind_loopback() {
  qh_base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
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

asio::awaitable<CallbackOutcome> wait_for_oauth_callback(CallbackListener listener, std::uint16_t port,
                                                        std::chrono::milliseconds time_limit,
                                                        qh_rt::CancellationToken cancel, ListenerLimits limits) {
  tcp::acceptor acceptor(co_await asio::this_coro::executor);
  qh_base::UniqueFd fd = std::move(listener).take();
  asio::error_code error;
  acceptor.assign(tcp::v4(), fd.get(), error);
  if (error) co_return CallbackOutcome{CallbackOutcome::Failed{{AuthErrorKind::Listener, error.message()}}};
  (void)fd.release();
  auto session = std::make_shared<Session>(std::move(acceptor), port, limits);
  try {
    co_return co_await session->run(time_limit, std::move(cancel));
  } catch (...) {
    session->stop();  // the wait itself was aborted: nothing more is served
    throw;
  }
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

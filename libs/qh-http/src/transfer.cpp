// One request hop: the curl easy handle, its callbacks (on the network thread)
// and the consumer's waits for the head and the body chunks.
#include <algorithm>

#include <asio/associated_executor.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "client_core.hpp"
#include "qh_base/ascii.hpp"

namespace qh_http::detail {
namespace {

constexpr std::size_t kChunkReserve = 256 * 1024;
constexpr std::size_t kRingNow = std::size_t{1} << 20;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}


// Closes the gate of an execution context when the context shuts down. A service
// added after the context's scheduler and timers is shut down before them.
class GateService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit GateService(asio::execution_context& context)
      : asio::execution_context::service(context), m_gate(std::make_shared<ConsumerGate>()) {}
  [[nodiscard]] const std::shared_ptr<ConsumerGate>& gate() const { return m_gate; }

 private:
  void shutdown() override {
    std::lock_guard lock(m_gate->mutex);
    m_gate->open = false;
  }
  std::shared_ptr<ConsumerGate> m_gate;
};

asio::execution_context::id GateService::id;

}  // namespace

Transfer::Transfer(std::shared_ptr<ClientCore> core, asio::any_io_executor consumer, const Request& request,
                   std::string server_name, bool server_name_is_ip)
    : m_core(std::move(core)),
      m_easy(m_core->take_easy()),
      m_server_name(std::move(server_name)),
      m_server_name_is_ip(server_name_is_ip),
      m_pause_threshold(m_core->config().pause_threshold),
      m_ring_now(std::min(kRingNow, m_pause_threshold / 2)),
      m_gather(std::min(request.gather_bytes, m_ring_now)),
      m_request_body(request.body),
      m_timer(std::in_place, consumer) {
  // After the timer, which brings the context's timer service and reactor along.
  m_gate = asio::use_service<GateService>(asio::query(consumer, asio::execution::context)).gate();
  m_core->transfer_made();
  const auto& cfg = m_core->config();
  curl_easy_setopt(m_easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(m_easy, CURLOPT_PRIVATE, this);
  curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error_buffer);
  curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(m_easy, CURLOPT_USERAGENT, cfg.user_agent.c_str());
  curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(cfg.connect_timeout.count()));
  curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
  // Certificates are checked by the configured verifier alone, on every new connection:
  // no connection resumes a TLS session (a reused handle keeps its session cache).
  curl_easy_setopt(m_easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(m_easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(m_easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETFUNCTION, &ClientCore::on_close_socket);
  curl_easy_setopt(m_easy, CURLOPT_CLOSESOCKETDATA, m_core.get());
  curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_FUNCTION, &Transfer::on_ssl_ctx);
  curl_easy_setopt(m_easy, CURLOPT_SSL_CTX_DATA, this);
  if (!cfg.resolve.empty()) {
    for (const auto& entry : cfg.resolve) m_resolve_list = curl_slist_append(m_resolve_list, entry.c_str());
    curl_easy_setopt(m_easy, CURLOPT_RESOLVE, m_resolve_list);
  }

  switch (request.method) {
    case Method::Get:
      break;
    case Method::Head:
      curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L);
      break;
    case Method::Post:
      curl_easy_setopt(m_easy, CURLOPT_POST, 1L);
      break;
    case Method::Put:
    case Method::Delete:
      curl_easy_setopt(m_easy, CURLOPT_CUSTOMREQUEST, std::string(method_name(request.method)).c_str());
      break;
  }
  if (request.method == Method::Post || !m_request_body.empty()) {
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(m_request_body.size()));
    curl_easy_setopt(m_easy, CURLOPT_POSTFIELDS, m_request_body.data());
  }
  for (const auto& [name, value] : request.headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    m_header_list = curl_slist_append(m_header_list, line.c_str());
  }
  for (const auto& [name, value] : request.secret_headers) {
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    m_header_list = curl_slist_append(m_header_list, line.c_str());
  }
  // No "Expect: 100-continue" round trip for larger bodies.
  m_header_list = curl_slist_append(m_header_list, "Expect:");
  curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_header_list);
}

Transfer::~Transfer() {
  m_core->give_buffer(std::move(m_body));
  m_core->give_buffer(std::move(m_spare));
  m_core->give_easy(m_easy);
  curl_slist_free_all(m_header_list);
  curl_slist_free_all(m_resolve_list);
  m_core->transfer_gone();
}

// ---- network side -----------------------------------------------------------

std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* self = static_cast<Transfer*>(userp);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  bool ring = false, soon = false;
  {
    std::lock_guard lock(self->m_mutex);
    if (self->m_head_done) return n;  // trailers
    if (line.starts_with("HTTP/")) {
      self->m_headers.clear();
      auto sp = line.find(' ');
      unsigned code = 0;
      for (std::size_t i = sp == std::string_view::npos ? line.size() : sp + 1;
           i < line.size() && qh_base::is_ascii_digit(line[i]); ++i)
        code = code * 10 + static_cast<unsigned>(line[i] - '0');
      self->m_status = static_cast<std::uint16_t>(code);
    } else if (trim(line).empty()) {
      // The end of a head; an interim (1xx) head is followed by the real one.
      if (self->m_status >= 200 || self->m_status < 100) {
        self->m_head_done = true;
        ring = self->m_waiting && !self->m_ring_deferred;
        // A consumer that gathers the body is woken with its first bytes or the
        // end (a small body: one wake-up for head and body), or a little later.
        if (ring && self->m_gather > 0) {
          ring = false;
          soon = !self->m_ring_soon;
        }
      }
    } else {
      auto colon = line.find(':');
      if (colon != std::string_view::npos)
        self->m_headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
  }
  if (ring) {
    self->defer_ring();
  } else if (soon) {
    self->m_ring_soon = true;
    self->m_core->ring_soon(self->shared_from_this());
  }
  return n;
}

void Transfer::size_body_locked() {
  // The bytes still to come as announced; at least a buffer that later transfers
  // can reuse, at most what a waiting consumer is woken with (plus one write): it
  // takes the buffer then, and a buffer of that size goes back to the client's shelf
  // for the next transfer instead of being given back and faulted in again. A
  // consumer that falls behind makes it grow, up to the pause threshold.
  std::size_t want = kChunkReserve;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0 &&
      static_cast<std::uint64_t>(announced) > m_received) {
    const std::uint64_t left = static_cast<std::uint64_t>(announced) - m_received;
    const std::uint64_t most = std::max<std::uint64_t>(want, m_ring_now + CURL_MAX_WRITE_SIZE);
    want = static_cast<std::size_t>(std::clamp<std::uint64_t>(left, want, most));
  }
  if (m_body.capacity() >= want) return;
  if (m_body.capacity() < kChunkReserve) m_body = m_core->take_buffer();
  m_body.reserve(want);
}

std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* userp) {
  auto* self = static_cast<Transfer*>(userp);
  const std::size_t n = size * count;
  bool ring = false, now = false, soon = false;
  {
    std::lock_guard lock(self->m_mutex);
    if (self->m_body.size() >= self->m_pause_threshold) {
      self->m_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    // An empty buffer gets room for the bytes announced, so that appending seldom
    // moves what it holds.
    if (self->m_body.empty()) self->size_body_locked();
    self->m_body.append(data, n);
    self->m_received += n;
    if (self->m_waiting && self->m_body.size() >= self->m_ring_now) {
      // Enough for the consumer to work on while curl goes on reading.
      self->m_waiting = false;
      now = true;
    } else if (self->m_waiting && !self->m_ring_deferred) {
      // Below the gathered size the consumer is woken a little later, unless more
      // bytes or the end come first.
      ring = self->m_body.size() >= self->m_gather;
      soon = !ring && !self->m_ring_soon;
    }
  }
  if (now) {
    self->ring_bell();
  } else if (ring) {
    self->defer_ring();
  } else if (soon) {
    self->m_ring_soon = true;
    self->m_core->ring_soon(self->shared_from_this());
  }
  return n;
}

CURLcode Transfer::on_ssl_ctx(CURL*, void* ssl_ctx, void* userp) {
  auto* self = static_cast<Transfer*>(userp);
  return install_verifier(ssl_ctx, self->m_core->config().verifier, self->shared_from_this());
}

void Transfer::set_cert_error(CertError error) {
  std::lock_guard lock(m_mutex);
  m_cert_error = std::move(error);
}

void Transfer::on_done(CURLcode result) {
  std::optional<HttpError> error;
  if (result != CURLE_OK) error = error_for(result);
  bool ring = false;
  {
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_error = std::move(error);
    if (!m_error) m_head_done = true;
    ring = m_waiting && !m_ring_deferred;
  }
  if (ring) defer_ring();
}

HttpError Transfer::error_for(CURLcode result) const {
  HttpError e;
  e.message = m_error_buffer[0] != '\0' ? std::string(m_error_buffer) : std::string(curl_easy_strerror(result));
  switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      e.kind = HttpErrorKind::Resolve;
      break;
    case CURLE_COULDNT_CONNECT:
      e.kind = HttpErrorKind::Connect;
      break;
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected = 0;
      curl_easy_getinfo(m_easy, CURLINFO_CONNECT_TIME_T, &connected);
      e.kind = connected == 0 ? HttpErrorKind::Connect : HttpErrorKind::Receive;
      break;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      e.kind = HttpErrorKind::Tls;
      break;
    case CURLE_SEND_ERROR:
      e.kind = HttpErrorKind::Send;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      e.kind = HttpErrorKind::Receive;
      break;
    default:
      e.kind = HttpErrorKind::Other;
      break;
  }
  std::lock_guard lock(m_mutex);
  if (m_cert_error) {
    e.kind = HttpErrorKind::Tls;
    e.cert = m_cert_error;
  }
  return e;
}

void Transfer::ring_bell() {
  std::lock_guard gate(m_gate->mutex);
  std::lock_guard lock(m_mutex);
  m_rung = true;
  if (m_timer_waiting && m_timer && m_gate->open) {
    m_timer_waiting = false;
    m_timer->cancel();
  }
}

void Transfer::defer_ring() {
  m_ring_deferred = true;
  m_core->ring_after_action(shared_from_this());
}

void Transfer::ring_deferred() {
  m_ring_deferred = false;
  ring_bell();
}

void Transfer::ring_gathered() {
  m_ring_soon = false;
  {
    std::lock_guard lock(m_mutex);
    const bool news = !m_body.empty() || (m_head_done && !m_head_seen);
    if (!m_waiting || !news) return;  // woken already, or nothing to give
  }
  ring_bell();
}

// ---- consumer side ----------------------------------------------------------

asio::awaitable<void> Transfer::wait_bell(Deadline deadline) {
  auto token = asio::experimental::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(asio::error_code)>(
      [this, deadline](auto handler) {
        std::lock_guard lock(m_mutex);
        if (m_rung) {
          auto executor = asio::get_associated_executor(handler, m_timer->get_executor());
          asio::post(executor, [handler = std::move(handler)]() mutable { std::move(handler)(asio::error_code{}); });
          return;
        }
        if (const Deadline expiry = m_timer->expiry(); deadline < expiry || expiry <= std::chrono::steady_clock::now()) {
          m_timer->expires_at(deadline);
        }
        m_timer_waiting = true;
        m_timer->async_wait(std::move(handler));
      },
      token);
  std::lock_guard lock(m_mutex);
  m_timer_waiting = false;
  // A cancelled wait throws operation_aborted, as every cancelled await does;
  // a wait the bell ended was cancelled by the bell.
  if (ec == asio::error::operation_aborted && !m_rung) throw asio::system_error(ec);
}

asio::awaitable<std::expected<void, HttpError>> Transfer::wait_head(Deadline deadline) {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      // A whole head counts even when the transfer has failed since: the body's
      // bytes and then the failure follow through next_chunk, so that what came
      // before a connection broke is not lost (a download resumes from it).
      if (m_head_done) {
        m_head_seen = true;
        co_return std::expected<void, HttpError>{};
      }
      if (m_error) co_return std::unexpected(*m_error);
      if (std::chrono::steady_clock::now() >= deadline)
        co_return std::unexpected(HttpError{HttpErrorKind::HeadTimeout, "response head timed out", std::nullopt});
      m_waiting = true;
      m_rung = false;
    }
    co_await wait_bell(deadline);
    std::lock_guard lock(m_mutex);
    m_waiting = false;
  }
}

std::optional<std::expected<std::optional<Chunk>, HttpError>> Transfer::take_chunk_locked(bool& resume) {
  if (!m_body.empty()) {
    Chunk chunk;
    chunk.swap(m_body);
    m_body.swap(m_spare);  // a buffer handed back by recycle(), when there is one
    resume = m_paused;
    m_paused = false;
    return std::optional<Chunk>(std::move(chunk));
  }
  if (m_done) {
    if (m_error) return std::unexpected(*m_error);
    return std::optional<Chunk>{};
  }
  return std::nullopt;
}

std::optional<std::expected<std::optional<Chunk>, HttpError>> Transfer::ready_chunk() {
  bool resume = false;
  std::optional<std::expected<std::optional<Chunk>, HttpError>> taken;
  {
    std::lock_guard lock(m_mutex);
    taken = take_chunk_locked(resume);
  }
  if (resume) m_core->unpause(shared_from_this());
  return taken;
}

asio::awaitable<std::expected<std::optional<Chunk>, HttpError>> Transfer::next_chunk(Deadline deadline) {
  for (;;) {
    bool resume = false;
    std::optional<std::expected<std::optional<Chunk>, HttpError>> taken;
    {
      std::lock_guard lock(m_mutex);
      taken = take_chunk_locked(resume);
      if (!taken) {
        if (std::chrono::steady_clock::now() >= deadline)
          co_return std::unexpected(HttpError{HttpErrorKind::BodyTimeout, "no body data within the time-out", std::nullopt});
        m_waiting = true;
        m_rung = false;
      }
    }
    if (taken) {
      if (resume) m_core->unpause(shared_from_this());
      co_return std::move(*taken);
    }
    co_await wait_bell(deadline);
    std::lock_guard lock(m_mutex);
    m_waiting = false;
  }
}

void Transfer::abort() { m_core->abort(shared_from_this()); }

void Transfer::drop_consumer() {
  bool done = false;
  {
    std::lock_guard lock(m_mutex);
    m_timer_waiting = false;
    m_timer.reset();
    done = m_done;
  }
  if (!done) abort();
}

void Transfer::recycle(Chunk&& chunk) {
  chunk.clear();
  {
    std::lock_guard lock(m_mutex);
    if (chunk.capacity() > m_spare.capacity()) m_spare.swap(chunk);
  }
  m_core->give_buffer(std::move(chunk));  // the smaller one, for another transfer
}

std::uint16_t Transfer::status() const {
  std::lock_guard lock(m_mutex);
  return m_status;
}

Headers Transfer::headers() const {
  std::lock_guard lock(m_mutex);
  return m_headers;
}

}  // namespace qh_http::detail

// HttpClient::send with its redirect rules, and the Response pull API.
#include "qh_http/client.hpp"

#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>

#include "client_core.hpp"
#include "qh_base/try.hpp"

namespace qh_http {
namespace {

// Other 3xx answers, such as 300 and 304, are handed to the caller even when they carry a
// Location.
bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(const qh_security::Url& a, const qh_security::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() && a.port_or_known_default() == b.port_or_known_default();
}

// Each header is wrapped in a list of one so that find_header does the matching, ignoring case;
// repeated headers of a name all go.
void remove_headers(Headers& headers, std::initializer_list<std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    for (auto name : names)
      if (find_header(Headers{h}, name)) return true;
    return false;
  });
}

HttpError error(HttpErrorKind kind, std::string message) { return HttpError{kind, std::move(message), std::nullopt}; }

// Lets go of a started transfer (aborting it unless it has finished) when it goes
// out of scope, unless it was handed over.
class DropUnlessHandedOver {
 public:
  explicit DropUnlessHandedOver(std::shared_ptr<detail::Transfer> transfer) : m_transfer(std::move(transfer)) {}
  DropUnlessHandedOver(const DropUnlessHandedOver&) = delete;
  DropUnlessHandedOver& operator=(const DropUnlessHandedOver&) = delete;
  ~DropUnlessHandedOver() {
    if (m_transfer) m_transfer->drop_consumer();
  }
  // Moving the pointer out leaves the guard empty, so its destructor no longer drops the transfer.
  std::shared_ptr<detail::Transfer> hand_over() { return std::move(m_transfer); }

 private:
  std::shared_ptr<detail::Transfer> m_transfer;
};

}  // namespace

// ---- HttpClient ---------------------------------------------------------------

std::shared_ptr<HttpClient> HttpClient::create(ClientConfig config) {
  if (!config.verifier) {
    auto standard = make_web_pki_verifier({});
    if (standard) config.verifier = *standard;
  }
  // The constructor is private, which std::make_shared could not reach, hence the plain new.
  return std::shared_ptr<HttpClient>(
      new HttpClient(std::make_shared<detail::ClientCore>(std::move(config))));
}

HttpClient::HttpClient(std::shared_ptr<detail::ClientCore> core) : m_core(std::move(core)) {}
HttpClient::~HttpClient() = default;

const ClientConfig& HttpClient::config() const { return m_core->config(); }

// Not a coroutine itself, so m_core is read at the call; a coroutine body would read it only once
// awaited, when the client may be gone.
asio::awaitable<void> HttpClient::shutdown() const { return detail::ClientCore::transfers_gone(m_core); }

asio::awaitable<std::expected<Response, HttpError>> HttpClient::send(Request request,
                                                                     std::chrono::steady_clock::duration head_timeout) {
  // One deadline covers all hops: with 5 s allowed and 2 s spent on a redirect, the next hop has 3
  // s left.
  const auto deadline = std::chrono::steady_clock::now() + head_timeout;
  auto executor = co_await asio::this_coro::executor;
  const auto& cfg = m_core->config();

  auto url = qh_security::Url::parse(request.url);
  if (!url) co_return std::unexpected(error(HttpErrorKind::Other, "invalid URL: " + request.url));

  for (int hop = 0;; ++hop) {
    const auto& host = url->host();
    std::string server_name = url->hostname();
    const bool is_ip = host && (host->kind == qh_security::HostKind::Ipv4 || host->kind == qh_security::HostKind::Ipv6);
    // A URL writes IPv6 hosts in brackets, but the verifier expects the bare address: "[::1]"
    // becomes "::1".
    if (host && host->kind == qh_security::HostKind::Ipv6 && server_name.size() >= 2)
      server_name = server_name.substr(1, server_name.size() - 2);
    // The transfer gets its own copy; request itself carries the method, body and headers, as
    // edited below, from hop to hop.
    Request hop_request = request;
    hop_request.url = url->href_without_fragment();

    auto transfer = std::make_shared<detail::Transfer>(m_core, executor, hop_request, server_name, is_ip);
    m_core->start(transfer);
    // The transfer is aborted on every way out but the hand-over to its Response:
    // an error, a redirect, a cancelled wait, and a frame destroyed while it waits
    // (a runtime that ends with the request in flight). A transfer left running
    // would keep the client's core alive, and the core it.
    DropUnlessHandedOver guard(transfer);
    QH_CO_TRY_VOID(co_await transfer->wait_head(deadline));
    const std::uint16_t status = transfer->status();
    Headers headers = transfer->headers();
    // This is a view into the local headers, so they must not be moved or changed while location
    // is still read; the move below happens only on the path that returns.
    auto location = find_header(headers, "Location");
    if (cfg.redirects == RedirectPolicy::None || !is_redirect(status) || !location) {
      co_return Response(guard.hand_over(), status, std::move(headers), hop_request.url);
    }

    // Hop 0 is the first request, so 20 redirects are followed and a 21st is refused; an ordinary
    // answer at hop 20 has already been returned.
    if (hop == kMaxRedirects) co_return std::unexpected(error(HttpErrorKind::TooManyRedirects, "too many redirects"));
    auto target = qh_security::Url::parse(*location, &*url);
    if (!target)
      co_return std::unexpected(error(HttpErrorKind::RedirectRefused, "invalid redirect location: " + std::string(*location)));
    // A hop never leaves https, whatever the policy allows a first request (plain
    // http to the loopback host is for addresses the launcher opens itself).
    if (request.redirect_check == RedirectCheck::ClientPolicy) {
      auto checked = qh_security::check_url(target->href(), cfg.trust);
      if (!checked) co_return std::unexpected(error(HttpErrorKind::RedirectRefused, qh_security::to_string(checked.error())));
    }
    if (target->scheme() != "https")
      co_return std::unexpected(error(HttpErrorKind::RedirectRefused, "redirect to a non-https address: " + target->href()));

    // 303 turns any request but HEAD into a GET; 301 and 302 turn a POST into a GET
    // (as browsers do); 307 and 308 repeat the request with its body.
    if ((status == 303 && request.method != Method::Head) || ((status == 301 || status == 302) && request.method == Method::Post)) {
      // The change lasts for later hops: a POST turned into a GET by a 302 stays a GET through a
      // following 307.
      request.method = Method::Get;
      request.body.clear();
      remove_headers(request.headers, {"Content-Type", "Content-Length"});
    }
    const bool cross_origin = !same_origin(*url, *target);
    if (cross_origin) {
      // Comes after the method rewrite, so a POST answered by 303 may go to another origin with
      // its body gone, while a 307 that still has a body is refused.
      if (!request.body.empty())
        co_return std::unexpected(error(HttpErrorKind::RedirectRefused,
                                        "redirect to another host would send the request body again: " + target->href()));
      // Removed for good: a chain that leaves an origin and comes back does not get these headers
      // again.
      remove_headers(request.headers, {"Authorization", "Cookie", "Proxy-Authorization"});
      request.secret_headers.clear();
    }
    // The origin comparison above needs the old URL, so it is replaced last. The guard then goes
    // out of scope and drops the redirect's transfer before the next one starts.
    url = std::move(*target);
  }
}

// ---- Response -------------------------------------------------------------------

Response::Response(std::shared_ptr<detail::Transfer> transfer, std::uint16_t status, Headers headers, std::string url)
    : m_transfer(std::move(transfer)), m_status(status), m_headers(std::move(headers)), m_url(std::move(url)) {}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept {
  if (this != &other) {
    // Releasing the pointer alone would skip drop_consumer, so the old transfer is dropped first;
    // without the self check, a self-move would drop the transfer it means to keep.
    if (m_transfer) m_transfer->drop_consumer();
    m_transfer = std::move(other.m_transfer);
    m_status = other.m_status;
    m_headers = std::move(other.m_headers);
    m_url = std::move(other.m_url);
  }
  return *this;
}

Response::~Response() {
  if (m_transfer) m_transfer->drop_consumer();
}

std::optional<std::uint64_t> Response::content_length() const {
  auto value = header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  // The whole value must be a number that fits 64 bits; "12 bytes" or an overflowing length counts
  // as not announced.
  if (ec != std::errc() || p != value->data() + value->size()) return std::nullopt;
  return n;
}

asio::awaitable<std::expected<std::optional<Chunk>, HttpError>> Response::next_chunk(
    std::chrono::steady_clock::duration timeout) {
  // A Response that was moved from has no transfer and reads as a body at its end.
  if (!m_transfer) co_return std::optional<Chunk>{};
  co_return co_await m_transfer->next_chunk(std::chrono::steady_clock::now() + timeout);
}

std::optional<std::expected<std::optional<Chunk>, HttpError>> Response::ready_chunk() {
  // The outer optional is set and the inner one empty, which means end of body; an empty outer one
  // would mean that a read has to wait.
  if (!m_transfer) return std::optional<Chunk>{};
  return m_transfer->ready_chunk();
}

void Response::recycle(Chunk&& chunk) {
  if (m_transfer) m_transfer->recycle(std::move(chunk));
}

asio::awaitable<std::expected<std::string, HttpError>> Response::read_all(std::chrono::steady_clock::duration chunk_timeout,
                                                                          std::size_t max_bytes) {
  auto too_big = [&] {
    return HttpError{HttpErrorKind::Other, "response body larger than " + std::to_string(max_bytes) + " bytes", std::nullopt};
  };
  // An announced length over the limit is refused before any chunk is read; one equal to the limit
  // is accepted.
  if (auto announced = content_length(); announced && *announced > max_bytes) {
    if (m_transfer) m_transfer->abort();
    co_return std::unexpected(too_big());
  }
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk(chunk_timeout);
    // Bytes gathered so far are discarded with the error; no partial body is returned.
    if (!chunk) co_return std::unexpected(chunk.error());
    if (!*chunk) co_return body;
    // Covers bodies without a usable Content-Length. The test comes before the append: with a
    // limit of 10, 8 bytes held and 3 arriving stop the read.
    if (body.size() + (*chunk)->size() > max_bytes) {
      if (m_transfer) m_transfer->abort();
      co_return std::unexpected(too_big());
    }
    // Taking over the first chunk's buffer spares a copy when the body arrives in one piece.
    if (body.empty()) body = std::move(**chunk);
    else body += **chunk;
  }
}

}  // namespace qh_http

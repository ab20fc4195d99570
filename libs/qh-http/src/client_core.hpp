// Internals of the client: the curl multi handle driven on the network thread
// (socket and timer callbacks bridged to Asio) and one Transfer per request hop.
#pragma once

#include <curl/curl.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qh_rt/channel.hpp"

#include "net_thread.hpp"
#include "qh_http/client.hpp"

namespace qh_http::detail {

class Transfer;

// One socket that curl asked us to watch.
struct SocketWatch {
  SocketWatch(const asio::any_io_executor& io, curl_socket_t socket) : descriptor(io, socket), fd(socket) {}
  asio::posix::stream_descriptor descriptor;
  curl_socket_t fd = CURL_SOCKET_BAD;
  int want = 0;  // CURL_POLL_IN / OUT / INOUT
  bool read_pending = false;
  bool write_pending = false;
  bool removed = false;
};

class ClientCore : public std::enable_shared_from_this<ClientCore> {
 public:
  explicit ClientCore(ClientConfig config);
  ~ClientCore();

  // All three may be called from any thread; the work runs on the network thread.
  // Starts that come while earlier ones still wait for the network thread join
  // them: the thread is woken once for the lot.
  void start(std::shared_ptr<Transfer> transfer);
  void abort(std::shared_ptr<Transfer> transfer);
  void unpause(std::shared_ptr<Transfer> transfer);

  // Network thread only: the transfer ends as aborted.
  void abort_now(Transfer& transfer);

  [[nodiscard]] const ClientConfig& config() const { return m_config; }

  // Network thread only: wakes the transfer's consumer once the current curl call
  // returns, so that the many small writes of one socket event wake it once.
  void ring_after_action(std::shared_ptr<Transfer> transfer) { m_rings.push_back(std::move(transfer)); }
  // Network thread only: wakes the transfer's consumer within kGatherDelay, unless
  // more bytes, the end or an error have woken it by then.
  void ring_soon(const std::shared_ptr<Transfer>& transfer);

  // Body buffers that finished transfers left, handed to later ones so that their
  // memory stays mapped instead of being given back and faulted in again. Any thread.
  [[nodiscard]] std::string take_buffer();
  void give_buffer(std::string&& buffer);

  // Easy handles that finished transfers left, reset to curl's defaults, so that a
  // transfer does not make and free one of its own. Any thread; a handle given back
  // is in no multi handle. take_easy gives nullptr only when curl has no memory.
  [[nodiscard]] CURL* take_easy();
  void give_easy(CURL* easy);

  // The transfers of this client that exist, counted from any thread: each
  // Transfer counts itself in when made and out when destroyed.
  void transfer_made();
  void transfer_gone();
  // Completes once no transfer of `core` exists (at once when none does). The
  // frame holds the core, so the client may be released while it waits.
  [[nodiscard]] static asio::awaitable<void> transfers_gone(std::shared_ptr<ClientCore> core);

 private:
  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* userp, void* socketp);
  static int on_timer(CURLM* multi, long timeout_ms, void* userp);

 public:
  // Installed on every easy handle: curl closes its sockets through it.
  static int on_close_socket(void* clientp, curl_socket_t fd);

 private:

  // Takes the transfer out of the multi handle and the active set.
  void remove_active(Transfer& transfer);
  // Network thread: adds the transfers queued by start() to the multi handle.
  void start_queued();
  void arm_timer(std::chrono::steady_clock::time_point at);
  void watch(SocketWatch& w, bool check_ready);
  void wait_read(const std::shared_ptr<SocketWatch>& w);
  void wait_write(const std::shared_ptr<SocketWatch>& w);
  void action(curl_socket_t fd, int flags);
  void collect_done();
  void flush_rings();
  void ring_gathered();
  // After every call into curl: runs a time-out curl asked for "now", collects
  // finished transfers and wakes their consumers.
  void drive();

  ClientConfig m_config;
  std::mutex m_transfers_mutex;
  std::size_t m_transfers = 0;
  // One sender a waiting transfers_gone(): letting it go wakes the wait.
  std::vector<qh_rt::OneShotSender<std::monostate>> m_gone_waits;
  std::mutex m_start_mutex;
  std::vector<std::shared_ptr<Transfer>> m_starting;  // queued by start(), not yet added
  std::mutex m_shelf_mutex;
  std::vector<std::string> m_shelf;
  std::vector<CURL*> m_easy_shelf;  // guarded by m_shelf_mutex
  asio::any_io_executor m_io;
  asio::steady_timer m_timer;
  CURLM* m_multi = nullptr;
  bool m_timeout_now = false;
  // curl's time-out, and the timer's one pending wait (network thread only).
  std::optional<std::chrono::steady_clock::time_point> m_timeout_at;
  std::uint64_t m_timer_generation = 0;
  bool m_timer_armed = false;
  std::map<curl_socket_t, std::shared_ptr<SocketWatch>> m_sockets;
  std::map<CURL*, std::shared_ptr<Transfer>> m_active;
  std::vector<std::shared_ptr<Transfer>> m_rings;
  // Transfers whose consumer waits for bytes still being gathered (ring_soon), and
  // the one timer that wakes them (network thread only).
  asio::steady_timer m_gather_timer;
  bool m_gather_armed = false;
  std::vector<std::weak_ptr<Transfer>> m_gathering;
};

// The longest time gathered body bytes wait before their consumer is woken.
inline constexpr std::chrono::milliseconds kGatherDelay{10};

// Whether the consumers' execution context still takes wake-ups from the network
// thread. It closes when that context shuts down, before its timers are taken
// apart, so that the network thread never touches a timer that is going away.
struct ConsumerGate {
  std::mutex mutex;
  bool open = true;
};

// The state of one request hop, shared by the network thread (curl callbacks) and the
// consumer (awaiting head and chunks), guarded by m_mutex.
class Transfer : public std::enable_shared_from_this<Transfer> {
 public:
  Transfer(std::shared_ptr<ClientCore> core, asio::any_io_executor consumer, const Request& request,
           std::string server_name, bool server_name_is_ip);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  [[nodiscard]] CURL* easy() const { return m_easy; }
  [[nodiscard]] ClientCore& core() const { return *m_core; }

  // Consumer side.
  using Deadline = std::chrono::steady_clock::time_point;
  [[nodiscard]] asio::awaitable<std::expected<void, HttpError>> wait_head(Deadline deadline);
  [[nodiscard]] asio::awaitable<std::expected<std::optional<Chunk>, HttpError>> next_chunk(Deadline deadline);
  // The next chunk, the end or the error when one is there now; nothing when the
  // consumer would have to wait for it.
  [[nodiscard]] std::optional<std::expected<std::optional<Chunk>, HttpError>> ready_chunk();
  void abort();
  // The consumer lets go (its Response or send() ends): its timer goes while its
  // executor surely still exists, and the transfer is aborted unless it has
  // finished. Nothing of the consumer is touched after this.
  void drop_consumer();
  void recycle(Chunk&& chunk);
  [[nodiscard]] std::uint16_t status() const;
  [[nodiscard]] Headers headers() const;

  // Network side.
  void on_done(CURLcode result);
  void set_cert_error(CertError error);
  [[nodiscard]] const std::string& server_name() const { return m_server_name; }
  [[nodiscard]] bool server_name_is_ip() const { return m_server_name_is_ip; }
  [[nodiscard]] bool aborted() const { return m_aborted; }
  void mark_aborted() { m_aborted = true; }
  // Wakes the consumer when it waits; from any thread.
  void ring_bell();
  // Network thread only: wakes the consumer when the current curl call has returned.
  void defer_ring();
  // Network thread only: the wake-up deferred by defer_ring.
  void ring_deferred();
  // Network thread only: the wake-up queued by ring_soon, for bytes still gathered.
  void ring_gathered();

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* userp);
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* userp);
  static CURLcode on_ssl_ctx(CURL* easy, void* ssl_ctx, void* userp);
  // Under m_mutex: what ready_chunk() gives, and whether a paused transfer is to go on.
  std::optional<std::expected<std::optional<Chunk>, HttpError>> take_chunk_locked(bool& resume);
  // Network thread, under m_mutex: gives the empty body buffer room for the bytes
  // still announced (within the pause threshold), so that appending never moves them.
  void size_body_locked();

  // Waits until the bell rings or the deadline passes; a wait that was already
  // rung returns at once. Throws operation_aborted when the await is cancelled.
  [[nodiscard]] asio::awaitable<void> wait_bell(Deadline deadline);
  [[nodiscard]] HttpError error_for(CURLcode result) const;

  std::shared_ptr<ClientCore> m_core;
  std::shared_ptr<ConsumerGate> m_gate;
  CURL* m_easy = nullptr;
  curl_slist* m_header_list = nullptr;
  curl_slist* m_resolve_list = nullptr;
  char m_error_buffer[CURL_ERROR_SIZE] = {};
  std::string m_server_name;
  bool m_server_name_is_ip = false;
  bool m_aborted = false;       // network thread only
  bool m_ring_deferred = false;  // network thread only
  bool m_ring_soon = false;      // network thread only: queued with ring_soon
  std::size_t m_pause_threshold;
  // Buffered bytes that wake a waiting consumer at once, well before the pause.
  std::size_t m_ring_now;
  // Buffered bytes that wake a waiting consumer once the curl call has returned.
  std::size_t m_gather;

  std::string m_request_body;

  mutable std::mutex m_mutex;
  // The consumer's wait: the timer's one pending wait is the doorbell. The bell
  // cancels it; the deadline ends it. Its expiry is moved only when a wait's
  // deadline is earlier, so that waits seldom reschedule it (a wait woken by an
  // expiry before its own deadline just waits again). Touched under m_mutex; the
  // consumer's drop_consumer() destroys it.
  std::optional<asio::steady_timer> m_timer;
  bool m_timer_waiting = false;
  bool m_rung = false;
  std::uint16_t m_status = 0;
  Headers m_headers;
  bool m_head_done = false;
  // The consumer has seen the head (wait_head returned it).
  bool m_head_seen = false;
  bool m_done = false;
  // Body bytes received so far (network thread).
  std::uint64_t m_received = 0;
  bool m_paused = false;
  bool m_waiting = false;
  std::optional<HttpError> m_error;
  std::optional<CertError> m_cert_error;
  std::string m_body;
  std::string m_spare;
};

// TLS hooks: installs the verifier on each new connection's SSL_CTX.
CURLcode install_verifier(void* ssl_ctx, const std::shared_ptr<const CertVerifier>& verifier,
                          const std::shared_ptr<Transfer>& transfer);

}  // namespace qh_http::detail

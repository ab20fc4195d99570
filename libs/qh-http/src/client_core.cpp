// The curl multi handle on the network thread: curl tells which sockets to watch
// and when to time out; Asio waits and calls curl_multi_socket_action back.
//
// Asio's epoll reactor is edge-triggered, so a readiness edge that comes while no
// wait is queued is lost. Two rules keep every edge: a wait is queued again before
// curl is called for the event that ended the previous one (curl reads until the
// socket is drained or schedules itself again), and when curl starts watching a
// socket we queue the wait first and then poll the socket once.
//
// A socket stays registered with the reactor from the first time curl watches
// it until curl closes it (through on_close_socket), so that a connection reused
// by the next request costs no new registration.
#include "client_core.hpp"

#include <poll.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>

#include <mutex>

namespace qh_http::detail {
namespace {

constexpr long kConnectionCache = 64;

}  // namespace

ClientCore::ClientCore(ClientConfig config)
    : m_config(std::move(config)),
      m_io(network_executor()),
      m_timer(m_io),
      m_gather_timer(m_io) {
  m_multi = curl_multi_init();
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &ClientCore::on_socket);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &ClientCore::on_timer);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  // A fixed connection cache: left to itself libcurl sizes it by the handles added
  // at the moment, and as each request's handle is removed when it ends, a burst
  // of endings shrinks it and closes idle connections that the next requests
  // would have reused. With this, N requests in flight keep N connections.
  curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, kConnectionCache);
}

ClientCore::~ClientCore() {
  // Only reached when no handler of the network thread holds the core (they lock a weak handle).
  asio::error_code ignored;
  m_timer.cancel();
  m_gather_timer.cancel();
  curl_multi_cleanup(m_multi);
  for (CURL* easy : m_easy_shelf) curl_easy_cleanup(easy);
  for (auto& [fd, w] : m_sockets) {
    w->removed = true;
    w->descriptor.cancel(ignored);
    (void)w->descriptor.release();
  }
}

void ClientCore::start(std::shared_ptr<Transfer> transfer) {
  bool first = false;
  {
    std::lock_guard lock(m_start_mutex);
    first = m_starting.empty();
    m_starting.push_back(std::move(transfer));
  }
  if (first) asio::post(m_io, [self = shared_from_this()] { self->start_queued(); });
}

void ClientCore::start_queued() {
  std::vector<std::shared_ptr<Transfer>> starting;
  {
    std::lock_guard lock(m_start_mutex);
    starting.swap(m_starting);
  }
  bool added = false;
  for (auto& transfer : starting) {
    // A transfer aborted before it was added stays out.
    if (transfer->aborted()) continue;
    m_active.emplace(transfer->easy(), transfer);
    curl_multi_add_handle(m_multi, transfer->easy());
    added = true;
  }
  if (added) drive();
}

void ClientCore::abort(std::shared_ptr<Transfer> transfer) {
  // The network thread runs until the process ends, so the abort always runs: a
  // transfer and its core keep each other alive only until then.
  asio::post(m_io, [self = shared_from_this(), transfer = std::move(transfer)] { self->abort_now(*transfer); });
}

void ClientCore::remove_active(Transfer& transfer) {
  if (m_active.erase(transfer.easy()) != 0) curl_multi_remove_handle(m_multi, transfer.easy());
}

void ClientCore::abort_now(Transfer& transfer) {
  transfer.mark_aborted();
  remove_active(transfer);
  drive();
}

void ClientCore::unpause(std::shared_ptr<Transfer> transfer) {
  asio::post(m_io, [self = shared_from_this(), transfer = std::move(transfer)] {
    if (self->m_active.contains(transfer->easy())) {
      curl_easy_pause(transfer->easy(), CURLPAUSE_CONT);
      self->drive();
    }
  });
}

int ClientCore::on_socket(CURL*, curl_socket_t fd, int what, void* userp, void* socketp) {
  auto* self = static_cast<ClientCore*>(userp);
  auto* watch = static_cast<SocketWatch*>(socketp);
  if (what == CURL_POLL_REMOVE) {
    // The socket stays registered with the reactor until curl closes it
    // (on_close_socket), so that a reused connection costs no re-registration.
    if (watch) watch->want = 0;
    return 0;
  }
  if (watch == nullptr) {
    auto& slot = self->m_sockets[fd];
    if (!slot) slot = std::make_shared<SocketWatch>(self->m_io, fd);
    watch = slot.get();
    curl_multi_assign(self->m_multi, fd, watch);
  }
  watch->want = what;
  self->watch(*watch, true);
  return 0;
}

int ClientCore::on_close_socket(void* clientp, curl_socket_t fd) {
  auto* self = static_cast<ClientCore*>(clientp);
  auto it = self->m_sockets.find(fd);
  if (it != self->m_sockets.end()) {
    auto& w = *it->second;
    w.removed = true;
    asio::error_code ignored;
    w.descriptor.cancel(ignored);
    (void)w.descriptor.release();
    self->m_sockets.erase(it);
  }
  return ::close(fd);
}

int ClientCore::on_timer(CURLM*, long timeout_ms, void* userp) {
  auto* self = static_cast<ClientCore*>(userp);
  // curl moves its one time-out on almost every call. The Asio timer is moved
  // only when the new time-out is earlier than its expiry: a wait that ends
  // before the time-out (or after curl dropped it) finds nothing due and waits
  // again, which costs less than cancelling and rescheduling each time.
  if (timeout_ms < 0) {
    self->m_timeout_at.reset();
    return 0;
  }
  if (timeout_ms == 0) {
    // "As soon as possible": every handler that calls into curl ends with
    // drive(), which runs the time-out once curl has returned.
    self->m_timeout_at.reset();
    self->m_timeout_now = true;
    return 0;
  }
  const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  self->m_timeout_at = at;
  if (!self->m_timer_armed || at < self->m_timer.expiry()) self->arm_timer(at);
  return 0;
}

void ClientCore::arm_timer(std::chrono::steady_clock::time_point at) {
  m_timer_armed = true;
  const auto generation = ++m_timer_generation;
  m_timer.expires_at(at);  // a wait still pending ends as cancelled
  m_timer.async_wait([weak = weak_from_this(), generation](asio::error_code ec) {
    if (ec) return;
    auto core = weak.lock();
    if (!core || generation != core->m_timer_generation) return;  // a later arm took over
    core->m_timer_armed = false;
    if (!core->m_timeout_at) return;
    if (*core->m_timeout_at > std::chrono::steady_clock::now()) {
      core->arm_timer(*core->m_timeout_at);
      return;
    }
    core->m_timeout_at.reset();
    core->action(CURL_SOCKET_TIMEOUT, 0);
  });
}

void ClientCore::watch(SocketWatch& w, bool check_ready) {
  auto shared = m_sockets.at(w.fd);
  // Only a wait queued now can have missed an edge; one already queued sees it.
  short events = 0;
  if ((w.want & CURL_POLL_IN) && !w.read_pending) {
    wait_read(shared);
    events |= POLLIN;
  }
  if ((w.want & CURL_POLL_OUT) && !w.write_pending) {
    wait_write(shared);
    events |= POLLOUT;
  }
  if (check_ready && events != 0) {
    pollfd p{w.fd, events, 0};
    if (::poll(&p, 1, 0) > 0 && p.revents != 0) {
      int flags = 0;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) flags |= CURL_CSELECT_IN;
      if (p.revents & POLLOUT) flags |= CURL_CSELECT_OUT;
      asio::post(m_io, [weak = weak_from_this(), fd = w.fd, flags] {
        if (auto core = weak.lock()) core->action(fd, flags);
      });
    }
  }
}

void ClientCore::wait_read(const std::shared_ptr<SocketWatch>& w) {
  w->read_pending = true;
  w->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                           [weak = weak_from_this(), w](asio::error_code ec) {
                             // The core first: while it is held, its destructor cannot run.
                             auto core = weak.lock();
                             if (!core) return;
                             w->read_pending = false;
                             if (ec || w->removed || !(w->want & CURL_POLL_IN)) return;
                             core->wait_read(w);
                             core->action(w->fd, CURL_CSELECT_IN);
                           });
}

void ClientCore::wait_write(const std::shared_ptr<SocketWatch>& w) {
  w->write_pending = true;
  w->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                           [weak = weak_from_this(), w](asio::error_code ec) {
                             // The core first: while it is held, its destructor cannot run.
                             auto core = weak.lock();
                             if (!core) return;
                             w->write_pending = false;
                             if (ec || w->removed || !(w->want & CURL_POLL_OUT)) return;
                             core->wait_write(w);
                             core->action(w->fd, CURL_CSELECT_OUT);
                           });
}

void ClientCore::action(curl_socket_t fd, int flags) {
  int running = 0;
  curl_multi_socket_action(m_multi, fd, flags, &running);
  drive();
}

void ClientCore::drive() {
  int running = 0;
  // A bounded number of rounds here; a curl that keeps asking goes round the
  // thread's queue, so that other handlers get their turn.
  for (int round = 0; round < 8; ++round) {
    while (m_timeout_now && round < 8) {
      m_timeout_now = false;
      curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
      ++round;
    }
    collect_done();
    if (!m_timeout_now) break;
  }
  if (m_timeout_now) {
    m_timeout_now = false;
    asio::post(m_io, [weak = weak_from_this()] {
      if (auto core = weak.lock()) core->action(CURL_SOCKET_TIMEOUT, 0);
    });
  }
  flush_rings();
}

void ClientCore::flush_rings() {
  auto rings = std::move(m_rings);
  m_rings.clear();
  for (auto& transfer : rings) transfer->ring_deferred();
}

void ClientCore::ring_soon(const std::shared_ptr<Transfer>& transfer) {
  m_gathering.push_back(transfer);
  if (m_gather_armed) return;
  m_gather_armed = true;
  m_gather_timer.expires_after(kGatherDelay);
  m_gather_timer.async_wait([weak = weak_from_this()](asio::error_code ec) {
    if (ec) return;
    if (auto core = weak.lock()) core->ring_gathered();
  });
}

void ClientCore::ring_gathered() {
  m_gather_armed = false;
  auto gathering = std::move(m_gathering);
  m_gathering.clear();
  for (auto& weak : gathering) {
    if (auto transfer = weak.lock()) transfer->ring_gathered();
  }
}

void ClientCore::collect_done() {
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(m_multi, &queued)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;
    auto it = m_active.find(easy);
    if (it == m_active.end()) continue;
    auto transfer = std::move(it->second);
    m_active.erase(it);
    curl_multi_remove_handle(m_multi, easy);
    transfer->on_done(result);
  }
}

namespace {

// Enough buffers for the transfers a client runs at once; larger buffers than a
// transfer reserves up front (a consumer that fell behind) are not kept.
constexpr std::size_t kShelfBuffers = 16;
constexpr std::size_t kShelfLargest = (1u << 20) + (64u << 10);

}  // namespace

std::string ClientCore::take_buffer() {
  std::lock_guard lock(m_shelf_mutex);
  if (m_shelf.empty()) return {};
  std::string buffer = std::move(m_shelf.back());
  m_shelf.pop_back();
  return buffer;
}

void ClientCore::give_buffer(std::string&& buffer) {
  if (buffer.capacity() < 4096 || buffer.capacity() > kShelfLargest) return;
  buffer.clear();
  std::lock_guard lock(m_shelf_mutex);
  if (m_shelf.size() < kShelfBuffers) m_shelf.push_back(std::move(buffer));
}

CURL* ClientCore::take_easy() {
  {
    std::lock_guard lock(m_shelf_mutex);
    if (!m_easy_shelf.empty()) {
      CURL* easy = m_easy_shelf.back();
      m_easy_shelf.pop_back();
      return easy;
    }
  }
  return curl_easy_init();
}

void ClientCore::give_easy(CURL* easy) {
  if (easy == nullptr) return;
  // Every option back to its default: nothing of one request reaches the next.
  curl_easy_reset(easy);
  {
    std::lock_guard lock(m_shelf_mutex);
    if (m_easy_shelf.size() < kShelfBuffers) {
      m_easy_shelf.push_back(easy);
      return;
    }
  }
  curl_easy_cleanup(easy);
}

void ClientCore::transfer_made() {
  std::lock_guard lock(m_transfers_mutex);
  ++m_transfers;
}

void ClientCore::transfer_gone() {
  std::vector<qh_rt::OneShotSender<std::monostate>> waits;
  {
    std::lock_guard lock(m_transfers_mutex);
    if (--m_transfers == 0) waits = std::move(m_gone_waits);
  }
  // The senders go here, outside the lock: each wakes its wait.
}

asio::awaitable<void> ClientCore::transfers_gone(std::shared_ptr<ClientCore> core) {
  std::optional<qh_rt::OneShotReceiver<std::monostate>> wait;
  {
    std::lock_guard lock(core->m_transfers_mutex);
    if (core->m_transfers != 0) {
      auto [sender, receiver] = qh_rt::make_oneshot<std::monostate>();
      core->m_gone_waits.push_back(std::move(sender));
      wait.emplace(std::move(receiver));
    }
  }
  if (wait) (void)co_await wait->receive();  // ChannelClosed: the sender went, as it does
}

}  // namespace qh_http::detail

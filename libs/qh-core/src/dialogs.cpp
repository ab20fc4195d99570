#include <qh_core/dialogs.hpp>

#include <utility>

#include <qh_core/core_state.hpp>

namespace qh_core {

void emit_splash_status(CoreState& state, std::string text) {
  emit_event(state, CoreEvent::SplashStatus{0, std::move(text)});
}

void emit_splash_progress(CoreState& state, std::uint8_t percent, std::string text) {
  emit_event(state, CoreEvent::SplashProgress{percent, std::move(text)});
}

std::uint64_t next_dialog_id(CoreState& state) { return state.next_dialog_id.fetch_add(1); }

asio::awaitable<std::uint64_t> show_dialog(std::shared_ptr<CoreState> state, std::string title, std::string message,
                                           std::optional<std::string> details, DialogWait wait) {
  const std::uint64_t id = next_dialog_id(*state);
  std::optional<qh_rt::OneShotReceiver<std::monostate>> closed;
  if (wait == DialogWait::Yes) {
    auto [sender, receiver] = qh_rt::make_oneshot<std::monostate>();
    closed.emplace(std::move(receiver));
    std::lock_guard lock(state->pending_dialogs.mutex);
    state->pending_dialogs.waiting.insert_or_assign(id, std::move(sender));
  }
  DialogRequest request{std::move(title), std::move(message), std::move(details), id, wait == DialogWait::Yes};
  const std::size_t reached = deliver_event(*state, std::move(request));
  if (!closed) co_return id;
  if (reached == 0) {
    // Nobody can close it: do not wait for ever.
    std::lock_guard lock(state->pending_dialogs.mutex);
    state->pending_dialogs.waiting.erase(id);
    co_return id;
  }
  (void)co_await closed->receive();
  co_return id;
}

void resolve_dialog(CoreState& state, std::uint64_t id) {
  std::optional<qh_rt::OneShotSender<std::monostate>> sender;
  {
    std::lock_guard lock(state.pending_dialogs.mutex);
    auto it = state.pending_dialogs.waiting.find(id);
    if (it == state.pending_dialogs.waiting.end()) return;
    sender.emplace(std::move(it->second));
    state.pending_dialogs.waiting.erase(it);
  }
  (void)std::move(*sender).send(std::monostate{});
}

}  // namespace qh_core

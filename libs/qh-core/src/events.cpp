#include <qh_core/events.hpp>

#include <qh_core/core_state.hpp>

namespace qh_core {

qh_rt::Receiver<CoreEvent> subscribe_events(CoreState& state) {
  auto channel = qh_rt::make_channel<CoreEvent>();
  {
    std::lock_guard lock(state.subscribers.mutex);
    state.subscribers.senders.push_back(std::move(channel.sender));
  }
  return std::move(channel.receiver);
}

void emit_event(CoreState& state, CoreEvent event) { (void)deliver_event(state, std::move(event)); }

std::size_t deliver_event(CoreState& state, CoreEvent event) {
  auto& list = state.subscribers;
  std::vector<qh_rt::Sender<CoreEvent>> gone;  // released after the lock
  std::lock_guard lock(list.mutex);
  auto& senders = list.senders;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < senders.size(); ++i) {
    if (senders[i].send(event)) {
      if (kept != i) senders[kept] = std::move(senders[i]);
      ++kept;
    } else {
      gone.push_back(std::move(senders[i]));
    }
  }
  senders.erase(senders.begin() + static_cast<std::ptrdiff_t>(kept), senders.end());
  return kept;
}

}  // namespace qh_core

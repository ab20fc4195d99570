#include <qh_log/capture.hpp>

#include <algorithm>
#include <utility>

#include "global.hpp"

namespace qh_log {

namespace detail {

namespace {

struct Attached {
  LineReceiver* receiver;
  Level lowest;
};

// Guards the receivers and the file's threshold; held while a line is handed
// out, so that detaching waits for a call in progress.
std::mutex g_mutex;
std::vector<Attached> g_receivers;
std::uint8_t g_file_threshold = 4;  // 4: no file

// g_mutex held. What enabled() answers is the lowest level anyone takes.
void update_threshold() {
  std::uint8_t lowest = g_file_threshold;
  for (const Attached& a : g_receivers) lowest = std::min(lowest, static_cast<std::uint8_t>(a.lowest));
  g_threshold.store(lowest, std::memory_order_relaxed);
  g_any_receiver.store(!g_receivers.empty(), std::memory_order_release);
}

}  // namespace

std::atomic<bool> g_any_receiver{false};

void set_file_threshold(std::uint8_t threshold) noexcept {
  std::lock_guard lock(g_mutex);
  g_file_threshold = threshold;
  update_threshold();
}

void hand_to_receivers(Level level, std::string_view message) {
  std::lock_guard lock(g_mutex);
  for (const Attached& a : g_receivers) {
    if (level >= a.lowest) a.receiver->receive(level, message);
  }
}

}  // namespace detail

void attach_receiver(LineReceiver& receiver, Level lowest) {
  std::lock_guard lock(detail::g_mutex);
  detail::g_receivers.push_back({&receiver, lowest});
  detail::update_threshold();
}

void detach_receiver(LineReceiver& receiver) noexcept {
  std::lock_guard lock(detail::g_mutex);
  std::erase_if(detail::g_receivers, [&](const detail::Attached& a) { return a.receiver == &receiver; });
  detail::update_threshold();
}

}  // namespace qh_log

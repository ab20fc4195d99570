/*
 * Hands a message first to the attached receivers, if there are any, and then to the installed
 * pipeline, which applies its own level filter.
 */
#include <qh_log/log.hpp>

#include "global.hpp"
#include "pipeline.hpp"

namespace qh_log {

namespace detail {
std::atomic<Pipeline*> g_pipeline{nullptr};
}  // namespace detail

void log(Level level, std::string_view message) {
  if (detail::g_any_receiver.load(std::memory_order_acquire)) detail::hand_to_receivers(level, message);
  detail::Pipeline* pipeline = detail::g_pipeline.load(std::memory_order_acquire);
  if (pipeline != nullptr) pipeline->submit(level, message);
}

}  // namespace qh_log

// The game server's status as the play panel shows it: pinged at start,
// every 15 s and when the main window becomes active, never while a ping is
// under way or the window is inactive. A server that does not answer is
// Offline (the core says so); a ping request that fails, the core giving no
// answer at all, is Error.
#pragma once

#include <cstdint>
#include <optional>

#include <qh_core/servers_ping.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::status {

struct ServerState {
  enum class Tag : std::uint32_t { Unknown = 0, Online = 1, Offline = 2, Error = 3 };
  Tag tag = Tag::Unknown;
  std::uint32_t players = 0;  // Online only

  [[nodiscard]] static ServerState online(std::uint32_t players) { return {Tag::Online, players}; }
  [[nodiscard]] static ServerState offline() { return {Tag::Offline, 0}; }
  [[nodiscard]] static ServerState error() { return {Tag::Error, 0}; }
  friend bool operator==(const ServerState& a, const ServerState& b) {
    return a.tag == b.tag && (a.tag != Tag::Online || a.players == b.players);
  }
};

struct StatusStore {
  ServerState server;
  qh_gui::Task<void> refresh_task;
  bool loading = false;
  bool active = true;

  // A ping, unless one runs or the window is inactive (then a finished task).
  [[nodiscard]] qh_gui::Task<void> refresh(qh_gui::Context<StatusStore>& cx);
  // Refreshes every 15 s from now on.
  void start_periodic_refresh(qh_gui::Context<StatusStore>& cx);
  // The main window's activity; becoming active pings at once.
  void set_active(bool active, qh_gui::Context<StatusStore>& cx);
  // A ping's answer; none when the request failed.
  void apply_ping(const std::optional<qh_core::servers::ServerStatus>& status, qh_gui::Context<StatusStore>& cx);
};

}  // namespace qh_ui::state::status

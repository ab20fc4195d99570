// The main window's animated background: the wandering glow, the running
// time that moves the dots and snowflakes, and the four conditions under
// which it animates. The splash view computes its own glow with GlowMotion.
//
//   store.set_effects_off(true, cx);            // stops the glow, keeps the time
//   GlowPose pose = BackgroundStore::glow_at(store.glow, now);
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include <qh_gui/entity.hpp>
#include <qh_gui/time.hpp>

#include "qh_ui/state/wyrand.hpp"
#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::state::background {

struct Dot {
  float x = 0;
  float y = 0;
  float alpha = 0;
};

// Six parameters in [3, 10), [0, 1), [10, 30), [0, 30), [-50, 50), [0.5, 1).
struct Snowflake {
  std::array<float, 6> params{};
};

struct GlowCycle {
  qh_gui::Instant start{};
  float x0 = 0;  // per cent of the width
  float y0 = 0;  // per cent of the height
  float dx = 0;
  float dy = 0;
  float scale = 1;
  float peak = 0;
  float fade_in = 0;  // ms
  float hold = 0;     // ms
  float fade_out = 0;  // ms
};

struct GlowPose {
  float x = 0;
  float y = 0;
  float scale = 1;
  float opacity = 0;
};

class GlowMotion {
 public:
  struct Stopped {};
  // Under reduced motion: 0 to 0.4 in 800 ms, eased cubic-bezier(0.25, 0.1, 0.25, 1).
  using Fading = widgets::Anim;
  struct Cycling {
    Wyrand rng;
    GlowCycle cycle;
  };

  GlowMotion() = default;

  // A running motion from `now`: cycles drawn from a seed of this thread's
  // generator, or the fixed fade-in under reduced motion.
  [[nodiscard]] static GlowMotion start(qh_gui::Instant now, bool reduced_motion);
  // A running motion from a given seed (tests, the splash).
  [[nodiscard]] static GlowMotion cycling(qh_gui::Instant now, std::uint64_t seed);
  // One cycle starting at `start`, drawn from `rng`.
  [[nodiscard]] static GlowCycle next_cycle(qh_gui::Instant start, Wyrand& rng);

  [[nodiscard]] bool is_stopped() const { return std::holds_alternative<Stopped>(m_state); }
  [[nodiscard]] const std::variant<Stopped, Fading, Cycling>& state() const { return m_state; }
  std::variant<Stopped, Fading, Cycling>& state() { return m_state; }

 private:
  std::variant<Stopped, Fading, Cycling> m_state{Stopped{}};
};

struct BackgroundStore {
  GlowMotion glow;
  std::optional<qh_gui::Instant> running_since;
  qh_gui::Duration running_total{0};
  std::shared_ptr<const std::vector<Dot>> dots = std::make_shared<const std::vector<Dot>>();
  std::shared_ptr<const std::vector<Snowflake>> snowflakes = std::make_shared<const std::vector<Snowflake>>();
  bool effects_off = false;
  bool window_inactive = false;
  bool launcher_hidden = false;
  bool winter = false;
  bool main_view_ready = false;

  // Each setter runs sync_glow only when the value changes.
  void set_effects_off(bool off, qh_gui::Context<BackgroundStore>& cx);
  void set_window_inactive(bool inactive, qh_gui::Context<BackgroundStore>& cx);
  void set_launcher_hidden(bool hidden, qh_gui::Context<BackgroundStore>& cx);
  // The main window's root view exists; runs sync_glow every time.
  void set_main_view_ready(qh_gui::Context<BackgroundStore>& cx);

  // Starts or stops the glow to match the conditions, keeps the running time,
  // notifies.
  void sync_glow(qh_gui::Context<BackgroundStore>& cx);
  // The running time at `t`: what earlier runs added up to, plus this run.
  [[nodiscard]] qh_gui::Duration running_time(qh_gui::Instant t) const;

  // The pose of a running motion at `now`; may move the motion on by up to
  // four cycles. Allocates nothing.
  [[nodiscard]] static GlowPose glow_at(GlowMotion& motion, qh_gui::Instant now);
};

}  // namespace qh_ui::state::background

// The play panel of the main window: the title, the skin's face, the account
// row (nickname input, licence badge, Microsoft sign-in and sign-out), the
// Play button with the launch progress, the mods-folder, settings and add-ons
// tiles, and the server status card.
//
//   auto panel = app.new_entity<PlayPanel>([&](auto& pcx) { return PlayPanel::make(window, pcx); });
//
// Nickname binding:
//   store → input: a new nickname revision replaces the input's text (typing
//   never raises it, so the typed text is not echoed back); a Microsoft
//   account locks the input; each new focus request (a launch refused for the
//   nickname) gives the input the keyboard focus once.
//   input → store: every change of the text goes to AuthStore::set_nickname.
// The input takes at most 16 UTF-16 units (a character outside the basic
// plane counts 2); a longer edit is refused and the text stays.
//
// The render only sets animation targets and reads values; the handlers
// (clicks, hovers) change stores or the panel's hover flags.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/image.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/text_input.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/widgets/anim.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::state::auth {
struct AuthStore;
}  // namespace qh_ui::state::auth

namespace qh_ui::views::play {

inline constexpr const char* kNicknamePlaceholder = "Введите никнейм";
inline constexpr std::size_t kNicknameMaxUnits = 16;
// The panel's key with the animation clock, and its rate.
inline constexpr std::uint8_t kClockKey = 4;
inline constexpr std::uint32_t kClockRate = 60;

// The nickname filter: at most 16 UTF-16 units.
[[nodiscard]] bool nickname_fits(std::string_view text);

// A colour moving between two colours on an Anim.
struct ColorTween {
  widgets::Anim anim;
  widgets::Color from;
  widgets::Color to;

  [[nodiscard]] static ColorTween make(widgets::Easing easing, float ms, widgets::Color start, qh_gui::Instant now);
  [[nodiscard]] widgets::Color current(qh_gui::Instant now) const;
  // Aims at `target`: back along the way when it is where the movement came
  // from, else from the colour shown now; `snap` jumps.
  void retarget(widgets::Color target, qh_gui::Instant now, bool snap);
};

// A shadow list moving between two lists, as ColorTween.
struct ShadowTween {
  widgets::Anim anim;
  std::vector<widgets::Shadow> from;
  std::vector<widgets::Shadow> to;

  [[nodiscard]] static ShadowTween make(widgets::Easing easing, float ms, std::vector<widgets::Shadow> start,
                                        qh_gui::Instant now);
  [[nodiscard]] std::vector<widgets::Shadow> current(qh_gui::Instant now) const;
  void retarget(const std::vector<widgets::Shadow>& target, qh_gui::Instant now, bool snap);
};

// A copy of `shadows` with every colour alpha multiplied by `factor`.
[[nodiscard]] std::vector<widgets::Shadow> scale_shadow_alpha(std::vector<widgets::Shadow> shadows, float factor);

// The Play button's look for a launch state (the first matching row wins:
// running, busy, add-ons downloading, idle).
struct PlayLook {
  enum class Kind : std::uint8_t { Running, Busy, AddonsBusy, Idle };
  Kind kind = Kind::Idle;
  bool enabled = false;
  bool progress_shown = false;
  std::string label;
  std::vector<widgets::GradientStop> fill;  // 135 degrees
  std::vector<widgets::Shadow> shadows;
  float opacity = 1;
  float lift = 0;
  qh_gui::Cursor cursor = qh_gui::Cursor::PointingHand;
};
struct PlayInputs {
  bool running = false;
  bool busy = false;
  bool show_progress = false;
  bool addons_downloading = false;
  bool hovered = false;
  std::string button_text;
};
[[nodiscard]] PlayLook play_look(const PlayInputs& in);

// What the Play button's overlay paints in one frame.
struct PlayOverlay {
  std::uint32_t sheen = 0;
  float sheen_position = -1;  // -1..1
  std::uint32_t progress = 0;
  float fraction = 0;  // clamped to 0..1 when painted
  float opacity = 1;
};
void paint_play_overlay(const PlayOverlay& overlay, const qh_gui::Bounds& bounds, qh_gui::Scene& scene);

// The status card's row for the server's state.
struct StatusLook {
  widgets::Color dot;
  std::vector<widgets::Shadow> glow;
  std::string value;
};
// kind: 0 checking, 1 online, 2 offline, 3 error.
[[nodiscard]] StatusLook status_look(std::uint32_t kind, std::uint32_t players);

// The face: 8 × 8 RGBA pixels blown up to 80 × 80, brought to n × n device
// pixels (n = round(76 · scale)) with a triangle filter, corners rounded with
// radius 12 · scale. Straight alpha.
[[nodiscard]] qh_gui::Pixels face_pixels(const std::array<std::uint8_t, 256>& face, float scale);

// The title's per-character colours: a 135-degree gradient from #FAFAFA to
// #A1A1AA over a 310 × 22 box, taken at each character's middle.
[[nodiscard]] widgets::Color title_color_at(float centre_x);

struct PictureCache {
  bool filled = false;
  float scale = 0;
  std::shared_ptr<const qh_gui::RenderImage> image;
};

struct PlayPanel {
  qh_gui::Entity<qh_gui::TextInput> nickname_input;
  std::uint64_t nickname_revision_seen = 0;
  std::uint64_t focus_requests_seen = 0;
  bool nickname_disabled = false;

  PictureCache badge;
  PictureCache microsoft_logo;
  struct Face {
    std::uint64_t stamp = 0;
    float scale = 0;
    std::shared_ptr<const qh_gui::RenderImage> image;
  } face;

  ShadowTween play_shadows;
  ShadowTween dot_glow;
  widgets::Anim skin_hover;
  widgets::Anim nickname_focus;
  ColorTween nickname_border;
  widgets::Anim sign_in_hover;
  widgets::Anim sign_in_lift;
  widgets::Anim sign_in_opacity;
  widgets::Anim sign_out_hover;
  widgets::Anim play_lift;
  widgets::Anim play_opacity;
  widgets::Anim sheen;
  widgets::Anim progress;
  ColorTween dot_color;
  bool progress_shown = false;
  std::optional<qh_gui::Instant> spinner_start;

  bool skin_hovered = false;
  bool sign_in_hovered = false;
  bool sign_out_hovered = false;
  bool play_hovered = false;
  bool ticking = false;
  bool animating = false;

  // Input events, AuthStore, StatusStore, the animation clock (all bound to the window).
  std::vector<qh_gui::Subscription> subscriptions;

  // Builds the panel for `window` and copies the stored nickname into it.
  [[nodiscard]] static PlayPanel make(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);

  // AuthStore into the input; each step acts only on a change.
  void sync_nickname_input(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);
  // The input's events.
  void on_nickname_event(const qh_gui::TextInputNotice& event, qh_gui::Context<PlayPanel>& cx);

  // Actions.
  static void play(qh_gui::App& cx);
  static void open_addons(qh_gui::App& cx);
  static void open_settings(qh_gui::App& cx);
  static void open_mods_folder(qh_gui::App& cx);
  // A left press on the nickname box: the input takes the focus unless it has it.
  void focus_nickname(qh_gui::Window& window, qh_gui::App& cx);
  void set_skin_hover(bool on, qh_gui::Context<PlayPanel>& cx);
  void set_play_hover(bool on, qh_gui::Context<PlayPanel>& cx);
  void set_sign_in_hover(bool on, qh_gui::Context<PlayPanel>& cx);
  void set_sign_out_hover(bool on, qh_gui::Context<PlayPanel>& cx);
  // The panel's subscription to the animation clock.
  void set_ticking(bool on, qh_gui::App& cx);
  void on_status_changed(qh_gui::Context<PlayPanel>& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx);

 private:
  qh_gui::Element render_header(qh_gui::Window& window);
  qh_gui::Element render_skin(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now, bool snap);
  qh_gui::Element render_account(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now,
                                 bool snap);
  // The account row's parts, and the steps that move its animations first.
  void step_account(const state::auth::AuthStore& auth, bool focused, qh_gui::Instant now, bool snap);
  float step_spinner(bool busy, bool reduce, qh_gui::Instant now, qh_gui::App& app);
  qh_gui::Element render_username(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, bool in,
                                  qh_gui::Instant now);
  qh_gui::Element render_name_holder(qh_gui::Element username, bool in, float scale);
  qh_gui::Element render_sign_in(qh_gui::Context<PlayPanel>& cx, bool busy, float spinner_degrees, float scale,
                                 qh_gui::Instant now);
  qh_gui::Element render_sign_out(qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now);
  qh_gui::Element render_play_button(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now,
                                     bool snap);
  void step_play_button(const PlayLook& look, float percent, qh_gui::Instant now, bool snap);
  static qh_gui::Element render_tiles(qh_gui::Window& window, qh_gui::App& app);
  static qh_gui::Element render_addons(qh_gui::Window& window, qh_gui::App& app);
  qh_gui::Element render_status(qh_gui::Context<PlayPanel>& cx, qh_gui::Instant now, bool snap);
  void aim(widgets::Anim& anim, float target, qh_gui::Instant now, bool snap);
};

// The mods folder of `game_dir` (the default game folder when empty) in the
// file manager; a failure puts the path on the clipboard and says so.
[[nodiscard]] qh_gui::Task<void> open_mods_folder_task(qh_gui::App& cx, std::string game_dir);

}  // namespace qh_ui::views::play

// The top strip of the main window's content column: the community logo on
// the left; the support button and the Telegram, Wiki and Discord links on
// the right. The logo grows by 5 % and its glow brightens under the pointer;
// the buttons brighten on hover.
//
// The logo stays sharp at every display scale: a background job decodes the
// embedded picture and resamples it (Lanczos-3, premultiplied) to the rest and
// the hovered size at the window's scale, and the view shows those bitmaps
// at their exact pixel size whenever the hover animation rests. Until they
// exist, and while the hover moves, the framework scales a picture instead.
// A decode that failed is tried again only at another scale.
//
// The three link addresses are program settings (CMake cache variables
// QH_TELEGRAM_LINK, QH_WIKI_LINK, QH_DISCORD_LINK); a HeaderLinks global,
// when set, replaces them (tests):
//
//   cx.set_global(qh_ui::views::header::HeaderLinks{"https://t.example", "https://w.example", "https://d.example"});
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/scene.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/window.hpp>

namespace qh_ui::views::header {

enum class HeaderButtonKind : std::uint8_t { Support = 0, Telegram = 1, Wiki = 2, Discord = 3 };

struct HeaderLinks {
  std::string telegram;
  std::string wiki;
  std::string discord;

  // The addresses the program was built with.
  [[nodiscard]] static HeaderLinks built_in();
  // The HeaderLinks global when set, else the built-in ones.
  [[nodiscard]] static HeaderLinks current(qh_gui::App& cx);
};

// The logo at rest and fully hovered, for one scale factor.
struct LogoBitmaps {
  std::shared_ptr<const qh_gui::RenderImage> rest;
  std::shared_ptr<const qh_gui::RenderImage> hover;
};

// Makes the two bitmaps for a scale factor (on the background executor).
using LogoDecoder = std::function<std::optional<LogoBitmaps>(float scale)>;

// Marks a decode that failed (at logo_task_scale).
struct LogoFailed {};

struct HeaderView {
  // Bitmaps replaced by newer ones, released at the next render.
  std::vector<std::shared_ptr<const qh_gui::RenderImage>> stale_images;
  std::variant<std::monostate, qh_gui::Task<void>, LogoFailed> logo_task;
  float logo_task_scale = 0;
  std::shared_ptr<const qh_gui::RenderImage> logo;
  std::shared_ptr<const qh_gui::RenderImage> logo_hover;
  float logo_scale = 0;
  LogoDecoder decode;

  // At its creation values; the logo comes from the embedded picture.
  [[nodiscard]] static HeaderView make();

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<HeaderView>& cx);

  // The logo job's result for scale `scale`.
  void set_logo(std::optional<LogoBitmaps> result, float scale, qh_gui::Context<HeaderView>& cx);

  // Click handlers.
  static void open_link(const std::string& link, qh_gui::App& cx);
  static void open_support(qh_gui::App& cx);
};

// Decodes "images/logo-full.png" and resamples it for `scale`:
// max(1, round(248.96266 s)) × max(1, round(60 s)) at rest and
// max(1, round(261.4108 s)) × max(1, round(62.999996 s)) hovered (249 × 60
// and 261 × 63 at 1; 373 × 90 and 392 × 94 at 1.5). Nothing when the
// picture is missing or does not decode.
[[nodiscard]] std::optional<LogoBitmaps> decode_logo(float scale);
// The same for given picture bytes.
[[nodiscard]] std::optional<LogoBitmaps> decode_logo_bytes(std::span<const std::uint8_t> bytes, float scale);

// One header button (its width and click handler are the caller's).
[[nodiscard]] qh_gui::Element header_button(std::string id, HeaderButtonKind kind, std::string label,
                                            std::string icon_path, qh_gui::Window& window, qh_gui::App& cx);

}  // namespace qh_ui::views::header

// The news panel: the community's news feed beside the play panel, as a
// framed section with the heading "Новости из Discord", a scrolling list of
// post cards (author, date, the post's Markdown, its first picture as the
// card's background, the picture grid while expanded), the empty state, and
// the launcher's own scrollbar once the list overflows.
//
//   // Built once per main window, by the root:
//   qh_gui::Entity<NewsPanel> news = NewsPanel::create(cx);
//   // and drawn in the news column of the root's render:
//   news.update(cx, [&](NewsPanel& p, qh_gui::Context<NewsPanel>& c) { return p.render(window, c); });
//
// A click on a card expands or collapses its post (through the news store);
// a collapsed post is scrolled back into view 100 ms later, smoothly unless
// the reduced-motion flag is set. Pictures are asked of the image cache at
// the device-pixel size they are drawn at, and a card's background only once
// it comes within 200 px of the visible part of the list (or is expanded).
// Animated GIFs play in their tiles. Links in post texts open in the
// browser through the core; a picture opens in the image viewer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qh_gui/element.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/subscription.hpp>
#include <qh_gui/task.hpp>
#include <qh_gui/text.hpp>
#include <qh_gui/time.hpp>
#include <qh_gui/window.hpp>

#include "qh_ui/state/images.hpp"
#include "qh_ui/state/news.hpp"
#include "qh_ui/views/markdown.hpp"
#include "qh_ui/widgets/anim.hpp"

namespace qh_ui::views::news {

// The list's own scroll animation and the amount it applied last.
struct ScrollAnim {
  widgets::Anim anim;
  bool running = false;
  float last_applied = 0;
};

struct NewsPanel {
  // The panel's copy of the posts; its lead_requested are the posts whose
  // background picture may be loaded, its lead_pictures the background
  // pictures that came back ready last.
  state::news::PanelPosts news;
  std::optional<std::vector<qh_gui::TextRun>> heading_runs;
  ScrollAnim scroll_anim;
  std::optional<qh_gui::Task<void>> scroll_task;
  qh_gui::ScrollHandle scroll;
  std::shared_ptr<std::uint64_t> layout_hash = std::make_shared<std::uint64_t>(0);
  std::shared_ptr<std::optional<qh_gui::Instant>> last_link_click =
      std::make_shared<std::optional<qh_gui::Instant>>();
  std::vector<qh_gui::Subscription> subscriptions;

  // The panel entity, following the news store and the image cache, with
  // the store's posts copied in.
  [[nodiscard]] static qh_gui::Entity<NewsPanel> create(qh_gui::App& cx);

  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<NewsPanel>& cx);

  void on_card_click(std::size_t index, qh_gui::Context<NewsPanel>& cx);
  void on_collapse_click(std::size_t index, qh_gui::EventContext& event, qh_gui::Context<NewsPanel>& cx);
  void schedule_scroll_into_view(std::size_t index, qh_gui::Context<NewsPanel>& cx);
  void scroll_into_view(std::size_t index, qh_gui::Context<NewsPanel>& cx);

  // A post's text in the Markdown element, under an id that follows its
  // blocks and variant.
  [[nodiscard]] markdown::MarkdownElement post_body(const qh_logic::markdown::RichText& blocks,
                                                    markdown::MarkdownVariant variant) const;
};

// The fingerprint of what the render decided from the last layout.
[[nodiscard]] std::uint64_t layout_hash(const qh_gui::ScrollHandle& scroll, std::size_t post_count);
// The panel's zero-size layout check: after the list's layout, a changed
// layout_hash asks for one more frame.
[[nodiscard]] qh_gui::Element check_layout(std::shared_ptr<std::uint64_t> stored, qh_gui::ScrollHandle scroll,
                                           std::size_t post_count);
// The card was laid out and lies within 200 px of the list's visible part.
[[nodiscard]] bool near_viewport(const qh_gui::ScrollHandle& scroll, std::size_t index);
// The id number of a post body: equal for equal blocks and variant.
[[nodiscard]] std::uint64_t body_hash(const qh_logic::markdown::RichText& blocks,
                                      markdown::MarkdownVariant variant);
// A picture request's side in device pixels: logical × scale rounded, at
// least 1, saturating at the 32-bit range.
[[nodiscard]] std::uint32_t device_px(float logical, float scale);
// How long scrolling `distance` px takes: 150 to 500 ms.
[[nodiscard]] std::uint32_t scroll_duration_ms(float distance);

// A picture tile's click: the image viewer with this picture.
void open_picture(const std::string& url, qh_gui::EventContext& cx);
// The link handler of the post bodies: records the instant (a card click
// right after it is the same press) and opens web links.
[[nodiscard]] std::shared_ptr<const markdown::LinkHandler> on_body_link(
    std::shared_ptr<std::optional<qh_gui::Instant>> last_link_click);

// The frame of `picture` to show now; an animation that keeps playing asks
// the window to draw again when its next frame is due.
[[nodiscard]] std::shared_ptr<const qh_gui::RenderImage> current_frame(const state::images::Picture& picture,
                                                                       const std::string& key, qh_gui::Window& window);

}  // namespace qh_ui::views::news

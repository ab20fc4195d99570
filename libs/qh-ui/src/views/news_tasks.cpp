// What the news panel does besides drawing: expanding and collapsing posts,
// scrolling a collapsed post back into view, the layout fingerprint, picture
// sizes and animated frames, picture clicks and links in post texts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "qh_ui/sound.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/news.hpp"
#include "qh_ui/views/news/scrollbar.hpp"
#include "views/fingerprint.hpp"

namespace qh_ui::views::news {

using qh_gui::App;
using qh_gui::Context;
using qh_logic::markdown::RichBlock;
using qh_logic::markdown::RichListItem;
using qh_logic::markdown::RichListItems;
using qh_logic::markdown::RichRun;
using qh_logic::markdown::RichRuns;
using qh_logic::markdown::RichText;

namespace {

constexpr widgets::Easing kScrollEasing{0.42f, 0.0f, 0.58f, 1.0f};
// How long after a link click a click on the card still counts as part of it.
constexpr auto kLinkClickWindow = std::chrono::milliseconds(50);
// Gives the collapsed card time to be laid out, as scroll_into_view measures its new bounds.
constexpr auto kScrollDelay = std::chrono::milliseconds(100);
constexpr float kNearViewport = 200;

// The count comes first, so the same runs split differently between two lines give a different
// input. Bold and struck text, for example, has the flags 1 + 4 = 5.
void add_runs(detail::Fingerprint& f, RichRuns runs) {
  f.add(static_cast<std::uint64_t>(runs.size()));
  for (const RichRun& r : runs) {
    f.add(r.text);
    f.add(static_cast<std::uint8_t>((r.bold ? 1 : 0) | (r.italic ? 2 : 0) | (r.strike ? 4 : 0)));
    f.add(r.spoiler_id);
    f.add(r.link_id);
    f.add(static_cast<std::uint8_t>(r.innermost));
    // 0 means no link and the kinds start at 1, so a link of the first kind is not taken for plain
    // text.
    f.add(static_cast<std::uint8_t>(r.link ? 1 + static_cast<int>(r.link->kind) : 0));
    if (r.link) f.add(r.link->text);
  }
}

}  // namespace

// Covers text, styles, links and structure, since post_body builds the element's id from it. What
// changes how a body is drawn should be added here too.
std::uint64_t body_hash(const RichText& blocks, markdown::MarkdownVariant variant) {
  detail::Fingerprint f;
  f.add(static_cast<std::uint64_t>(blocks.size()));
  for (const RichBlock b : blocks) {
    f.add(static_cast<std::uint8_t>(b.kind()));
    switch (b.kind()) {
      case RichBlock::Kind::Heading:
        f.add(b.level());
        add_runs(f, b.runs());
        break;
      case RichBlock::Kind::Paragraph:
        f.add(static_cast<std::uint64_t>(b.lines().size()));
        for (const RichRuns line : b.lines()) add_runs(f, line);
        break;
      case RichBlock::Kind::Quote: add_runs(f, b.runs()); break;
      case RichBlock::Kind::List: {
        // Items in document order with their child counts.
        const RichListItems items = b.items();
        f.add(static_cast<std::uint64_t>(items.size()));
        items.for_each_depth_first([&](const RichListItem item) {
          add_runs(f, item.runs());
          // Without the child counts, an item with a nested one and two items side by side would
          // give the same sequence of runs.
          f.add(static_cast<std::uint64_t>(item.children().size()));
        });
        break;
      }
    }
  }
  f.add(static_cast<std::uint8_t>(variant));
  return f.finish();
}

// Turns a logical length into whole device pixels, at least 1: 216 at scale 1.5 gives 324.
std::uint32_t device_px(float logical, float scale) {
  const double v = std::round(static_cast<double>(logical) * static_cast<double>(scale));
  // Written as a negation so that NaN ends here too, along with zero and negative lengths.
  if (!(v >= 1)) return 1;
  // The limit is tested before the cast, because converting a double that does not fit the integer
  // is undefined.
  if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(v);
}

// Grows with the square root of the distance: 400 px take 20 / 60 s, or 333 ms. Up to 81 px it
// stays at 150 ms and from 900 px at 500 ms; the direction does not matter.
std::uint32_t scroll_duration_ms(float distance) {
  const double d = std::sqrt(std::abs(static_cast<double>(distance))) / 60.0 * 1000.0;
  return static_cast<std::uint32_t>(std::clamp(d, 150.0, 500.0));
}

// With offset 0 and a viewport 500 high, a card that starts at 690 counts as near and one at 720
// does not. A card without bounds is not near.
bool near_viewport(const qh_gui::ScrollHandle& scroll, std::size_t index) {
  const auto b = scroll.child_bounds(index);
  if (!b) return false;
  const float top = scroll.offset().y;
  const float bottom = top + scroll.viewport().height;
  return b->y + b->height >= top - kNearViewport && b->y <= bottom + kNearViewport;
}

std::uint64_t layout_hash(const qh_gui::ScrollHandle& scroll, std::size_t post_count) {
  detail::Fingerprint f;
  f.add(static_cast<std::uint8_t>(scroll.max_offset().y > 0.5f ? 1 : 0));
  f.add(static_cast<std::uint64_t>(scroll.child_count()));
  // Whole pixels keep tiny shifts from changing the fingerprint. NaN and values out of range are
  // dealt with before the cast, which is undefined for them.
  const auto rounded = [](float v) -> std::int32_t {
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::clamp<double>(std::round(v), std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max()));
  };
  for (std::size_t i = 0; i < post_count; ++i) {
    // Scroll position itself is left out, so scrolling changes the result only when a card enters
    // or leaves the near zone.
    f.add(static_cast<std::uint8_t>(near_viewport(scroll, i) ? 1 : 0));
    if (auto b = scroll.child_bounds(i)) {
      f.add(rounded(b->width));
      f.add(rounded(b->height));
    }
  }
  return f.finish();
}

qh_gui::Element check_layout(std::shared_ptr<std::uint64_t> stored, qh_gui::ScrollHandle scroll,
                             std::size_t post_count) {
  return scrollbar::layout_watcher(std::move(stored),
                                   [scroll = std::move(scroll), post_count] { return layout_hash(scroll, post_count); });
}

void NewsPanel::on_card_click(std::size_t index, Context<NewsPanel>& cx) {
  App& app = cx.app();
  // The exchange empties the slot whatever the outcome, so one link click swallows at most one
  // card click: 30 ms later is ignored, 80 ms later is handled.
  if (auto at = std::exchange(*last_link_click, std::nullopt); at && app.now() - *at < kLinkClickWindow) return;
  sound::play(app, sound::SoundKind::Click);
  const bool expanded = stores::Stores::get(app).news.update(
      app, [index](state::news::NewsStore& s, Context<state::news::NewsStore>& c) { return s.toggle_post(index, c); });
  if (expanded) {
    // An opened post needs its background even if it was not near the viewport before.
    news.lead_requested.insert(index);
  } else {
    schedule_scroll_into_view(index, cx);
  }
}

void NewsPanel::on_collapse_click(std::size_t index, qh_gui::EventContext& event, Context<NewsPanel>& cx) {
  // Without this the click would go on to the card, whose handler toggles the post open again.
  event.stop_propagation();
  App& app = cx.app();
  sound::play(app, sound::SoundKind::Click);
  stores::Stores::get(app).news.update(
      app, [index](state::news::NewsStore& s, Context<state::news::NewsStore>& c) { s.collapse_post(index, c); });
  schedule_scroll_into_view(index, cx);
}

void NewsPanel::schedule_scroll_into_view(std::size_t index, Context<NewsPanel>& cx) {
  // The task holds the panel weakly, so waiting does not keep it alive. Keeping it in scroll_task
  // puts the latest request in place of the one before.
  scroll_task = cx.spawn([index](qh_gui::WeakEntity<NewsPanel> self, App& app) -> qh_gui::Task<void> {
    co_await app.timer(kScrollDelay);
    (void)self.update(app, [index](NewsPanel& p, Context<NewsPanel>& c) { p.scroll_into_view(index, c); });
  });
}

void NewsPanel::scroll_into_view(std::size_t index, Context<NewsPanel>& cx) {
  const auto b = scroll.child_bounds(index);
  if (!b) return;
  const float top = b->y, bottom = b->y + b->height, vh = scroll.viewport().height;
  const float s = scrollbar::distance(scroll), maxs = scroll.max_offset().y;
  float t = 0;
  // The card starts above the view. If it also ends below, it fills the view and nothing moves.
  // Otherwise one that fits is aligned at its top and a taller one at its bottom: 0 to 800 in a
  // view of 500 gives 300.
  if (top < s) {
    if (bottom > s + vh) return;
    t = b->height <= vh ? top : bottom - vh;
  } else {
    // The card starts inside the view or below it. One that is wholly visible stays put; one from
    // 450 to 650 in a view of 500 at offset 0 gives 150.
    if (bottom <= s + vh) return;
    t = b->height > vh ? top : bottom - vh;
  }
  // The inner max keeps the upper bound from falling below 0, as std::clamp needs its bounds in
  // order.
  t = std::clamp(t, 0.0f, std::max(maxs, 0.0f));
  if (std::abs(t - s) < 0.5f) return;
  App& app = cx.app();
  if (app.reduced_motion()) {
    scroll.set_offset({scroll.offset().x, t});
    // Stops an earlier animation as well, which has no place after the jump.
    scroll_anim.running = false;
  } else {
    const qh_gui::Instant now = app.now();
    widgets::Anim a = widgets::Anim::make(kScrollEasing, static_cast<float>(scroll_duration_ms(t - s)), now);
    a.from = a.to = a.anchor = s;
    a.duration = 0;
    a.animate_to(t, now, false);
    // last_applied starts at the present position, or the first step in render would take the list
    // as moved by someone else.
    scroll_anim = ScrollAnim{a, true, s};
  }
  cx.notify();
}

void open_picture(const std::string& url, qh_gui::EventContext& cx) {
  cx.stop_propagation();
  stores::Stores::get(cx.app()).overlay.update(
      cx.app(), [&](state::overlay::OverlayStore& o, Context<state::overlay::OverlayStore>& c) {
        o.open_image_viewer(url, c);
      });
}

std::shared_ptr<const markdown::LinkHandler> on_body_link(std::shared_ptr<std::optional<qh_gui::Instant>> last) {
  return std::make_shared<const markdown::LinkHandler>(
      [last = std::move(last)](const markdown::RunLink& link, qh_gui::EventContext& cx) {
        // The time is noted before the kind is looked at, so a click on a link that opens nothing
        // here still does not toggle the card.
        cx.stop_propagation();
        App& app = cx.app();
        *last = app.now();
        if (link.kind != markdown::RunLink::Kind::Url) return;
        auto core = stores::Stores::get(app).core;
        app.spawn(stores::await_core(app, core->open_external(link.text))).detach();
      });
}

std::shared_ptr<const qh_gui::RenderImage> current_frame(const state::images::Picture& picture, const std::string& key,
                                                         qh_gui::Window& window) {
  // Callers test the result for null and then leave the image out.
  if (!picture || picture->frames.empty()) return nullptr;
  if (!picture->is_animated()) return picture->frames.front();
  App& app = window.app();
  const qh_gui::Instant now = app.now();
  auto& started = window.keyed_state<std::optional<qh_gui::Instant>>("news-gif/" + key, [] {
    return std::optional<qh_gui::Instant>{};
  });
  // The clock of a key starts when its picture is first drawn, so the same picture under two keys
  // may show different frames.
  if (!started) started = now;
  const auto [index, next] = picture->frame_at(now - *started);
  if (next) {
    // One timer a window for the earliest frame due.
    auto& pending = window.keyed_state<std::optional<qh_gui::Instant>>("news-gif/next", [] {
      return std::optional<qh_gui::Instant>{};
    });
    const qh_gui::Instant due = now + *next;
    // A new timer is set if none is pending, if the pending one has already come due, or if this
    // frame is due sooner. With one pending at 100 ms, a frame due at 140 adds nothing and one due
    // at 60 does; the redraw then works out the next time for each picture drawn.
    if (!pending || *pending <= now || *pending > due) {
      pending = due;
      (void)app.executor().add_timer(due, [&app, id = window.id()] {
        (void)app.update_window(qh_gui::WindowHandle(id), [](qh_gui::Window& w, App&) { w.refresh(); });
      });
    }
  }
  return picture->frames[index];
}

}  // namespace qh_ui::views::news

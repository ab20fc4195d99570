// The news panel's element tree: the framed section, its gradient heading,
// the list of post cards with their pictures, the empty state and the bar.
#include "qh_ui/views/news.hpp"

#include <algorithm>
#include <cmath>

#include <qh_gui/services.hpp>

#include "qh_ui/fx.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/views/news/scrollbar.hpp"
#include "qh_ui/widgets/builders.hpp"

namespace qh_ui::views::news {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Element;
using qh_gui::px;
using qh_gui::Sides;
using widgets::Anim;
using widgets::Color;
using widgets::Shadow;

namespace {

constexpr const char* kHeading = "Новости из Discord";
constexpr widgets::Easing kCardEasing{0.4f, 0.0f, 0.2f, 1.0f};
constexpr widgets::Easing kSoftEasing{0.25f, 0.1f, 0.25f, 1.0f};
constexpr float kListFallbackWidth = 502;
constexpr float kTileHeight = 150;

std::string keyed(const char* name, std::uint64_t n) { return std::string(name) + "#" + std::to_string(n); }

Sides<qh_gui::Length> margins(float top, float right, float bottom, float left) {
  return {px(top), px(right), px(bottom), px(left)};
}

qh_gui::Rgba rgba(Color c) { return widgets::to_rgba(c); }

const std::vector<Shadow>& section_shadows() {
  static const std::vector<Shadow> s{{0, 8, 32, 0, Color::hex(0x000000, 0.3f), false},
                                     {0, 1, 0, 0, Color::hex(0xffffff, 0.03f), true}};
  return s;
}

Element empty_state() {
  return qh_gui::div()
      .id("news-empty")
      .flex_col()
      .flex_1()
      .items_center()
      .justify_center()
      .p(40)
      .text_color(rgba(Color::hex(0x52525b)))
      .child(widgets::icon("icons/file-text-empty.svg", 48, Color::hex(0x52525b, 0.5f))
                 .margin(margins(0, 0, 16, 0)))
      .child(qh_gui::div()
                 .text_size(14)
                 .line_height_px(18)
                 .text_align(qh_gui::TextAlign::Center)
                 .child(qh_gui::text("Новостей пока что нет")));
}

}  // namespace

qh_gui::Entity<NewsPanel> NewsPanel::create(App& cx) {
  auto s = stores::Stores::get(cx);
  return cx.new_entity<NewsPanel>([&](Context<NewsPanel>& pcx) {
    NewsPanel panel;
    panel.subscriptions.push_back(
        pcx.observe(s.news, [](NewsPanel& p, qh_gui::Entity<state::news::NewsStore> store, Context<NewsPanel>& c) {
          (void)state::news::snapshot_items(p.news, store.read());
          c.notify();
        }));
    panel.subscriptions.push_back(pcx.observe(
        s.images, [](NewsPanel&, qh_gui::Entity<state::images::ImageCache>, Context<NewsPanel>& c) { c.notify(); }));
    (void)state::news::snapshot_items(panel.news, s.news.read());
    return panel;
  });
}

markdown::MarkdownElement NewsPanel::post_body(const qh_logic::markdown::RichText& blocks,
                                               markdown::MarkdownVariant variant) const {
  return markdown::MarkdownElement{.blocks = blocks,
                                   .id = keyed("markdown", body_hash(blocks, variant)),
                                   .on_link = on_body_link(last_link_click),
                                   .variant = variant};
}

Element NewsPanel::render(qh_gui::Window& window, Context<NewsPanel>& cx) {
  App& app = cx.app();
  const qh_gui::Instant now = app.now();
  auto stores = stores::Stores::get(app);

  // The list's own scroll animation; a scroll by other means stops it.
  if (scroll_anim.running) {
    if (std::abs(scrollbar::distance(scroll) - scroll_anim.last_applied) > 1) {
      scroll_anim.running = false;
    } else {
      const widgets::Anim& a = scroll_anim.anim;
      const float eased = widgets::ease_cubic_bezier(a.easing, a.progress(now));
      scroll.set_offset({scroll.offset().x, a.from + (a.to - a.from) * eased});
      scroll_anim.last_applied = scrollbar::distance(scroll);
      if (a.elapsed_ms(now) < a.duration) {
        window.request_animation_frame();
      } else {
        scroll_anim.running = false;
      }
    }
  }

  const auto& posts = news.posts;
  const std::size_t count = posts.kind == state::news::Posts::Kind::Loaded && posts.list ? posts.list->size() : 0;
  *layout_hash = news::layout_hash(scroll, count);

  if (!heading_runs) {
    heading_runs.emplace();
    if (auto* services = app.try_global<qh_gui::ElementServices>(); services != nullptr && services->text) {
      const qh_gui::FontDescriptor font{"Onest", 600};
      for (const auto& r : markdown::gradient_runs(kHeading, font, 18, 502, 22, *services->text))
        heading_runs->push_back(qh_gui::TextRun{.length = r.end - r.start, .font = font, .color = rgba(r.color)});
    }
  }

  const bool overflows = scroll.max_offset().y > 0.5f;
  const float pad_right = overflows ? 18 : 8;
  const float scale = window.scale_factor();

  Element list = qh_gui::div()
                     .id("news-list")
                     .size_full()
                     .flex_col()
                     .style([](qh_gui::Style& s) {
                       s.overflow_x = qh_gui::Overflow::Hidden;
                       s.overflow_y = qh_gui::Overflow::Scroll;
                     })
                     .track_scroll(scroll)
                     .gap(12)
                     .padding(Sides<float>{0, pad_right, 0, 0});

  if (posts.kind == state::news::Posts::Kind::Empty) list.child(empty_state());
  const state::news::NewsStore& store = stores.news.read();
  for (std::size_t i = 0; i < count; ++i) {
    const state::news::NewsPost& post = (*posts.list)[i];
    const auto hover = Anim::keyed(keyed("news-card-hover", i), 300, kCardEasing, window, app);
    const float h = Anim::value(hover, window, app);
    const bool expanded = store.is_expanded(i);
    const auto veil_anim = Anim::keyed(keyed("news-card-veil", i), 300, kSoftEasing, window, app);
    Anim::update_on(veil_anim, expanded, app);
    const float v = Anim::value(veil_anim, window, app);
    const auto laid = scroll.child_bounds(i);
    const float w = laid ? laid->width
                         : (scroll.viewport().width > 0 ? scroll.viewport().width : kListFallbackWidth) - pad_right;
    const float cw = w - 2 - 44;

    // The background picture: asked for once the card is near the visible
    // part (or expanded), at the size it covers.
    if (post.lead_image) {
      if (!news.lead_requested.contains(i) && (expanded || near_viewport(scroll, i))) news.lead_requested.insert(i);
      if (news.lead_requested.contains(i) && laid) {
        const auto size = state::images::ImageSize::cover(device_px(laid->width - 2, scale),
                                                          device_px(laid->height - 2, scale));
        const auto found = stores.images.update(app, [&](state::images::ImageCache& c, auto& icx) {
          return c.get(*post.lead_image, size, icx);
        });
        if (found.state == state::images::ImageLookup::State::Ready) news.lead_pictures[i] = found.image;
      }
    }

    Element card = qh_gui::div()
                       .id(keyed("news-item", i))
                       .flex_none()
                       .flex_col()
                       .w(qh_gui::pct(100))
                       .relative()
                       .lift(2 * h)
                       .padding(Sides<float>{20, 22, 20, 22})
                       .border(1, rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xf97316, 0.3f), h)))
                       .rounded(14)
                       .shadow(widgets::outer_shadows(fx::lerp_shadows(
                           {{0, 4, 16, 0, Color::hex(0x000000, 0.2f), false}},
                           {{0, 8, 24, 0, Color::hex(0x000000, 0.3f), false}, {0, 0, 0, 1, Color::hex(0xf97316, 0.1f), false}},
                           h)))
                       .cursor(qh_gui::Cursor::PointingHand)
                       .on_click(cx.listener([i](NewsPanel& p, const qh_gui::MouseUpEvent&, qh_gui::EventContext&,
                                                 Context<NewsPanel>& c) { p.on_card_click(i, c); }));
    card = widgets::on_hover_anim(std::move(card), hover);

    const auto bg = news.lead_pictures.find(i);
    const bool has_bg = bg != news.lead_pictures.end() && bg->second;
    if (has_bg) {
      if (auto frame = current_frame(bg->second, keyed("bg", i), window)) {
        card.child(qh_gui::img(std::move(frame))
                       .id(keyed("news-bg", i))
                       .absolute()
                       .top(px(0))
                       .left(px(0))
                       .size_full()
                       .rounded(13)
                       .fit(qh_gui::ObjectFit::Cover));
      }
    }
    const widgets::Gradient surface =
        has_bg ? widgets::Gradient{135, {{Color::hex(0x1e1e28, 0.8f), 0}, {Color::hex(0x323246, 0.7f), 1}}}
               : widgets::Gradient{135, {{Color::hex(0x191919, 0.9f), 0}, {Color::hex(0x111111, 0.95f), 1}}};
    card.child(fx::fx_canvas({surface}, {}, 14, 1, 1));
    card.child(qh_gui::div()
                   .absolute()
                   .top(px(0))
                   .left(px(0))
                   .size_full()
                   .bg(rgba(Color::hex(0x111111, 0.6f + 0.1f * v)))
                   .rounded(expanded ? 0 : 13));

    Element header = qh_gui::div()
                         .flex_none()
                         .flex_row()
                         .items_center()
                         .gap(12)
                         .margin(margins(0, 0, 10, 0))
                         .child(qh_gui::div()
                                    .flex_col()
                                    .flex_1()
                                    .min_w(px(0))
                                    .overflow_hidden()
                                    .font_weight(600)
                                    .text_size(15)
                                    .line_height_px(20)
                                    .text_color(rgba(Color::hex(0xfafafa)))
                                    .child(qh_gui::text(post.title).ellipsis()))
                         .child(qh_gui::div()
                                    .flex_none()
                                    .margin({px(0), px(0), px(0), qh_gui::kAuto})
                                    .no_wrap()
                                    .text_size(12)
                                    .line_height_px(16)
                                    .text_color(rgba(Color::hex(0x52525b)))
                                    .child(qh_gui::text(post.date)));
    if (expanded) {
      const auto chover = Anim::keyed(keyed("news-collapse-hover", i), 200, kSoftEasing, window, app);
      const float c = Anim::value(chover, window, app);
      Element button =
          qh_gui::div()
              .id(keyed("news-collapse", i))
              .flex_none()
              .margin({px(0), px(0), px(0), qh_gui::kAuto})
              .flex_row()
              .items_center()
              .justify_center()
              .padding(Sides<float>{4, 8, 4, 8})
              .border(1, rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xf97316), c)))
              .rounded(6)
              .bg(rgba(widgets::mix_color(Color::hex(0xffffff, 0.05f), Color::hex(0xffffff, 0.1f), c)))
              .cursor(qh_gui::Cursor::PointingHand)
              .child(widgets::icon("icons/chevron-up.svg", 16,
                                   widgets::mix_color(Color::hex(0xa1a1aa), Color::hex(0xf97316), c)))
              .on_click(cx.listener([i](NewsPanel& p, const qh_gui::MouseUpEvent&, qh_gui::EventContext& e,
                                        Context<NewsPanel>& ctx) { p.on_collapse_click(i, e, ctx); }));
      header.child(widgets::with_tooltip(widgets::on_hover_anim(std::move(button), chover), "Свернуть"));
    }
    card.child(std::move(header));

    const auto variant = expanded ? markdown::MarkdownVariant::Post : markdown::MarkdownVariant::Preview;
    Element body = qh_gui::div().w(qh_gui::pct(100)).margin(margins(12, 0, 12, 0)).flex_col();
    body.child(qh_gui::div()
                   .flex_col()
                   .text_size(13)
                   .line_height(1.6f)
                   .text_color(rgba(Color::hex(expanded ? 0xfafafa : 0xa1a1aa)))
                   .child(post_body(expanded ? post.body : post.excerpt, variant).into_any_element(window, app)));
    if (expanded && !post.images.empty()) {
      const auto n = static_cast<std::size_t>(std::max(std::floor((cw + 12) / 162), 1.0f));
      const float tw = std::max((cw - 12 * static_cast<float>(n - 1)) / static_cast<float>(n), 1.0f);
      // Rows of n cells: a column's width is exact, never wrapped by rounding.
      Element grid = qh_gui::div()
                         .margin(margins(16, 0, 0, 0))
                         .padding(Sides<float>{16, 0, 0, 0})
                         .borders(Sides<float>{1, 0, 0, 0}, rgba(Color::hex(0x262626)))
                         .flex_col()
                         .gap(12);
      Element row = qh_gui::div().flex_row().gap(12);
      for (std::size_t j = 0; j < post.images.size(); ++j) {
        const state::news::NewsImage& pic = post.images[j];
        const std::uint64_t key = i * 1024 + j;
        const auto phover = Anim::keyed(keyed("news-image-hover", key), 300, kSoftEasing, window, app);
        const float p = Anim::value(phover, window, app);
        const float s = 1 + 0.05f * p;
        const auto found = stores.images.update(app, [&](state::images::ImageCache& c, auto& icx) {
          return c.get(pic.url,
                       state::images::ImageSize::cover(device_px(tw - 2, scale), device_px(kTileHeight - 2, scale)), icx);
        });
        const std::string url = pic.url;
        Element tile = qh_gui::div()
                           .id(keyed("news-image", key))
                           .absolute()
                           .left(px((tw - tw * s) / 2))
                           .top(px((kTileHeight - kTileHeight * s) / 2))
                           .w(px(tw * s))
                           .h(px(kTileHeight * s))
                           .overflow_hidden()
                           .border(s, rgba(widgets::mix_color(Color::hex(0x262626), Color::hex(0xf97316), p)))
                           .rounded(8 * s)
                           .bg(rgba(Color::hex(0x0d0d0d)))
                           .shadow(widgets::outer_shadows(
                               fx::lerp_shadows({}, {{0, 4, 12, 0, Color::hex(0xf97316, 0.3f), false}}, p)))
                           .cursor(qh_gui::Cursor::PointingHand)
                           .on_click([url](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) { open_picture(url, e); });
        if (found.state == state::images::ImageLookup::State::Ready) {
          if (auto frame = current_frame(found.image, keyed("tile", key), window)) {
            tile.child(qh_gui::img(std::move(frame))
                           .id(keyed("news-image-img", key))
                           .size_full()
                           .rounded(7 * s)
                           .fit(qh_gui::ObjectFit::Cover));
          }
        } else if (found.state == state::images::ImageLookup::State::Failed) {
          tile.child(qh_gui::div()
                         .p(2)
                         .text_size(14)
                         .line_height_px(18)
                         .text_color(rgba(Color::hex(0xfafafa)))
                         .child(qh_gui::text("Изображение " + std::to_string(pic.number))));
        }
        row.child(qh_gui::div().flex_none().relative().w(px(tw)).h(px(kTileHeight)).child(
            widgets::on_hover_anim(std::move(tile), phover)));
        if ((j + 1) % n == 0 || j + 1 == post.images.size()) {
          grid.child(std::move(row));
          row = qh_gui::div().flex_row().gap(12);
        }
      }
      body.child(std::move(grid));
    }
    card.child(std::move(body));
    list.child(std::move(card));
  }

  Element list_box = qh_gui::div().flex_col().flex_1().min_h(px(0)).w(qh_gui::pct(100)).relative().child(std::move(list));
  if (overflows) list_box.child(scrollbar::scrollbar("news-scrollbar", scroll, scrollbar::BarStyle::ACCENT, window, app));
  list_box.child(check_layout(layout_hash, scroll, count));

  return qh_gui::div()
      .id("news-section")
      .size_full()
      .flex_col()
      .overflow_hidden()
      .p(24)
      .border(1, rgba(Color::hex(0x262626)))
      .rounded(20)
      .shadow(widgets::outer_shadows(section_shadows()))
      .child(fx::fx_canvas({widgets::Gradient{145, {{Color::hex(0x151515, 0.88f), 0}, {Color::hex(0x111111, 0.92f), 1}}}},
                           section_shadows(), 20, 1, 1))
      .child(qh_gui::div()
                 .id("news-heading")
                 .flex_none()
                 .w(qh_gui::pct(100))
                 .h(px(22))
                 .margin(margins(0, 0, 20, 0))
                 .no_wrap()
                 .font_weight(600)
                 .text_size(18)
                 .line_height_px(22)
                 .text_color(rgba(Color::hex(0xfafafa)))
                 .child(heading_runs->empty() ? qh_gui::text(kHeading) : qh_gui::styled_text(kHeading, *heading_runs)))
      .child(std::move(list_box));
}

}  // namespace qh_ui::views::news

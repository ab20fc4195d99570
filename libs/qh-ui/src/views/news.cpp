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
#include "qh_ui/widgets/palette.hpp"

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

// shape_heading cuts its colour runs from this text and heading draws the same text with them, so
// both have to go on using the one constant.
constexpr const char* kHeading = "Новости из Discord";
constexpr widgets::Easing kCardEasing{0.4f, 0.0f, 0.2f, 1.0f};
constexpr widgets::Easing kSoftEasing{0.25f, 0.1f, 0.25f, 1.0f};
// Stands in for the list's width in card_inputs until the scroll handle reports a viewport.
constexpr float kListFallbackWidth = 502;
// picture_tile draws with this height and request_grid_pictures asks for pictures by it, so the
// two agree on the size of a cell.
constexpr float kTileHeight = 150;

// keyed("news-item", 3) gives "news-item#3". The results name elements and also state that
// outlives one build, such as animations and picture clocks, so each use needs its own name: the
// hover and the veil of card 3 differ in that part alone.
std::string keyed(const char* name, std::uint64_t n) { return std::string(name) + "#" + std::to_string(n); }

// The order is top, right, bottom, left: margins(0, 0, 16, 0) leaves 16 below the element.
Sides<qh_gui::Length> margins(float top, float right, float bottom, float left) {
  return {px(top), px(right), px(bottom), px(left)};
}

qh_gui::Rgba rgba(Color c) { return widgets::to_rgba(c); }

// A card's surface: blue-grey over its background picture, grey without one.
constexpr Color kPictureSurfaceFrom = Color::hex(0x1e1e28);
constexpr Color kPictureSurfaceTo = Color::hex(0x323246);
constexpr Color kSurfaceFrom = Color::hex(0x191919);

// Built on the first call and handed out by reference, so card_frame makes no new list for each
// card on each frame.
const std::vector<Shadow>& card_shadows_rest() {
  static const std::vector<Shadow> s{{0, 4, 16, 0, palette::kBlack.at(0.2f), false}};
  return s;
}

const std::vector<Shadow>& card_shadows_hover() {
  static const std::vector<Shadow> s{{0, 8, 24, 0, palette::kBlack.at(0.3f), false},
                                     {0, 0, 0, 1, palette::kAccent.at(0.1f), false}};
  return s;
}

// Grows to fill the list so that the icon and the text sit in its middle. render adds it for
// Posts::Kind::Empty alone; a list without posts in another state stays blank.
Element empty_state() {
  return qh_gui::div()
      .id("news-empty")
      .flex_col()
      .flex_1()
      .items_center()
      .justify_center()
      .p(40)
      .text_color(rgba(palette::kDim))
      .child(widgets::icon("icons/file-text-empty.svg", 48, palette::kDim.at(0.5f))
                 .margin(margins(0, 0, 16, 0)))
      .child(qh_gui::div()
                 .text_size(14)
                 .line_height_px(18)
                 .text_align(qh_gui::TextAlign::Center)
                 .child(qh_gui::text("Новостей пока что нет")));
}

}  // namespace

// The panel draws the posts from a snapshot of its own. That snapshot is taken once by hand here,
// because the observer only runs on later changes, and again whenever the news store notifies.
qh_gui::Entity<NewsPanel> NewsPanel::create(App& cx) {
  auto s = stores::Stores::get(cx);
  return cx.new_entity<NewsPanel>([&](Context<NewsPanel>& pcx) {
    NewsPanel panel;
    panel.subscriptions.push_back(
        pcx.observe(s.news, [](NewsPanel& p, qh_gui::Entity<state::news::NewsStore> store, Context<NewsPanel>& c) {
          (void)state::news::snapshot_items(p.news, store.read());
          // Redraws whatever snapshot_items returned: card_inputs reads from the store itself
          // which posts are open, so a change there has to show even when the posts stay the same.
          c.notify();
        }));
    // Nothing is copied for pictures: the redraw asks the cache again through request_lead_picture
    // and request_grid_pictures and so picks up what has arrived.
    panel.subscriptions.push_back(pcx.observe(
        s.images, [](NewsPanel&, qh_gui::Entity<state::images::ImageCache>, Context<NewsPanel>& c) { c.notify(); }));
    (void)state::news::snapshot_items(panel.news, s.news.read());
    return panel;
  });
}

// The id is made from the content and the variant, so a post whose text changes, or that switches
// between preview and full text, gets a new id. The link handler shares last_link_click with
// on_card_click, which uses it to ignore a click that was meant for a link.
markdown::MarkdownElement NewsPanel::post_body(const qh_logic::markdown::RichText& blocks,
                                               markdown::MarkdownVariant variant) const {
  return markdown::MarkdownElement{.blocks = blocks,
                                   .id = keyed("markdown", body_hash(blocks, variant)),
                                   .on_link = on_body_link(last_link_click),
                                   .variant = variant};
}

namespace {

// What one card is drawn from, gathered before the build: its animations
// stepped, its geometry from the last layout, its pictures asked for.
struct CardInputs {
  // The place in the post list, which is also the child number in the scroll handle and the key in
  // lead_pictures. This holds because render adds the cards as the list's direct children in post
  // order.
  std::size_t index = 0;
  qh_gui::Entity<Anim> hover_anim;
  // From 0 at rest to 1 under the pointer, read once a frame so that lift, border and shadow move
  // together.
  float hover = 0;
  // 0 for a closed post and 1 for an open one, in between while it changes.
  float veil = 0;
  // Read from the news store during the build and not from the panel's snapshot.
  bool expanded = false;
  std::size_t columns = 1;  // of the picture grid
  float tile_width = 1;     // of a grid cell
  std::vector<state::images::ImageLookup> pictures;  // the grid's, expanded only
};

// The picture grid's columns and cell width in a card of content width `cw`:
// cells 150 wide or more, 12 apart.
void grid_geometry(float cw, CardInputs& in) {
  // n cells and their gaps need 150n + 12(n - 1), which fits while n <= (cw + 12) / 162. For cw =
  // 448 that is 460 / 162 = 2.8, so two columns. The lower bound of 1 covers a narrow or even
  // negative width; picture_grid takes a remainder by this number, so it must not become 0.
  in.columns = static_cast<std::size_t>(std::max(std::floor((cw + 12) / 162), 1.0f));
  // What the gaps leave is shared out evenly: (448 - 12) / 2 = 218 for two columns.
  in.tile_width = std::max((cw - 12 * static_cast<float>(in.columns - 1)) / static_cast<float>(in.columns), 1.0f);
}

// The border of 1 and the side padding of 22 are counted again in card_inputs, where the content
// width is worked out; change them in both places. The relative position makes the card the frame
// for the absolute layers that card_surface adds.
Element card_frame(const CardInputs& in, Context<NewsPanel>& cx) {
  const float h = in.hover;
  // Taken out of `in` so that the click listener captures the number alone: `in` lives only while
  // the card is being built, the listener longer.
  const std::size_t i = in.index;
  Element card = qh_gui::div()
                     .id(keyed("news-item", i))
                     .flex_none()
                     .flex_col()
                     .w(qh_gui::pct(100))
                     .relative()
                     .lift(2 * h)
                     .padding(Sides<float>{20, 22, 20, 22})
                     .border(1, rgba(palette::hover_border(palette::kAccent.at(0.3f), h)))
                     .rounded(14)
                     .shadow(widgets::outer_shadows(fx::lerp_shadows(card_shadows_rest(), card_shadows_hover(), h)))
                     .cursor(qh_gui::Cursor::PointingHand)
                     .on_click(cx.listener([i](NewsPanel& p, const qh_gui::MouseUpEvent&, qh_gui::EventContext&,
                                               Context<NewsPanel>& c) { p.on_card_click(i, c); }));
  return widgets::on_hover_anim(std::move(card), in.hover_anim);
}

// The card's background picture (when it came back ready), the surface over
// it and the veil that darkens it while the post is open.
void card_surface(Element& card, const CardInputs& in, const state::images::Picture* lead, qh_gui::Window& window) {
  // The order of the children is the order of painting: picture, gradient, veil, and then the
  // header and text that news_card adds. Radius 13 is the card's 14 less its border of 1.
  const std::size_t i = in.index;
  if (lead != nullptr) {
    // The frame is null for a picture without frames, and then no image is added. The "bg" key
    // gives the background its own clock, apart from the "tile" keys of the grid.
    if (auto frame = current_frame(*lead, keyed("bg", i), window)) {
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
  // With a picture the gradient is more transparent (0.8 to 0.7 against 0.9 to 0.95), so that the
  // picture shows through.
  const widgets::Gradient surface =
      lead != nullptr ? widgets::Gradient{135, {{kPictureSurfaceFrom.at(0.8f), 0}, {kPictureSurfaceTo.at(0.7f), 1}}}
                      : widgets::Gradient{135, {{kSurfaceFrom.at(0.9f), 0}, {palette::kSurfacePanel.at(0.95f), 1}}};
  card.child(fx::fx_canvas({.fills = {surface}, .radius = 14, .outset = 1}));
  // The opacity runs from 0.6 on a closed post to 0.7 on an open one, 0.65 halfway. It lies over
  // the picture but under the text, which is added later.
  card.child(qh_gui::div()
                 .absolute()
                 .top(px(0))
                 .left(px(0))
                 .size_full()
                 .bg(rgba(palette::kSurfacePanel.at(0.6f + 0.1f * in.veil)))
                 .rounded(in.expanded ? 0 : 13));
}

// Sits inside the card, which has a click handler of its own. That is why the listener passes the
// event on to on_collapse_click, which stops it there.
Element collapse_button(std::size_t i, qh_gui::Window& window, Context<NewsPanel>& cx) {
  App& app = cx.app();
  const auto hover = Anim::keyed(keyed("news-collapse-hover", i), 200, kSoftEasing, window, app);
  // One value drives border, background and icon colour, so all three change in step.
  const float c = Anim::value(hover, window, app);
  Element button =
      qh_gui::div()
          .id(keyed("news-collapse", i))
          .flex_none()
          .margin({px(0), px(0), px(0), qh_gui::kAuto})
          .flex_row()
          .items_center()
          .justify_center()
          .padding(Sides<float>{4, 8, 4, 8})
          .border(1, rgba(palette::hover_border(palette::kAccent, c)))
          .rounded(6)
          .bg(rgba(widgets::mix_color(palette::kWhite.at(0.05f), palette::kWhite.at(0.1f), c)))
          .cursor(qh_gui::Cursor::PointingHand)
          .child(widgets::icon("icons/chevron-up.svg", 16, widgets::mix_color(palette::kMuted, palette::kAccent, c)))
          .on_click(cx.listener([i](NewsPanel& p, const qh_gui::MouseUpEvent&, qh_gui::EventContext& e,
                                    Context<NewsPanel>& ctx) { p.on_collapse_click(i, e, ctx); }));
  return widgets::with_tooltip(widgets::on_hover_anim(std::move(button), hover), "Свернуть");
}

// Title and date, with the collapse button while the post is open.
Element card_header(const state::news::NewsPost& post, const CardInputs& in, qh_gui::Window& window,
                    Context<NewsPanel>& cx) {
  // The title may shrink to nothing (min_w 0) and ends in an ellipsis, while the date neither
  // shrinks nor wraps. Without the minimum of 0 a long title could push the date out of the row.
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
                                  .text_color(rgba(palette::kText))
                                  .child(qh_gui::text(post.title).ellipsis()))
                       .child(qh_gui::div()
                                  .flex_none()
                                  .margin({px(0), px(0), px(0), qh_gui::kAuto})
                                  .no_wrap()
                                  .text_size(12)
                                  .line_height_px(16)
                                  .text_color(rgba(palette::kDim))
                                  .child(qh_gui::text(post.date)));
  // A closed card needs no button, as a click on the card itself opens it.
  if (in.expanded) header.child(collapse_button(in.index, window, cx));
  return header;
}

// One cell of the grid: the picture grows a little under the pointer inside
// its fixed cell; a picture that failed shows its number instead.
Element picture_tile(const state::news::NewsImage& pic, std::uint64_t key, float tw,
                     const state::images::ImageLookup& found, qh_gui::Window& window, App& app) {
  // The key is unique across posts, so each tile keeps its own hover state.
  const auto hover = Anim::keyed(keyed("news-image-hover", key), 300, kSoftEasing, window, app);
  const float p = Anim::value(hover, window, app);
  // At full hover a cell 218 wide holds a tile of 228.9 by 157.5. Left is then (218 - 228.9) / 2 =
  // -5.45 and top -3.75, so the tile grows evenly about its centre. Border and radius take the
  // same factor.
  const float s = 1 + 0.05f * p;
  Element tile = qh_gui::div()
                     .id(keyed("news-image", key))
                     .absolute()
                     .left(px((tw - tw * s) / 2))
                     .top(px((kTileHeight - kTileHeight * s) / 2))
                     .w(px(tw * s))
                     .h(px(kTileHeight * s))
                     .overflow_hidden()
                     .border(s, rgba(palette::hover_border(palette::kAccent, p)))
                     .rounded(8 * s)
                     .bg(rgba(palette::kSurfaceDeep))
                     .shadow(widgets::outer_shadows(
                         fx::lerp_shadows({}, {{0, 4, 12, 0, palette::kAccent.at(0.3f), false}}, p)))
                     .cursor(qh_gui::Cursor::PointingHand)
                     .on_click([url = pic.url](const qh_gui::MouseUpEvent&, qh_gui::EventContext& e) {
                       // The handler holds its own copy of the address, because the post may be
                       // replaced before the click comes. open_picture also stops the click, which
                       // would otherwise close the post.
                       open_picture(url, e);
                     });
  // A picture that is neither ready nor failed adds nothing, and the tile shows only its dark
  // background until the cache notifies.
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
                   .text_color(rgba(palette::kText))
                   .child(qh_gui::text("Изображение " + std::to_string(pic.number))));
  }
  // The outer cell keeps its size while the absolute tile inside it grows, so the neighbours do
  // not move.
  return qh_gui::div().flex_none().relative().w(px(tw)).h(px(kTileHeight)).child(
      widgets::on_hover_anim(std::move(tile), hover));
}

// The open post's pictures in rows of `columns` cells: a column's width is
// exact, never wrapped by rounding.
Element picture_grid(const state::news::NewsPost& post, const CardInputs& in, qh_gui::Window& window, App& app) {
  Element grid = qh_gui::div()
                     .margin(margins(16, 0, 0, 0))
                     .padding(Sides<float>{16, 0, 0, 0})
                     .borders(Sides<float>{1, 0, 0, 0}, rgba(palette::kBorder))
                     .flex_col()
                     .gap(12);
  // Cells gather in `row`, which goes into the grid when it is full or when the pictures run out.
  // Five pictures in two columns give rows of 2, 2 and 1.
  Element row = qh_gui::div().flex_row().gap(12);
  for (std::size_t j = 0; j < post.images.size(); ++j) {
    // Leaves each post 1024 numbers: picture 3 of post 2 gets 2051. Keys stay distinct as long as
    // no post has more pictures than that.
    const std::uint64_t key = in.index * 1024 + j;
    // in.pictures is indexed without a check. It has an entry for each image only when the post is
    // expanded, the one case in which card_body calls this.
    row.child(picture_tile(post.images[j], key, in.tile_width, in.pictures[j], window, app));
    if ((j + 1) % in.columns == 0 || j + 1 == post.images.size()) {
      grid.child(std::move(row));
      // The old row was moved into the grid, so a new one is needed before the next cell.
      row = qh_gui::div().flex_row().gap(12);
    }
  }
  return grid;
}

// With no runs the text is drawn in the plain text colour. Size, weight and height match the
// figures shape_heading measures with and have to change together.
Element heading(const std::vector<qh_gui::TextRun>& runs) {
  return qh_gui::div()
      .id("news-heading")
      .flex_none()
      .w(qh_gui::pct(100))
      .h(px(22))
      .margin(margins(0, 0, 20, 0))
      .no_wrap()
      .font_weight(600)
      .text_size(18)
      .line_height_px(22)
      .text_color(rgba(palette::kText))
      .child(runs.empty() ? qh_gui::text(kHeading) : qh_gui::styled_text(kHeading, runs));
}


// track_scroll ties the list to the panel's handle. The bounds found there in one frame are what
// the next build reads for card widths, picture sizes and the near_viewport test. The right
// padding leaves room for the scrollbar.
Element list_element(const qh_gui::ScrollHandle& scroll, float pad_right) {
  return qh_gui::div()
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
}

// The list's own scroll animation, one step; a scroll by other means stops it.
void step_scroll_animation(ScrollAnim& scroll_anim, qh_gui::ScrollHandle& scroll, qh_gui::Window& window,
                           qh_gui::Instant now) {
  if (!scroll_anim.running) return;
  // last_applied is where the previous step left the list. If it is now more than 1 px away,
  // something else moved it, such as the wheel, and the animation gives way instead of pulling it
  // back.
  if (std::abs(scrollbar::distance(scroll) - scroll_anim.last_applied) > 1) {
    scroll_anim.running = false;
    return;
  }
  const widgets::Anim& a = scroll_anim.anim;
  const float eased = widgets::ease_cubic_bezier(a.easing, a.progress(now));
  // Only the vertical offset moves: from 300 to 100 with an eased share of 0.5 gives 200.
  scroll.set_offset({scroll.offset().x, a.from + (a.to - a.from) * eased});
  // Read back from the handle and not taken from the sum above, so that a change the handle makes
  // to the offset is not mistaken for someone else's scroll.
  scroll_anim.last_applied = scrollbar::distance(scroll);
  // Another frame is asked for only while time is left; the step that finds it used up has already
  // set its offset and just ends the animation.
  if (a.elapsed_ms(now) < a.duration) {
    window.request_animation_frame();
  } else {
    scroll_anim.running = false;
  }
}

// The heading's gradient, shaped once.
void shape_heading(std::optional<std::vector<qh_gui::TextRun>>& heading_runs, App& app) {
  if (heading_runs) return;
  // Filled with an empty list before the text service is looked up: render dereferences it
  // straight after this call, and an empty list makes heading fall back to plain text.
  heading_runs.emplace();
  if (auto* services = app.try_global<qh_gui::ElementServices>(); services != nullptr && services->text) {
    const qh_gui::FontDescriptor font{"Onest", 600};
    // A run carries a length and no position, so the runs have to be kept in order for the colours
    // to land on the right letters.
    for (const auto& r : markdown::gradient_runs(kHeading, font, 18, 502, 22, *services->text))
      heading_runs->push_back(qh_gui::TextRun{.length = r.end - r.start, .font = font, .color = rgba(r.color)});
  }
}

// The card's background picture: asked for once the card is near the visible
// part (or expanded), at the size it covers; kept once it came back ready.
void request_lead_picture(NewsPanel& panel, std::size_t i, bool expanded, float scale, App& app) {
  auto& news = panel.news;
  const auto& scroll = panel.scroll;
  const state::news::NewsPost& post = (*news.posts.list)[i];
  if (!post.lead_image) return;
  // Once in the set, a post stays in it, so scrolling away does not drop the request.
  if (!news.lead_requested.contains(i) && (expanded || near_viewport(scroll, i))) news.lead_requested.insert(i);
  const auto laid = scroll.child_bounds(i);
  // The size depends on the card's bounds, so even an expanded post waits here until it has been
  // laid out.
  if (!news.lead_requested.contains(i) || !laid) return;
  // Takes off the border on both sides: a card 494 wide at scale 1.5 asks for 492 * 1.5 = 738
  // pixels.
  const auto size =
      state::images::ImageSize::cover(device_px(laid->width - 2, scale), device_px(laid->height - 2, scale));
  const auto found = stores::Stores::get(app).images.update(
      app, [&](state::images::ImageCache& c, auto& icx) { return c.get(*post.lead_image, size, icx); });
  // A lookup that is still loading or has failed leaves the earlier picture in place. An opened
  // card asks for a larger size and keeps showing the smaller picture until that one is ready.
  if (found.state == state::images::ImageLookup::State::Ready) news.lead_pictures[i] = found.image;
}

// The open post's pictures at the size of a grid cell.
std::vector<state::images::ImageLookup> request_grid_pictures(const state::news::NewsPost& post, float tile_width,
                                                              float scale, App& app) {
  const auto size = state::images::ImageSize::cover(device_px(tile_width - 2, scale), device_px(kTileHeight - 2, scale));
  std::vector<state::images::ImageLookup> found;
  // Every image gets an entry, whatever its state, so that the result lines up with post.images.
  for (const state::news::NewsImage& pic : post.images) {
    found.push_back(stores::Stores::get(app).images.update(
        app, [&](state::images::ImageCache& c, auto& icx) { return c.get(pic.url, size, icx); }));
  }
  return found;
}

// Steps the card's animations and asks for its pictures.
CardInputs card_inputs(NewsPanel& panel, std::size_t i, float pad_right, qh_gui::Window& window, App& app) {
  // Runs before news_card's body, as its argument, so lead_pictures is already up to date when the
  // card looks there. The panel is not const here because request_lead_picture writes to it.
  const auto& scroll = panel.scroll;
  const state::news::NewsPost& post = (*panel.news.posts.list)[i];
  const auto hover = Anim::keyed(keyed("news-card-hover", i), 300, kCardEasing, window, app);
  CardInputs in{.index = i,
                .hover_anim = hover,
                .hover = Anim::value(hover, window, app),
                .veil = 0,
                .expanded = false,
                .columns = 1,
                .tile_width = 1,
                .pictures = {}};
  in.expanded = stores::Stores::get(app).news.read().is_expanded(i);
  const auto veil_anim = Anim::keyed(keyed("news-card-veil", i), 300, kSoftEasing, window, app);
  // The target is set before the value is read, so the frame that opens a post already steers the
  // veil the right way.
  Anim::update_on(veil_anim, in.expanded, app);
  in.veil = Anim::value(veil_anim, window, app);
  const auto laid = scroll.child_bounds(i);
  // A laid-out width already leaves out the list's padding, so pad_right comes off the two
  // fallbacks only: 502 - 8 = 494 before the first layout.
  const float w = laid ? laid->width
                       : (scroll.viewport().width > 0 ? scroll.viewport().width : kListFallbackWidth) - pad_right;
  // 2 for the borders and 44 for the side padding of card_frame: 494 leaves 448.
  grid_geometry(w - 2 - 44, in);
  const float scale = window.scale_factor();
  request_lead_picture(panel, i, in.expanded, scale, app);
  // Closed posts ask for no grid pictures; they are fetched when the post is opened.
  if (in.expanded) in.pictures = request_grid_pictures(post, in.tile_width, scale, app);
  return in;
}

Element card_body(const NewsPanel& panel, const state::news::NewsPost& post, const CardInputs& in,
                  qh_gui::Window& window, App& app) {
  const auto variant = in.expanded ? markdown::MarkdownVariant::Post : markdown::MarkdownVariant::Preview;
  Element body = qh_gui::div().w(qh_gui::pct(100)).margin(margins(12, 0, 12, 0)).flex_col();
  body.child(qh_gui::div()
                 .flex_col()
                 .text_size(13)
                 .line_height(1.6f)
                 .text_color(rgba(in.expanded ? palette::kText : palette::kMuted))
                 .child(panel.post_body(in.expanded ? post.body : post.excerpt, variant).into_any_element(window, app)));
  if (in.expanded && !post.images.empty()) body.child(picture_grid(post, in, window, app));
  return body;
}

Element news_card(const NewsPanel& panel, const CardInputs& in, qh_gui::Window& window, Context<NewsPanel>& cx) {
  const state::news::NewsPost& post = (*panel.news.posts.list)[in.index];
  const auto bg = panel.news.lead_pictures.find(in.index);
  // An entry may hold an empty picture, so finding the key is not enough.
  const bool has_bg = bg != panel.news.lead_pictures.end() && bg->second;
  Element card = card_frame(in, cx);
  // Has to come before header and body, which would otherwise lie under the surface and the veil.
  card_surface(card, in, has_bg ? &bg->second : nullptr, window);
  card.child(card_header(post, in, window, cx));
  card.child(card_body(panel, post, in, window, cx.app()));
  return card;
}

}  // namespace

Element NewsPanel::render(qh_gui::Window& window, Context<NewsPanel>& cx) {
  App& app = cx.app();
  // First of all, because overflow, card positions and picture requests below read the scroll
  // handle.
  step_scroll_animation(scroll_anim, scroll, window, app.now());
  const auto& posts = news.posts;
  // Is 0 unless the posts are loaded and the list exists; the code for each card dereferences the
  // list without a check on the strength of this.
  const std::size_t count = posts.kind == state::news::Posts::Kind::Loaded && posts.list ? posts.list->size() : 0;
  *layout_hash = news::layout_hash(scroll, count);
  shape_heading(heading_runs, app);
  // Taken from the last layout. layout_hash makes the same test, so the fingerprint changes when
  // the list starts or stops overflowing.
  const bool overflows = scroll.max_offset().y > 0.5f;
  const float pad_right = overflows ? 18 : 8;
  Element list = list_element(scroll, pad_right);
  if (posts.kind == state::news::Posts::Kind::Empty) list.child(empty_state());
  for (std::size_t i = 0; i < count; ++i) list.child(news_card(*this, card_inputs(*this, i, pad_right, window, app), window, cx));

  // The minimum height of 0 lets the box be shorter than its cards, so that the list scrolls
  // instead of stretching the section.
  Element list_box = qh_gui::div().flex_col().flex_1().min_h(px(0)).w(qh_gui::pct(100)).relative().child(std::move(list));
  if (overflows) list_box.child(scrollbar::scrollbar("news-scrollbar", scroll, scrollbar::BarStyle::ACCENT, window, app));
  // The stored fingerprint was taken above from the layout this build relied on. The same count
  // goes along, so both fingerprints cover the same posts.
  list_box.child(check_layout(layout_hash, scroll, count));
  return widgets::section_card("news-section").child(heading(*heading_runs)).child(std::move(list_box));
}

}  // namespace qh_ui::views::news

// The Markdown element: its memo of measured line counts and width, the
// hover animations of links and spoilers, link clicks, and the spoiler
// covers and link underlines painted under the text.
#include "qh_ui/views/markdown.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <set>

#include <qh_gui/layout.hpp>
#include <qh_gui/services.hpp>

#include "qh_ui/widgets/palette.hpp"
#include "views/markdown_render.hpp"

namespace qh_ui::views::markdown {

using qh_gui::Element;
using qh_gui::px;
using widgets::Anim;
using widgets::Color;

namespace {

constexpr widgets::Easing kHoverEasing{0.25f, 0.1f, 0.25f, 1.0f};
constexpr std::uint32_t kHoverMs = 200;
// Stands in for the text's width until layout_check has measured it.
constexpr float kDefaultGradientWidth = 438;

// Calls `f(run)` for every run of every block, nested list items included.
template <class F>
void for_each_run(const RichText& blocks, F f) {
  // Nested items are walked with a stack of their own instead of recursion. Siblings come off it
  // last first, so `f` must not depend on document order; key_hover_anims just collects ids in
  // sets.
  std::vector<RichListItem> stack;
  for (const RichBlock block : blocks) {
    for (const RichRun& r : block.runs()) f(r);
    for (const RichRuns line : block.lines())
      for (const RichRun& r : line) f(r);
    for (const RichListItem item : block.items()) stack.push_back(item);
    while (!stack.empty()) {
      const RichListItem item = stack.back();
      stack.pop_back();
      for (const RichRun& r : item.runs()) f(r);
      for (const RichListItem child : item.children()) stack.push_back(child);
    }
  }
}

// Per interactive text: its ranges, its animations and the press.
struct Interactive {
  std::vector<detail::LinkRange> links;
  std::vector<detail::SpoilerRange> spoilers;
  // Pairs of id and animation, with one entry for each id even if several ranges share it. Both
  // lists stay empty for text that isn't rich.
  std::vector<std::pair<std::uint32_t, qh_gui::Entity<Anim>>> link_anims;
  std::vector<std::pair<std::uint32_t, qh_gui::Entity<Anim>>> spoiler_anims;
  std::shared_ptr<const LinkHandler> on_link;
  std::string text_id;
  bool rich = false;
  std::optional<std::size_t> press;    // byte under the left button's press
  std::optional<std::size_t> release;  // and under its release
};

// The end is exclusive: a range 4 to 7 holds 4, 5 and 6, so two ranges that touch don't both claim
// the byte between them.
template <class R>
bool holds(const R& r, std::size_t i) {
  return r.start <= i && i < r.end;
}

// Sets every animation, on for the given id and off for the others, so moving from one link to the
// next needs no separate leave step. Passing nullopt for both turns everything off. Matching by id
// lights all pieces of a link that is split into several ranges.
void switch_all(const Interactive& rec, std::optional<std::uint32_t> link, std::optional<std::uint32_t> spoiler,
                qh_gui::App& app) {
  for (const auto& [id, anim] : rec.link_anims) Anim::update_on(anim, link && *link == id, app);
  for (const auto& [id, anim] : rec.spoiler_anims) Anim::update_on(anim, spoiler && *spoiler == id, app);
}

}  // namespace

// Builds ids such as "news/md-link#3", or "md-link#3" without a scope. The scope is what keeps the
// ids of two texts in one window apart.
std::string scoped_id(const std::optional<std::string>& scope, std::string_view name, std::uint64_t n) {
  std::string out = scope ? *scope + "/" : std::string();
  out += name;
  out += '#';
  out += std::to_string(n);
  return out;
}

namespace detail {

namespace {

// What a paragraph's listeners share: its links and spoilers with their
// hover animations, and the press being followed.
std::shared_ptr<Interactive> interactive_record(RenderCtx& ctx, std::uint64_t k, std::vector<LinkRange> links,
                                                const std::vector<SpoilerRange>& spoilers) {
  auto rec = std::make_shared<Interactive>();
  rec->rich = ctx.style.rich;
  rec->on_link = ctx.on_link;
  rec->text_id = scoped_id(ctx.scope, "md-text", k);
  rec->links = std::move(links);
  rec->spoilers = spoilers;
  if (!rec->rich) return rec;
  // The sets drop repeated ids, so a link made of three ranges gets one animation entry.
  std::set<std::uint32_t> link_ids, spoiler_ids;
  for (const auto& l : rec->links) link_ids.insert(l.id);
  for (const auto& s : rec->spoilers) spoiler_ids.insert(s.id);
  // The animations come from key_hover_anims, which has to run before the blocks are rendered; an
  // id it didn't register is skipped.
  for (std::uint32_t id : link_ids)
    if (auto it = ctx.links.find(id); it != ctx.links.end()) rec->link_anims.emplace_back(id, it->second.first);
  for (std::uint32_t id : spoiler_ids)
    if (auto it = ctx.spoilers.find(id); it != ctx.spoilers.end()) rec->spoiler_anims.emplace_back(id, it->second.first);
  return rec;
}

// Pointer over the text: the link and the spoiler under it light up.
void follow_hover(const std::shared_ptr<Interactive>& rec, Element& text) {
  text.on_text_hover([rec](std::optional<std::size_t> index, qh_gui::EventContext& cx) {
    // Link and spoiler are looked up separately, so a link inside a spoiler lights up both. No
    // index means the pointer is on no character, and both stay empty.
    std::optional<std::uint32_t> link, spoiler;
    if (index) {
      for (const LinkRange& l : rec->links)
        if (holds(l, *index)) {
          link = l.id;
          break;
        }
      for (const SpoilerRange& s : rec->spoilers)
        if (holds(s, *index)) {
          spoiler = s.id;
          break;
        }
    }
    switch_all(*rec, link, spoiler, cx.app());
  });
}

}  // namespace

// Follows a press and its release by byte position. The button handlers first clear the old
// position, then the text handlers store the new one if a character was hit, and the click handler
// compares the two. This relies on the button handler running before the text handler for the same
// event.
void make_interactive(RenderCtx& ctx, Element& text, Element& para_box, std::vector<LinkRange> links,
                      const std::vector<SpoilerRange>& spoilers) {
  // The counter numbers the interactive paragraphs in render order, and the same number goes into
  // the ids of the text and of its box.
  const std::uint64_t k = ctx.interactive++;
  auto rec = interactive_record(ctx, k, std::move(links), spoilers);
  text.id(rec->text_id)
      .on_mouse_down(qh_gui::MouseButton::Left,
                     [rec](const qh_gui::MouseDownEvent&, qh_gui::EventContext&) { rec->press.reset(); })
      .on_text_click([rec](std::size_t index, const qh_gui::MouseDownEvent& e, qh_gui::EventContext&) {
        if (e.button == qh_gui::MouseButton::Left) rec->press = index;
      })
      .on_mouse_up(qh_gui::MouseButton::Left,
                   [rec](const qh_gui::MouseUpEvent&, qh_gui::EventContext&) { rec->release.reset(); })
      .on_text_release([rec](std::size_t index, const qh_gui::MouseUpEvent& e, qh_gui::EventContext&) {
        if (e.button == qh_gui::MouseButton::Left) rec->release = index;
      })
      .on_click([rec](const qh_gui::MouseUpEvent&, qh_gui::EventContext& cx) {
        // Taking both values out leaves the record empty, so a later click can't be judged by the
        // positions of this one.
        const auto press = std::exchange(rec->press, std::nullopt);
        const auto release = std::exchange(rec->release, std::nullopt);
        if (!press || !release) return;
        for (const LinkRange& l : rec->links) {
          // Press and release must fall into the same range. Pressing on one link and letting go
          // on another, or beside the text, opens nothing.
          if (!holds(l, *press) || !holds(l, *release)) continue;
          cx.stop_propagation();
          if (rec->on_link) (*rec->on_link)(l.target, cx);
        }
        if (!rec->rich) return;
        // A click on a spoiler changes nothing here, since hovering does the revealing; it is just
        // kept from the elements around the text.
        for (const SpoilerRange& s : rec->spoilers)
          if (holds(s, *press) && holds(s, *release)) cx.stop_propagation();
      });
  if (!rec->rich) return;
  follow_hover(rec, text);
  // Leaving the paragraph's box turns all highlights off, which also covers a pointer that leaves
  // without another text hover report.
  para_box.id(scoped_id(ctx.scope, "md-para", k)).on_hover([rec](bool over, qh_gui::EventContext& cx) {
    if (!over) switch_all(*rec, std::nullopt, std::nullopt, cx.app());
  });
}

// Works in two steps joined by the slot: prepaint lays the text out at the width it was given and
// stores layout, line count and origin; paint then draws from them. layout_check later reads the
// same line count.
Element text_canvas(std::shared_ptr<TextSlot> slot, bool rich) {
  auto prepaint = [slot](qh_gui::Bounds bounds, qh_gui::Window& window) -> std::any {
    auto* services = window.app().try_global<qh_gui::ElementServices>();
    // Without a text service the slot stays as it was, and paint draws nothing if it holds no
    // layout.
    if (services == nullptr || !services->text) return {};
    qh_gui::LayoutOptions options;
    options.wrap_width = bounds.width;
    options.line_height = slot->line_height;
    slot->layout = std::make_shared<const qh_gui::TextLayout>(
        services->text->layout(slot->text, slot->size, slot->runs, options));
    slot->lines = slot->layout->lines.size();
    slot->origin = {bounds.x, bounds.y + slot->shift};
    return {};
  };
  auto paint = [slot, rich](qh_gui::Bounds, std::any&, qh_gui::Scene& scene) {
    if (!slot->layout) return;
    // Heights above and below the baseline, rounded to whole units. At size 14 they are 14 and 4,
    // so a cover starts 16 above the baseline and is 14 + 4 + 4 = 22 high.
    const float A = std::round(0.97f * slot->size), D = std::round(0.305f * slot->size);
    for (const qh_gui::LineBox& lb : slot->layout->lines) {
      const qh_gui::ShapedLine& line = lb.line;
      // x_for_index takes positions in the whole text, so the line's own start is subtracted to
      // make its first character land on the line's left edge.
      const float x0 = slot->origin.x + lb.x - line.x_for_index(line.start);
      auto part = [&](std::size_t start, std::size_t end) -> std::optional<std::pair<float, float>> {
        const std::size_t a = std::max(start, line.start), b = std::min(end, line.end);
        if (a >= b) return std::nullopt;
        return std::pair{x0 + line.x_for_index(a), x0 + line.x_for_index(b)};
      };
      if (rich) {
        for (const SpoilerRange& s : slot->spoilers) {
          const auto xs = part(s.start, s.end);
          if (!xs) continue;
          // Corners are round just where the spoiler really begins or ends. In the example of 10
          // to 40, the first line gets round left corners, the second round right ones, and the
          // break between them stays square.
          const float left_r = s.start >= line.start ? 3.0f : 0.0f;
          const float right_r = s.end <= line.end ? 3.0f : 0.0f;
          // The cover goes from 0.5 to 0.7 opacity as `reveal` goes from 0 to 1; for struck text
          // that is 0.35 to 0.49.
          Color cover = palette::kBlack.at((0.5f + 0.2f * s.reveal) * (s.struck ? 0.7f : 1.0f));
          scene.push_quad(qh_gui::Quad{
              .bounds = {xs->first, slot->origin.y + lb.baseline - (A + 2), xs->second - xs->first, A + D + 4},
              .background = widgets::to_rgba(cover),
              .corner_radii = {left_r, right_r, right_r, left_r}});
        }
      }
      for (const Underline& u : slot->underlines) {
        const auto xs = part(u.start, u.end);
        if (!xs) continue;
        // A line without spans has no font metrics to ask, so the offset is taken from the text
        // size: 1 at size 14.
        const float offset = line.spans.empty() ? std::round(0.1f * slot->size) : line.spans.front().metrics.underline_offset;
        scene.push_quad(qh_gui::Quad{.bounds = {xs->first, std::round(slot->origin.y + lb.baseline + offset),
                                                xs->second - xs->first, 1},
                                     .background = widgets::to_rgba(u.color)});
      }
    }
  };
  return qh_gui::canvas(std::move(prepaint), std::move(paint)).absolute().top(px(0)).left(px(0)).size_full();
}

}  // namespace detail

namespace {

// The second-level headings' gradients, shaped at the width the text had
// last time (or a default before it was measured).
void shape_h2_gradients(detail::RenderCtx& ctx, const RichText& blocks, const Memo* memo) {
  const MarkdownStyle& st = ctx.style;
  if (!st.gradient_h2 || ctx.engine == nullptr) return;
  // The gradient needs the width before this frame's layout exists, so it uses the last measured
  // one. layout_check asks for another frame if that turns out to be off.
  const float width = memo != nullptr && memo->width > 0 ? memo->width : kDefaultGradientWidth;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const RichBlock h = blocks[i];
    if (h.kind() != RichBlock::Kind::Heading || h.level() != 2) continue;
    std::string joined;
    // Joins the same pieces that paragraph_pieces yields for the heading, as the gradient is
    // shaped from the full text and not run by run.
    for (const Piece& p : paragraph_pieces(h.runs().to_vector(), st.rich)) joined += p.text;
    ctx.gradients[i] = gradient_runs(joined, {"Onest", static_cast<std::uint16_t>(st.heading_weights[1])},
                                     st.heading_sizes[1], width, st.heading_line_factor * st.heading_sizes[1],
                                     *ctx.engine);
  }
}

// The hover animations of every link and spoiler of a rich text.
void key_hover_anims(detail::RenderCtx& ctx, const RichText& blocks, const std::optional<std::string>& id,
                     qh_gui::Window& window, qh_gui::App& cx) {
  if (!ctx.style.rich) return;
  std::set<std::uint32_t> link_ids, spoiler_ids;
  for_each_run(blocks, [&](const RichRun& r) {
    // Id 0 marks a run that belongs to no link or spoiler, so it gets no animation.
    if (r.link_id != 0) link_ids.insert(r.link_id);
    if (r.spoiler_id != 0) spoiler_ids.insert(r.spoiler_id);
  });
  for (std::uint32_t n : link_ids) {
    auto anim = Anim::keyed(scoped_id(id, "md-link", n), kHoverMs, kHoverEasing, window, cx);
    // Stores the animation together with its value for this frame; interactive_record later picks
    // the animation out by id.
    ctx.links.emplace(n, std::pair{anim, Anim::value(anim, window, cx)});
  }
  for (std::uint32_t n : spoiler_ids) {
    auto anim = Anim::keyed(scoped_id(id, "md-spoiler", n), kHoverMs, kHoverEasing, window, cx);
    ctx.spoilers.emplace(n, std::pair{anim, Anim::value(anim, window, cx)});
  }
}

// After every text above was measured (painted in tree order): compare with
// the memo and ask for one more frame when the layout used stale values.
Element layout_check(std::shared_ptr<Memo> memo, std::vector<std::shared_ptr<detail::TextSlot>> slots,
                     bool width_matters) {
  auto check = [memo, slots = std::move(slots), width_matters](qh_gui::Bounds bounds, qh_gui::Window& w) -> std::any {
    std::vector<std::uint64_t> counts;
    counts.reserve(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // A text without an earlier count is taken as one line. If a slot wasn't measured this time,
      // its earlier count is kept, so a missing layout doesn't look like a change.
      const std::uint64_t before = i < memo->line_counts.size() ? memo->line_counts[i] : 1;
      counts.push_back(slots[i]->lines.value_or(before));
    }
    const float width = bounds.width;
    const bool had = memo->measured;
    bool changed;
    if (had) {
      // The half-pixel tolerance keeps tiny width differences from asking for frame after frame.
      // The width counts just when a second-level heading's gradient depends on it.
      changed = counts != memo->line_counts || (width_matters && std::abs(memo->width - width) > 0.5f);
    } else {
      // The first measurement asks for a second frame as soon as there is a text slot, even one
      // with a single line. With no slots it does so just if the width matters and is more than
      // half a pixel.
      changed = !(counts.empty() && (!width_matters || std::abs(width) <= 0.5f));
    }
    // The memo is updated before the refresh is asked for, so the next frame starts from these
    // values and the requests stop once they settle.
    memo->line_counts = std::move(counts);
    memo->width = width;
    memo->measured = true;
    if (changed) w.refresh();
    return {};
  };
  return qh_gui::canvas(std::move(check), [](qh_gui::Bounds, std::any&, qh_gui::Scene&) {})
      .absolute()
      .top(px(0))
      .left(px(0))
      .w(qh_gui::pct(100))
      .h(px(0));
}

}  // namespace

// Prepares the context, renders the blocks with it, then adds the check that may ask for another
// frame. Gradients and hover animations have to be in the context before render_blocks runs.
Element MarkdownElement::into_any_element(qh_gui::Window& window, qh_gui::App& cx) && {
  auto* services = cx.try_global<qh_gui::ElementServices>();
  detail::RenderCtx ctx(window, cx);
  ctx.engine = services != nullptr ? services->text.get() : nullptr;
  ctx.style = MarkdownStyle::for_variant(static_cast<std::uint8_t>(variant));
  ctx.on_link = on_link;
  ctx.scope = id;
  ctx.drift.scale = window.scale_factor();

  std::shared_ptr<Memo> memo;
  // The memo is kept in the window under the element's id. Without an id there is nothing to
  // remember, so the gradients use the default width and no layout check is added.
  if (id) {
    memo = window.keyed_state<std::shared_ptr<Memo>>(*id + "/memo", [] { return std::make_shared<Memo>(); });
    ctx.memo_counts = memo->line_counts;
  }
  bool has_h2 = false;
  for (const RichBlock b : blocks)
    if (b.kind() == RichBlock::Kind::Heading && b.level() == 2) has_h2 = true;
  shape_h2_gradients(ctx, blocks, memo.get());
  key_hover_anims(ctx, blocks, id, window, cx);

  Element root = detail::render_blocks(ctx, blocks);
  if (id) root.id(*id);
  // The check is the last child, so its prepaint comes after that of the texts whose line counts
  // it reads. The slots are moved out here because rendering is finished with them.
  if (memo) root.child(layout_check(memo, std::move(ctx.slots), ctx.style.gradient_h2 && has_h2));
  return root;
}

}  // namespace qh_ui::views::markdown

// The image cache: each address fetched once through the core, decoded and
// scaled on the background executor for each size asked for, and kept under
// a byte budget, least recently looked up evicted first.
#include "qh_ui/state/images.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include <qh_gui/gif_frames.hpp>
#include <qh_gui/svg.hpp>
#include <qh_gui/window.hpp>
#include <qh_log/log.hpp>

#include "qh_ui/images.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::state::images {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Pixels;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// Square: the centred square, nearest neighbour to side × side.
Pixels square(const Pixels& src, int side) {
  const int s = std::max(1, std::min(src.width, src.height));
  const int ox = (src.width - s) / 2;
  const int oy = (src.height - s) / 2;
  const int out_side = std::max(1, side);
  if (s == out_side && src.width == src.height) return src;
  Pixels out{out_side, out_side, std::vector<std::uint8_t>(static_cast<std::size_t>(out_side) * out_side * 4)};
  for (int y = 0; y < out_side; ++y) {
    const int sy = oy + std::min(s - 1, static_cast<int>((static_cast<std::int64_t>(y) * s) / out_side));
    for (int x = 0; x < out_side; ++x) {
      const int sx = ox + std::min(s - 1, static_cast<int>((static_cast<std::int64_t>(x) * s) / out_side));
      const std::size_t from = (static_cast<std::size_t>(sy) * src.width + sx) * 4;
      const std::size_t to = (static_cast<std::size_t>(y) * out_side + x) * 4;
      std::copy_n(src.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4, out.rgba.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  return out;
}

std::uint64_t pixel_count(const Pixels& p) {
  return static_cast<std::uint64_t>(p.width) * static_cast<std::uint64_t>(p.height);
}

Picture still(Pixels pixels, ImageSize size, Decoded& out) {
  auto framed = std::make_shared<qh_gui::FramedImage>();
  framed->natural_size = {static_cast<float>(out.natural_width), static_cast<float>(out.natural_height)};
  framed->frames.push_back(qh_ui::images::to_render_image(fit_to_size(pixels, size)));
  return framed;
}

std::optional<Decoded> decode_still(const std::string& bytes, ImageSize size, const DecodeLimits& limits) {
  auto pixels = qh_gui::decode_image(as_bytes(bytes), limits.image);
  if (!pixels || pixels->width <= 0 || pixels->height <= 0) return std::nullopt;
  if (limits.image.stop && limits.image.stop()) return std::nullopt;
  Decoded out;
  out.natural_width = static_cast<std::uint32_t>(pixels->width);
  out.natural_height = static_cast<std::uint32_t>(pixels->height);
  out.image = still(std::move(*pixels), size, out);
  return out;
}

// The frames of an animated GIF, each scaled as it is read; nothing when
// fewer than two fit the pixel budget (the caller then shows a still).
std::optional<Decoded> decode_animation(const std::string& bytes, ImageSize size, const DecodeLimits& limits) {
  auto framed = std::make_shared<qh_gui::FramedImage>();
  std::uint64_t budget = limits.image.max_total_pixels;
  bool abandoned = false;
  int width = 0;
  int height = 0;
  auto read = qh_gui::read_gif_frames(as_bytes(bytes), limits.image, [&](const Pixels& frame,
                                                                          std::chrono::milliseconds delay) {
    Pixels scaled = fit_to_size(frame, size);
    const std::uint64_t px = pixel_count(scaled);
    if (px > budget && !framed->frames.empty()) {
      abandoned = true;
      return false;
    }
    budget = px > budget ? 0 : budget - px;
    width = frame.width;
    height = frame.height;
    framed->frames.push_back(qh_ui::images::to_render_image(std::move(scaled)));
    framed->delays.push_back(delay < 11ms ? qh_gui::Duration(100ms) : qh_gui::Duration(delay));
    return true;
  });
  if (!read || abandoned || framed->frames.size() < 2 || width == 0 || height == 0) return std::nullopt;
  Decoded out;
  out.natural_width = static_cast<std::uint32_t>(width);
  out.natural_height = static_cast<std::uint32_t>(height);
  framed->natural_size = {static_cast<float>(width), static_cast<float>(height)};
  out.image = std::move(framed);
  return out;
}

std::optional<Decoded> decode_svg(const std::string& bytes, ImageSize size, const DecodeLimits& limits) {
  // Drawn inside twice the box, at most svg_max_side a side, keeping its
  // proportions.
  const auto side = [&](std::uint32_t v) {
    return static_cast<int>(std::clamp<std::uint64_t>(2ull * std::max<std::uint32_t>(v, 1), 1, limits.svg_max_side));
  };
  auto drawn = qh_gui::rasterize_svg(as_bytes(bytes), side(size.width), side(size.height), limits.image);
  if (!drawn || drawn->width <= 0 || drawn->height <= 0) return std::nullopt;
  Decoded out;
  out.natural_width = static_cast<std::uint32_t>(std::max(1L, std::lround(drawn->width * 0.5)));
  out.natural_height = static_cast<std::uint32_t>(std::max(1L, std::lround(drawn->height * 0.5)));
  out.image = still(std::move(*drawn), size, out);
  return out;
}

}  // namespace

std::string url_for_log(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

Pixels fit_to_size(const Pixels& pixels, ImageSize size) {
  switch (size.kind) {
    case ImageSize::Kind::Fit:
      return qh_gui::fit_pixels(pixels, static_cast<int>(size.width), static_cast<int>(size.height),
                                qh_gui::ObjectFit::Contain);
    case ImageSize::Kind::Cover:
      return qh_gui::fit_pixels(pixels, static_cast<int>(size.width), static_cast<int>(size.height),
                                qh_gui::ObjectFit::Cover);
    case ImageSize::Kind::Square:
      return square(pixels, static_cast<int>(size.width));
  }
  return pixels;
}

std::optional<Decoded> decode_image(const std::string& bytes, qh_core::ImageKind kind, ImageSize size,
                                    const DecodeLimits& limits) {
  if (kind == qh_core::ImageKind::Svg) return decode_svg(bytes, size, limits);
  // The header first: a picture beyond the limits is refused before any
  // pixel is allocated.
  auto info = qh_gui::read_image_info(as_bytes(bytes));
  if (!info || !qh_gui::check_image_limits(*info, limits.image)) return std::nullopt;
  // So is a picture over a work bound (a JPEG's scans, a GIF's frames), whole
  // rather than as a still.
  if (!qh_gui::check_image_work(as_bytes(bytes), limits.image)) return std::nullopt;
  if (info->format == qh_gui::ImageFormat::Gif) {
    if (auto animated = decode_animation(bytes, size, limits)) return animated;
  }
  return decode_still(bytes, size, limits);
}

ImageLookup ImageCache::get(const std::string& url, ImageSize size, Context<ImageCache>& cx) {
  if (pass_done) {
    pass_done = false;
    ++generation;
  }
  ++lookups;
  if (auto it = rendered.find({url, size}); it != rendered.end()) {
    RenderedEntry& e = it->second;
    e.generation = generation;
    e.stamp = lookups;
    switch (e.state) {
      case RenderedEntry::State::Ready: return {ImageLookup::State::Ready, e.image};
      case RenderedEntry::State::Failed: return {ImageLookup::State::Failed, nullptr};
      case RenderedEntry::State::Pending: return {};
    }
  }
  auto source = sources.find(url);
  if (source == sources.end()) {
    sources.emplace(url, SourceState{SourceState::Kind::Fetching, {size}, nullptr, qh_core::ImageKind::Png});
    auto core = stores::Stores::get(cx.app()).core;
    tasks.push_back(cx.spawn([core, url](WeakEntity<ImageCache> self, App& app) -> Task<void> {
      auto answer = co_await stores::await_core(app, core->fetch_bytes(url));
      std::optional<qh_core::RemoteImage> fetched;
      if (answer) fetched = std::move(*answer);
      (void)self.update(app, [&](ImageCache& s, Context<ImageCache>& c) { s.on_fetched(url, std::move(fetched), c); });
    }));
    set_rendered(url, size, RenderedEntry::State::Pending, nullptr);
    return {};
  }
  switch (source->second.kind) {
    case SourceState::Kind::Fetching:
      source->second.waiting.push_back(size);
      set_rendered(url, size, RenderedEntry::State::Pending, nullptr);
      return {};
    case SourceState::Kind::Fetched:
      set_rendered(url, size, RenderedEntry::State::Pending, nullptr);
      start_decode(url, source->second.bytes, source->second.image_kind, size, cx);
      return {};
    case SourceState::Kind::Failed:
      set_rendered(url, size, RenderedEntry::State::Failed, nullptr);
      return {ImageLookup::State::Failed, nullptr};
  }
  return {};
}

void ImageCache::on_fetched(const std::string& url, std::optional<qh_core::RemoteImage> result,
                            Context<ImageCache>& cx) {
  std::vector<ImageSize> waiting;
  if (auto it = sources.find(url); it != sources.end()) {
    if (it->second.kind == SourceState::Kind::Fetching) waiting = std::move(it->second.waiting);
    sources.erase(it);
  }
  if (!result || !result->bytes) {
    qh_log::debug("[UI] Image fetch failed: {}", url_for_log(url));
    sources.emplace(url, SourceState{SourceState::Kind::Failed, {}, nullptr, qh_core::ImageKind::Png});
    for (const ImageSize& size : waiting) set_rendered(url, size, RenderedEntry::State::Failed, nullptr);
    evict(cx);
    return;
  }
  sources.emplace(url, SourceState{SourceState::Kind::Fetched, {}, result->bytes, result->kind});
  for (const ImageSize& size : waiting) start_decode(url, result->bytes, result->kind, size, cx);
}

void ImageCache::start_decode(const std::string& url, std::shared_ptr<const std::string> bytes, qh_core::ImageKind kind,
                              ImageSize size, Context<ImageCache>& cx) {
  auto job = cx.app().background_spawn([bytes = std::move(bytes), kind, size, decode_limits = limits,
                                        budget = decode_budget, alive = std::weak_ptr<int>(alive)]() mutable {
    // The time counts from the start on a decoding thread, not from the queue.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    decode_limits.image.stop = [deadline, alive] {
      return alive.expired() || std::chrono::steady_clock::now() >= deadline;
    };
    return decode_image(*bytes, kind, size, decode_limits);
  });
  tasks.push_back(cx.spawn([url, size, job = std::make_shared<Task<std::optional<Decoded>>>(std::move(job))](
                               WeakEntity<ImageCache> self, App& app) -> Task<void> {
    auto decoded = co_await *job;
    (void)self.update(app, [&](ImageCache& s, Context<ImageCache>& c) { s.on_decoded(url, size, std::move(decoded), c); });
  }));
}

void ImageCache::on_decoded(const std::string& url, ImageSize size, std::optional<Decoded> result,
                            Context<ImageCache>& cx) {
  if (result) {
    natural_sizes[url] = {result->natural_width, result->natural_height};
    set_rendered(url, size, RenderedEntry::State::Ready, std::move(result->image));
  } else {
    set_rendered(url, size, RenderedEntry::State::Failed, nullptr);
  }
  evict(cx);
}

void ImageCache::set_rendered(const std::string& url, ImageSize size, RenderedEntry::State state, Picture image) {
  auto [it, created] = rendered.try_emplace({url, size});
  RenderedEntry& e = it->second;
  if (created) {
    e.generation = generation;
    e.stamp = lookups;
    e.bytes = 0;
  }
  const std::uint64_t bytes = state == RenderedEntry::State::Ready && image ? image->byte_size() : 0;
  total_bytes = total_bytes - e.bytes + bytes;
  e.bytes = bytes;
  e.state = state;
  e.image = std::move(image);
}

void ImageCache::evict(Context<ImageCache>& cx) {
  pass_done = true;
  // Tasks that have ended are let go here, so the list stays short.
  std::erase_if(tasks, [](const Task<void>& task) { return task.is_ready(); });
  std::vector<Picture> evicted;
  if (total_bytes > budget_bytes) {
    std::vector<std::pair<std::uint64_t, decltype(rendered)::iterator>> candidates;
    for (auto it = rendered.begin(); it != rendered.end(); ++it) {
      if (it->second.bytes > 0 && it->second.generation < generation) candidates.emplace_back(it->second.stamp, it);
    }
    std::ranges::sort(candidates, {}, &std::pair<std::uint64_t, decltype(rendered)::iterator>::first);
    for (auto& [stamp, it] : candidates) {
      if (total_bytes <= budget_bytes) break;
      total_bytes -= it->second.bytes;
      evicted.push_back(std::move(it->second.image));
      rendered.erase(it);
    }
  }
  if (!evicted.empty()) {
    qh_log::debug("[UI] Image cache: evicted {}, kept {} bytes", std::to_string(evicted.size()),
                  std::to_string(total_bytes));
  }
  evicted.clear();
  cx.notify();
}

}  // namespace qh_ui::state::images

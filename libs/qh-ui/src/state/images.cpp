// The image cache: each address fetched once through the core, decoded and
// scaled on the background executor for each size asked for, and kept under
// a byte budget, least recently looked up evicted first.
#include "qh_ui/state/images.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include <qh_gui/picture_job.hpp>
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

qh_gui::PictureFit picture_fit(ImageSize::Kind kind) {
  switch (kind) {
    case ImageSize::Kind::Fit: return qh_gui::PictureFit::Contain;
    case ImageSize::Kind::Cover: return qh_gui::PictureFit::Cover;
    case ImageSize::Kind::Square: return qh_gui::PictureFit::Square;
  }
  return qh_gui::PictureFit::Contain;
}

// What the helper is asked to do for `size`: an SVG is drawn inside twice the
// box, at most svg_max_side a side, keeping its proportions.
qh_gui::PictureJob picture_job(qh_core::ImageKind kind, ImageSize size, const DecodeLimits& limits) {
  const auto side = [&](std::uint32_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(2ull * std::max<std::uint32_t>(v, 1), 1, limits.svg_max_side));
  };
  qh_gui::PictureJob job{.fit = picture_fit(size.kind), .width = size.width, .height = size.height,
                         .limits = limits.image};
  if (kind == qh_core::ImageKind::Svg) {
    job.source = qh_gui::PictureSource::Svg;
    job.svg_width = side(size.width);
    job.svg_height = side(size.height);
  }
  return job;
}

// Failures that are not the picture's: the helper's, told by how it ended.
bool helper_failed(qh_gui::ImageErrorKind kind) {
  switch (kind) {
    case qh_gui::ImageErrorKind::Unavailable:
    case qh_gui::ImageErrorKind::TimedOut:
    case qh_gui::ImageErrorKind::Crashed:
    case qh_gui::ImageErrorKind::Forbidden:
    case qh_gui::ImageErrorKind::BadAnswer: return true;
    case qh_gui::ImageErrorKind::UnknownFormat:
    case qh_gui::ImageErrorKind::Truncated:
    case qh_gui::ImageErrorKind::TooLarge:
    case qh_gui::ImageErrorKind::Corrupt: return false;
  }
  return false;
}

}  // namespace

std::string url_for_log(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

Pixels fit_to_size(const Pixels& pixels, ImageSize size) {
  return qh_gui::fit_picture(pixels, picture_fit(size.kind), size.width, size.height);
}

std::expected<Decoded, qh_gui::ImageError> decode_image(const std::string& bytes, qh_core::ImageKind kind,
                                                      ImageSize size, const DecodeLimits& limits) {
  const auto deadline = std::chrono::steady_clock::now() + limits.time;
  const qh_gui::PictureJob job = picture_job(kind, size, limits);
  auto done = qh_gui::decode_picture_bounded(as_bytes(bytes), job, {.decoder = limits.decoder, .deadline = deadline});
  if (!done) return std::unexpected(std::move(done.error()));
  Decoded out;
  out.natural_width = done->natural_width;
  out.natural_height = done->natural_height;
  if (kind == qh_core::ImageKind::Svg) {  // drawn at twice the box
    out.natural_width = static_cast<std::uint32_t>(std::max(1L, std::lround(done->natural_width * 0.5)));
    out.natural_height = static_cast<std::uint32_t>(std::max(1L, std::lround(done->natural_height * 0.5)));
  }
  auto framed = std::make_shared<qh_gui::FramedImage>();
  framed->natural_size = {static_cast<float>(out.natural_width), static_cast<float>(out.natural_height)};
  for (std::size_t i = 0; i < done->frames.size(); ++i) {
    framed->frames.push_back(qh_ui::images::to_render_image(std::move(done->frames[i])));
    if (!done->delays.empty()) {
      const auto delay = done->delays[i];
      framed->delays.push_back(delay < 11ms ? qh_gui::Duration(100ms) : qh_gui::Duration(delay));
    }
  }
  out.image = std::move(framed);
  return out;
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
                                        alive = std::weak_ptr<int>(alive)]() mutable {
    // The time counts from the start on a decoding thread, not from the queue.
    decode_limits.image.stop = [alive] { return alive.expired(); };
    return decode_image(*bytes, kind, size, decode_limits);
  });
  tasks.push_back(cx.spawn([url, size, job = std::make_shared<Task<std::expected<Decoded, qh_gui::ImageError>>>(std::move(job))](
                               WeakEntity<ImageCache> self, App& app) -> Task<void> {
    auto decoded = co_await *job;
    (void)self.update(app, [&](ImageCache& s, Context<ImageCache>& c) { s.on_decoded(url, size, std::move(decoded), c); });
  }));
}

void ImageCache::on_decoded(const std::string& url, ImageSize size, std::expected<Decoded, qh_gui::ImageError> result,
                            Context<ImageCache>& cx) {
  if (result) {
    natural_sizes[url] = {result->natural_width, result->natural_height};
    set_rendered(url, size, RenderedEntry::State::Ready, std::move(result->image));
  } else {
    // A helper that cannot decode fails every picture alike: the first says why.
    const qh_gui::ImageError& error = result.error();
    if (helper_failed(error.kind) && helper_failures_logged.insert(error.kind).second) {
      qh_log::warn("[UI] Image decode failed: {}: {}; later failures of this kind are not logged", url_for_log(url),
                   error.message);
    }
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

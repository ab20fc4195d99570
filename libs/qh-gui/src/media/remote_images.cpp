// Pictures from addresses: fetch once per address, decode once per size on
// the background pool, evict what was not looked up lately, play GIFs.
#include "qh_gui/remote_image.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "qh_base/try.hpp"
#include "qh_gui/picture_job.hpp"

namespace qh_gui {

namespace {

constexpr Duration kUnsetDelay = std::chrono::milliseconds(100);
constexpr Duration kShortestDelay = std::chrono::milliseconds(11);

int rounded(double v) { return std::max(1, static_cast<int>(std::lround(v))); }

}  // namespace

std::pair<std::size_t, std::optional<Duration>> FramedImage::frame_at(Duration elapsed) const {
  if (!is_animated()) return {0, std::nullopt};
  Duration total{};
  for (Duration d : delays) total += d;
  if (total <= Duration::zero()) return {0, std::nullopt};
  Duration t = elapsed < Duration::zero() ? Duration::zero() : elapsed % total;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    if (t < delays[i]) return {i, delays[i] - t};
    t -= delays[i];
  }
  return {0, delays.front()};
}

std::uint64_t FramedImage::byte_size() const {
  std::uint64_t n = 0;
  for (const auto& f : frames) n += f->pixels().size();
  return n;
}

Pixels fit_pixels(const Pixels& src, int width, int height, ObjectFit fit) {
  const auto side = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
  switch (fit) {
    case ObjectFit::Contain: return fit_picture(src, PictureFit::Contain, side(width), side(height));
    case ObjectFit::Cover: return fit_picture(src, PictureFit::Cover, side(width), side(height));
    case ObjectFit::Fill: return fit_picture(src, PictureFit::Fill, side(width), side(height));
  }
  return src;
}

std::shared_ptr<const RenderImage> to_render_image(Pixels pixels) {
  return RenderImage::from_premultiplied(pixels.width, pixels.height, std::move(pixels.rgba));
}

std::expected<FramedImage, ImageError> decode_for_display(std::span<const std::uint8_t> bytes, int width, int height,
                                                          ObjectFit fit, const ImageLimits& limits) {
  FramedImage out;
  // A picture over a work bound fails whole, rather than as a still.
  QH_TRY_VOID(check_image_work(bytes, limits));
  auto format = sniff_image_format(bytes);
  if (format && *format == ImageFormat::Gif) {
    if (auto anim = decode_gif(bytes, limits); anim && anim->frames.size() >= 2) {
      out.natural_size = {static_cast<float>(anim->width), static_cast<float>(anim->height)};
      for (GifFrame& f : anim->frames) {
        out.frames.push_back(to_render_image(fit_pixels(f.pixels, width, height, fit)));
        out.delays.push_back(f.delay < kShortestDelay ? kUnsetDelay : Duration(f.delay));
        f.pixels = {};  // the full-size frame is not needed any more
      }
      return out;
    }
  }
  auto still = QH_TRY(decode_image(bytes, limits));
  if (still.width <= 0 || still.height <= 0) return std::unexpected(ImageError{ImageErrorKind::Corrupt, "empty picture"});
  out.natural_size = {static_cast<float>(still.width), static_cast<float>(still.height)};
  out.frames.push_back(to_render_image(fit_pixels(still, width, height, fit)));
  return out;
}

// -- The cache ---------------------------------------------------------------

struct RemoteImages::State {
  using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
  using Key = std::tuple<std::string, int, int, ObjectFit>;
  struct Source {
    enum class Phase : std::uint8_t { Fetching, Fetched, Failed } phase = Phase::Fetching;
    Bytes bytes;
    std::vector<Key> waiting;  // sizes asked for while fetching
  };
  struct Entry {
    RemoteImageStatus status = RemoteImageStatus::Loading;
    std::shared_ptr<const FramedImage> image;
    std::uint64_t stamp = 0;  // lookups when last looked up
    std::uint64_t bytes = 0;
    std::set<WindowId> windows;      // to draw again when it is ready
  };

  ImageFetcher fetch;
  RemoteImagesOptions options;
  std::map<std::string, Source, std::less<>> sources;
  std::map<std::string, Size, std::less<>> natural_sizes;
  std::map<Key, Entry> entries;
  std::uint64_t lookups = 0;
  std::uint64_t protected_after = 0;  // lookups at the last eviction
  std::uint64_t total_bytes = 0;
  std::uint64_t fetches = 0;
  std::uint64_t decodes = 0;

  static void redraw(App& app, const std::set<WindowId>& windows) {
    for (WindowId id : windows) (void)app.update_window(WindowHandle(id), [](Window& w, App&) { w.refresh(); });
  }

  void finish(App& app, const Key& key, RemoteImageStatus status, std::shared_ptr<const FramedImage> image) {
    auto it = entries.find(key);
    if (it == entries.end()) return;
    Entry& e = it->second;
    total_bytes -= e.bytes;
    e.bytes = image ? image->byte_size() : 0;
    total_bytes += e.bytes;
    e.status = status;
    e.image = std::move(image);
    const auto windows = std::exchange(e.windows, {});
    evict();
    redraw(app, windows);
  }

  // Drops the pictures looked up longest ago while the total is above the
  // budget, sparing those looked up since the previous pass.
  void evict() {
    const std::uint64_t spare_after = std::exchange(protected_after, lookups);
    if (total_bytes <= options.budget_bytes) return;
    std::vector<std::pair<std::uint64_t, Key>> candidates;
    for (const auto& [key, e] : entries)
      if (e.bytes > 0 && e.stamp <= spare_after) candidates.emplace_back(e.stamp, key);
    std::sort(candidates.begin(), candidates.end());
    for (const auto& [stamp, key] : candidates) {
      if (total_bytes <= options.budget_bytes) break;
      total_bytes -= entries[key].bytes;
      entries.erase(key);
    }
  }

  static void start_decode(const std::shared_ptr<State>& self, App& app, const Key& key, Bytes bytes) {
    ++self->decodes;
    const auto& [url, w, h, fit] = key;
    Task<std::expected<FramedImage, ImageError>> job =
        app.background_spawn([bytes = std::move(bytes), w = w, h = h, fit = fit, limits = self->options.limits] {
          return decode_for_display(*bytes, w, h, fit, limits);
        });
    app.spawn([weak = std::weak_ptr<State>(self), key, job = std::move(job)](App& cx) mutable -> Task<void> {
         auto decoded = co_await std::move(job);
         auto s = weak.lock();
         if (!s) co_return;
         if (!decoded) {
           s->finish(cx, key, RemoteImageStatus::Failed, nullptr);
           co_return;
         }
         s->natural_sizes[std::get<0>(key)] = decoded->natural_size;
         s->finish(cx, key, RemoteImageStatus::Ready, std::make_shared<const FramedImage>(std::move(*decoded)));
       })
        .detach();
  }

  static void start_fetch(const std::shared_ptr<State>& self, App& app, const std::string& url) {
    ++self->fetches;
    if (!self->fetch) {
      fetched(self, app, url, std::unexpected(std::string("no image fetcher")));
      return;
    }
    app.spawn([weak = std::weak_ptr<State>(self), url, fetch = self->fetch](App& cx) -> Task<void> {
         auto bytes = co_await fetch(url, cx);
         if (auto s = weak.lock()) fetched(s, cx, url, std::move(bytes));
       })
        .detach();
  }

  static void fetched(const std::shared_ptr<State>& self, App& app, const std::string& url,
                      std::expected<std::vector<std::uint8_t>, std::string> result) {
    Source& src = self->sources[url];
    const auto waiting = std::exchange(src.waiting, {});
    if (!result) {
      src.phase = Source::Phase::Failed;
      for (const Key& key : waiting) self->finish(app, key, RemoteImageStatus::Failed, nullptr);
      return;
    }
    src.phase = Source::Phase::Fetched;
    src.bytes = std::make_shared<const std::vector<std::uint8_t>>(std::move(*result));
    for (const Key& key : waiting)
      if (self->entries.contains(key)) start_decode(self, app, key, src.bytes);
  }
};

RemoteImages::RemoteImages(ImageFetcher fetch, RemoteImagesOptions options) : m_state(std::make_shared<State>()) {
  m_state->fetch = std::move(fetch);
  m_state->options = options;
}

RemoteImageLookup RemoteImages::get(Window& window, std::string_view url, Size size, ObjectFit fit) {
  State& s = *m_state;
  App& app = window.app();
  const State::Key key{std::string(url), rounded(size.width), rounded(size.height), fit};
  ++s.lookups;
  if (auto it = s.entries.find(key); it != s.entries.end()) {
    State::Entry& e = it->second;
    e.stamp = s.lookups;
    if (e.status == RemoteImageStatus::Loading) e.windows.insert(window.id());
    return {e.status, e.image};
  }
  State::Entry& e = s.entries[key];
  e.stamp = s.lookups;
  e.windows.insert(window.id());
  auto src = s.sources.find(url);
  if (src == s.sources.end()) {
    s.sources[std::get<0>(key)].waiting.push_back(key);
    State::start_fetch(m_state, app, std::get<0>(key));
  } else if (src->second.phase == State::Source::Phase::Fetching) {
    src->second.waiting.push_back(key);
  } else if (src->second.phase == State::Source::Phase::Fetched) {
    State::start_decode(m_state, app, key, src->second.bytes);
  } else {
    e.status = RemoteImageStatus::Failed;
    e.windows.clear();
  }
  return {e.status, e.image};
}

std::optional<Size> RemoteImages::natural_size(std::string_view url) const {
  auto it = m_state->natural_sizes.find(url);
  if (it == m_state->natural_sizes.end()) return std::nullopt;
  return it->second;
}

std::uint64_t RemoteImages::fetches_started() const { return m_state->fetches; }
std::uint64_t RemoteImages::decodes_started() const { return m_state->decodes; }
std::uint64_t RemoteImages::total_bytes() const { return m_state->total_bytes; }

// -- The element ---------------------------------------------------------------

namespace {

// Draws `window` again at `due` (the next frame of an animation); one timer
// a window for the earliest frame due.
void draw_again_at(Window& window, Instant due) {
  App& app = window.app();
  auto& pending = window.keyed_state<std::optional<Instant>>("qh-gui/remote-img/next-frame", [] {
    return std::optional<Instant>{};
  });
  if (pending && *pending > app.now() && *pending <= due) return;
  pending = due;
  (void)app.executor().add_timer(due, [&app, id = window.id()] {
    (void)app.update_window(WindowHandle(id), [](Window& w, App&) { w.refresh(); });
  });
}

}  // namespace

Element remote_img(Window& window, std::string url, RemoteImageOptions options) {
  auto state_element = [&](const std::function<Element()>& own) {
    Element box = div();
    if (own) box.child(own());
    else if (options.placeholder) box.child(options.placeholder());
    if (!options.id.empty()) box.id(options.id);
    return box;
  };
  if (url.empty()) return state_element(options.placeholder);
  std::optional<Size> size = options.size;
  if (!size && !options.id.empty()) {
    if (auto b = window.element_bounds(options.id)) size = b->size();
  }
  RemoteImages* images = window.app().try_global<RemoteImages>();
  if (images == nullptr) return state_element(options.error);
  if (!size) {
    // Laid out in this frame, asked for in the next; once only, so that an
    // element that is never laid out does not keep the window drawing.
    if (!options.id.empty()) {
      bool& asked = window.keyed_state<bool>("qh-gui/remote-img/size/" + options.id, [] { return false; });
      if (!std::exchange(asked, true)) window.refresh();
    }
    return state_element(options.loading);
  }
  const float scale = window.scale_factor();
  const RemoteImageLookup found = images->get(window, url, Size{size->width * scale, size->height * scale}, options.fit);
  if (found.status == RemoteImageStatus::Failed) return state_element(options.error);
  if (found.status == RemoteImageStatus::Loading || !found.image || found.image->frames.empty())
    return state_element(options.loading);
  std::size_t frame = 0;
  if (found.image->is_animated()) {
    // Every view of one picture shows the same frame, counted from when it
    // first showed.
    auto& started = window.keyed_state<std::optional<Instant>>("qh-gui/remote-img/" + url, [] {
      return std::optional<Instant>{};
    });
    const Instant now = window.app().now();
    if (!started) started = now;
    const auto [index, next] = found.image->frame_at(now - *started);
    frame = index;
    if (next) draw_again_at(window, now + *next);
  }
  Element e = img(found.image->frames[frame]).fit(options.fit);
  if (!options.id.empty()) e.id(options.id);
  return e;
}

}  // namespace qh_gui

// Pictures from addresses: fetched by a callable the application gives (the
// framework knows no network), decoded on the background pool down to the
// size they are shown at, kept in a cache keyed by address, size and fit,
// animated GIFs played frame by frame on the window's clock.
//
//   cx.set_global(qh_gui::RemoteImages([core](std::string url, qh_gui::App&)
//       -> qh_gui::Task<std::expected<std::vector<std::uint8_t>, std::string>> {
//     co_return co_await core.fetch_bytes(url);
//   }));
//   // In a view's render:
//   qh_gui::remote_img(window, post.image_url,
//                      {.size = qh_gui::Size{320, 180}, .fit = qh_gui::ObjectFit::Cover,
//                       .loading = [] { return qh_gui::div().size_full().bg(kShimmer); },
//                       .error = [] { return qh_gui::svg("icons/broken.svg").size(px(24), px(24)); }})
//       .size(qh_gui::px(320), qh_gui::px(180)).rounded(8);
//
// Each address is fetched once per run: a failed fetch stays failed, and
// every size asked of it fails at once. Each (address, size, fit) is decoded
// once while it stays cached; pictures not looked up lately are evicted
// when the decoded pixels pass the budget. Main thread only, except the
// decoding, which touches nothing but its own bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qh_gui/element.hpp"
#include "qh_gui/image.hpp"
#include "qh_gui/task.hpp"
#include "qh_gui/time.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

// A picture ready for the screen: one frame, or the frames of an animated
// GIF with how long each shows.
struct FramedImage {
  std::vector<std::shared_ptr<const RenderImage>> frames;
  std::vector<Duration> delays;  // one per frame of an animation; empty for a still picture
  Size natural_size{};           // the picture's own size in pixels, before scaling

  [[nodiscard]] bool is_animated() const { return frames.size() > 1 && delays.size() == frames.size(); }
  // The frame shown `elapsed` after the animation began (it loops), and the
  // time until the next frame (none for a still picture).
  [[nodiscard]] std::pair<std::size_t, std::optional<Duration>> frame_at(Duration elapsed) const;
  // Bytes of pixel data over all frames.
  [[nodiscard]] std::uint64_t byte_size() const;
};

// Scales premultiplied pixels for a box of `width` × `height` (Lanczos-3):
// Contain fits inside it without enlarging; Cover crops the centre to the
// box's proportions and scales to exactly its size; Fill scales to its size.
[[nodiscard]] Pixels fit_pixels(const Pixels& src, int width, int height, ObjectFit fit);

// Decodes `bytes` for a box of `width` × `height` device pixels: a GIF with
// at least two frames keeps every frame (delays under 11 ms, which browsers
// treat as unset, become 100 ms), anything else is a still picture.
// Thread-safe.
[[nodiscard]] std::expected<FramedImage, ImageError> decode_for_display(std::span<const std::uint8_t> bytes, int width,
                                                                       int height, ObjectFit fit,
                                                                       const ImageLimits& limits = {});

enum class RemoteImageStatus : std::uint8_t { Loading, Ready, Failed };

struct RemoteImageLookup {
  RemoteImageStatus status = RemoteImageStatus::Loading;
  std::shared_ptr<const FramedImage> image;  // when Ready
};

// Fetches the bytes at an address; runs as a task on the main thread.
using ImageFetcher =
    std::function<Task<std::expected<std::vector<std::uint8_t>, std::string>>(std::string url, App& app)>;

struct RemoteImagesOptions {
  ImageLimits limits{};
  // Decoded pixels kept; pictures looked up since the last eviction are
  // kept even above it.
  std::uint64_t budget_bytes = 128ull << 20;
};

class RemoteImages {
 public:
  explicit RemoteImages(ImageFetcher fetch, RemoteImagesOptions options = {});

  // The picture at `url` for a box of `size` device pixels. Never blocks:
  // Loading starts what is missing, and `window` draws again when the answer
  // changes.
  [[nodiscard]] RemoteImageLookup get(Window& window, std::string_view url, Size size, ObjectFit fit);

  // The picture's own size from its last decode, if any.
  [[nodiscard]] std::optional<Size> natural_size(std::string_view url) const;
  // Counters for tests and diagnostics.
  [[nodiscard]] std::uint64_t fetches_started() const;
  [[nodiscard]] std::uint64_t decodes_started() const;
  [[nodiscard]] std::uint64_t total_bytes() const;

  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// How remote_img shows its states.
struct RemoteImageOptions {
  // The box's size in logical pixels, for decoding; none: the size the
  // element with this id had in the last frame (the element then needs an
  // id, and shows `loading` until it was laid out once).
  std::optional<Size> size{};
  ObjectFit fit = ObjectFit::Cover;
  std::function<Element()> loading{};      // while fetching and decoding
  std::function<Element()> error{};        // once it failed
  std::function<Element()> placeholder{};  // without an address, and for a state without its own
  ElementId id{};
};

// An image element for the picture at `url` through the RemoteImages
// global: an image once ready (the current frame of an animation), else a
// box holding the state's element. Style it like any element; a state's
// element is a child of that box. Without the global every address fails.
[[nodiscard]] Element remote_img(Window& window, std::string url, RemoteImageOptions options = {});

}  // namespace qh_gui

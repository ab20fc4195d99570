// Pictures from the network (add-on icons, news pictures, the image viewer):
// each address fetched once through the core, decoded and scaled off the main
// thread for every size asked for, kept under a byte budget and evicted least
// recently looked up first.
//
//   // In a view's render, inside an update of the cache:
//   ImageLookup r = cache.get(url, ImageSize::cover(896, 504), cx);
//   if (r.state == ImageLookup::State::Ready) draw(*r.image);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <qh_core/remote_bytes.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/image.hpp>
#include <qh_gui/remote_image.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::images {

struct ImageSize {
  enum class Kind : std::uint8_t { Cover, Fit, Square };
  Kind kind = Kind::Fit;
  std::uint32_t width = 0;
  std::uint32_t height = 0;  // Square: equal to width

  [[nodiscard]] static ImageSize cover(std::uint32_t w, std::uint32_t h) { return {Kind::Cover, w, h}; }
  [[nodiscard]] static ImageSize fit(std::uint32_t w, std::uint32_t h) { return {Kind::Fit, w, h}; }
  [[nodiscard]] static ImageSize square(std::uint32_t side) { return {Kind::Square, side, side}; }
  friend auto operator<=>(const ImageSize&, const ImageSize&) = default;
};

using Picture = std::shared_ptr<const qh_gui::FramedImage>;

struct ImageLookup {
  enum class State : std::uint8_t { Loading, Ready, Failed };
  State state = State::Loading;
  Picture image;  // Ready only
};

struct SourceState {
  enum class Kind : std::uint8_t { Fetching, Fetched, Failed };
  Kind kind = Kind::Fetching;
  std::vector<ImageSize> waiting;              // Fetching
  std::shared_ptr<const std::string> bytes;    // Fetched
  qh_core::ImageKind image_kind = qh_core::ImageKind::Png;
};

struct RenderedEntry {
  enum class State : std::uint8_t { Pending, Ready, Failed };
  State state = State::Pending;
  Picture image;
  std::uint64_t generation = 0;
  std::uint64_t stamp = 0;
  std::uint64_t bytes = 0;
};

// A decoded picture and the source's own size.
struct Decoded {
  Picture image;
  std::uint32_t natural_width = 0;
  std::uint32_t natural_height = 0;
};

// Decoder limits. An SVG is drawn at most at twice the box and 4096 px a side.
// The decoding runs in the framework's decoding helper (qh_gui/picture_job.hpp),
// killed when `time` has passed since the decode began on its thread, or when
// `image.stop` says so.
struct DecodeLimits {
  qh_gui::ImageLimits image{};
  std::uint32_t svg_max_side = 4096;
  std::chrono::milliseconds time{5000};
  std::filesystem::path decoder{};  // the helper program; empty: beside this executable
};

struct ImageCache {
  std::map<std::string, SourceState, std::less<>> sources;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>> natural_sizes;
  std::map<std::pair<std::string, ImageSize>, RenderedEntry> rendered;
  std::uint64_t generation = 0;
  std::uint64_t lookups = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t budget_bytes = 134'217'728;
  bool pass_done = false;
  std::vector<qh_gui::Task<void>> tasks;  // fetches and decodes in flight
  // Each decode's; one whose cache is gone (the window closed) is stopped too.
  DecodeLimits limits{};
  std::shared_ptr<int> alive = std::make_shared<int>(0);
  // The ways the decoding helper failed that the log has told: each once.
  std::set<qh_gui::ImageErrorKind> helper_failures_logged;

  // The views' lookup; never blocks.
  [[nodiscard]] ImageLookup get(const std::string& url, ImageSize size, qh_gui::Context<ImageCache>& cx);

  void on_fetched(const std::string& url, std::optional<qh_core::RemoteImage> result,
                  qh_gui::Context<ImageCache>& cx);
  void start_decode(const std::string& url, std::shared_ptr<const std::string> bytes, qh_core::ImageKind kind,
                    ImageSize size, qh_gui::Context<ImageCache>& cx);
  void on_decoded(const std::string& url, ImageSize size, std::expected<Decoded, qh_gui::ImageError> result,
                  qh_gui::Context<ImageCache>& cx);
  void set_rendered(const std::string& url, ImageSize size, RenderedEntry::State state, Picture image);
  void evict(qh_gui::Context<ImageCache>& cx);
};

// Decodes and scales for `size` in the decoding helper, within `limits`
// (the time counted from this call); thread-safe, touches only its arguments.
// A failure says why: the picture's fault, or how the helper failed.
[[nodiscard]] std::expected<Decoded, qh_gui::ImageError> decode_image(const std::string& bytes, qh_core::ImageKind kind,
                                                                    ImageSize size, const DecodeLimits& limits = {});
// Scales premultiplied pixels for `size` (Fit and Cover Lanczos-3, Square
// nearest neighbour).
[[nodiscard]] qh_gui::Pixels fit_to_size(const qh_gui::Pixels& pixels, ImageSize size);
// The address without its query string and fragment, for log lines.
[[nodiscard]] std::string url_for_log(std::string_view url);

}  // namespace qh_ui::state::images

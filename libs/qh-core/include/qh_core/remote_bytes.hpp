// Pictures from the network for the interface (add-on icons, news pictures,
// the image viewer): the bytes and their format, kept in memory by address for
// the life of the process.
//
//   auto picture = co_await qh_core::fetch_bytes(state, "https://cdn.example.org/icon.png");
//   if (picture) decode(*picture->bytes, picture->kind);   // ImageKind::Png
//   qh_core::image_kind("GIF89a...");                      // ImageKind::Gif
//
// Only https addresses are fetched, and every redirect hop must be https too
// (to any host). Any failure gives nothing, logs nothing and is not
// remembered: a non-https address, no answer within 20 s for the whole
// request, a status outside 2xx, a body over 8 MiB or broken off, bytes that
// are not a known picture format.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

namespace qh_core {

struct CoreState;

enum class ImageKind : std::uint8_t { Png = 0, Jpeg = 1, Gif = 2, WebP = 3, Bmp = 4, Svg = 5 };

// The format the first bytes announce; nothing for anything else (HTML, SVG
// after white space, a "GIF" not followed by "8", RIFF that is not WEBP).
[[nodiscard]] std::optional<ImageKind> image_kind(std::string_view bytes) noexcept;

struct RemoteImage {
  std::shared_ptr<const std::string> bytes;  // shared with the cache, never changed
  ImageKind kind = ImageKind::Png;
};

struct FetchBytesOptions {
  std::chrono::milliseconds deadline{20'000};  // sending, head and whole body
  std::size_t max_bytes = 8u << 20;
};

[[nodiscard]] asio::awaitable<std::optional<RemoteImage>> fetch_bytes(std::shared_ptr<CoreState> state,
                                                                     std::string address);
[[nodiscard]] asio::awaitable<std::optional<RemoteImage>> fetch_bytes(std::shared_ptr<CoreState> state,
                                                                     std::string address, FetchBytesOptions options);

}  // namespace qh_core

// Player skins: the skin file of a player and the 8 × 8 face drawn from it, from the
// publisher's texture hosts only, kept in memory for 10 minutes.
//
//   auto skin = co_await qh_core::skin::fetch_skin(state, "Steve", std::nullopt);
//   // name → profile id → textures → skin file; or, with an address, that file
//   if (skin) draw_rgba(skin->face.data(), 8, 8);
//
// Nothing here reports an error: every failure gives none. The one log line is the
// WARN for a skin address on a host that is not a texture host.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "qh_http/client.hpp"

namespace qh_core {
struct CoreState;
}

namespace qh_core::skin {

using Face = std::array<std::uint8_t, 256>;

// A skin lookup's result.
struct SkinImage {
  // The skin file exactly as downloaded; shared with the cache.
  std::shared_ptr<const std::string> png;
  // 8 × 8 pixels, rows top to bottom, RGBA with straight alpha: pixel (c, r) at
  // byte (r * 8 + c) * 4.
  Face face{};
};

// Where lookups go. Hosts may carry ":port" (stand-ins); texture hosts are compared
// without the address's port.
struct SkinHosts {
  std::string account_api;     // "/users/profiles/minecraft/<name>"
  std::string session_server;  // "/session/minecraft/profile/<id>"
  std::array<std::string, 2> texture_hosts;
};

// The publisher's public hosts, compiled in (CMake QH_SKIN_* values).
[[nodiscard]] SkinHosts default_skin_hosts();

// Successful lookups by key ("url:" + address, or "name:" + lower-cased name).
struct SkinCache {
  struct Entry {
    std::chrono::steady_clock::time_point stored;
    std::shared_ptr<const std::string> png;
    Face face{};
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;  // guarded by mutex
  // The clock of the 600 s lifetime; tests replace it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// How long a stored lookup answers.
inline constexpr std::chrono::seconds kCacheLifetime{600};

// The bounds of one request.
struct Limits {
  std::chrono::steady_clock::duration head_timeout;
  std::chrono::steady_clock::duration body_timeout;
  std::size_t max_body;
};
inline constexpr Limits kProfileLimits{std::chrono::seconds(5), std::chrono::seconds(5), 65'536};
inline constexpr Limits kSessionLimits{std::chrono::seconds(5), std::chrono::seconds(5), 262'144};
inline constexpr Limits kImageLimits{std::chrono::seconds(5), std::chrono::seconds(15), 2'097'152};

// A GET without headers of its own: the body of a 200 answer whose head came within
// the head time-out, whose whole body came within the body time-out after the head,
// and which holds at most max_body bytes; none otherwise (redirects included, as the
// client follows none).
[[nodiscard]] asio::awaitable<std::optional<std::string>> get_limited(std::shared_ptr<qh_http::HttpClient> client,
                                                                     std::string url, Limits limits);

// The lenient Base64 of texture values: the standard alphabet; tab, LF, FF, CR,
// space and "=" skipped anywhere; any other byte fails; left-over bits dropped.
[[nodiscard]] std::optional<std::string> decode_base64(std::string_view text);

// A decoded picture, 8-bit RGBA, rows top to bottom.
struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest decoded picture accepted, as allocated (8-bit RGBA), and the
// longest side; both checked from the header, before decoding.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull << 20;
inline constexpr std::uint32_t kMaxSkinSide = 1024;

// A PNG of any colour type and bit depth as 8-bit RGBA; none when it does not decode
// or would exceed kMaxDecodedBytes or kMaxSkinSide a side.
[[nodiscard]] std::optional<Rgba> decode_png(std::string_view bytes);

// The front of the head with its outer layer laid over it; the picture must be at
// least 48 × 16.
[[nodiscard]] Face compose_face(const Rgba& image);

// The skin of a player: by its address when one is given (even an empty one), else by
// name through the publisher's profile and session services.
[[nodiscard]] asio::awaitable<std::optional<SkinImage>> fetch_skin(std::shared_ptr<CoreState> state, std::string name,
                                                                  std::optional<std::string> url);

}  // namespace qh_core::skin

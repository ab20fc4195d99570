// What the demo service says: the community's texts, pictures and signed
// lists, made from the service's addresses.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "qh_testkit/game.hpp"

namespace qh_testkit::demo {

using Json = nlohmann::ordered_json;

// A PNG of width x height pixels (8-bit RGBA) whose pixels a pattern gives.
[[nodiscard]] std::string png_rgba(std::uint32_t width, std::uint32_t height,
                                   std::uint32_t (*pixel)(std::uint32_t x, std::uint32_t y));
// Standard Base64 with padding.
[[nodiscard]] std::string base64(std::string_view bytes);
// The demo player's 64 x 64 skin.
[[nodiscard]] std::string skin_png();
// The news picture (320 x 180).
[[nodiscard]] std::string news_picture_png();
// The gallery's second picture (240 x 240).
[[nodiscard]] std::string gallery_picture_png();
// A PNG whose header declares 50,000 x 50,000 pixels, with one short row of data.
[[nodiscard]] std::string huge_picture_png();

// The client archive's entries: the stand-in game's classes from its jar.
[[nodiscard]] std::vector<ZipItem> fake_game_entries();
// The Java archive's bin/java: starts the system's JVM with the arguments.
[[nodiscard]] std::string java_program();

// The start command's Linux template: the game prints a few Russian lines
// over `duration` and ends normally.
[[nodiscard]] std::string start_template(std::chrono::milliseconds duration);

[[nodiscard]] Json launcher_version();
// The feed; `more` puts two newer posts first (a gallery with a spoiler, and
// a post whose picture is huge_picture_png at `huge_path`).
[[nodiscard]] Json news(const std::string& api_base, bool more = false, const std::string& huge_path = "");
[[nodiscard]] Json changelog_list();
// The changelog of a version, or null when there is none.
[[nodiscard]] Json changelog(const std::string& version);

struct DemoAddon {
  std::string file_name;
  std::string jar;
  Json list;  // unsigned
};
[[nodiscard]] DemoAddon addon();

// A server list of a region naming the given addresses.
[[nodiscard]] Json server_list(const std::string& region, const std::vector<std::string>& addresses);
// The status answer text of server `index` (0 or 1).
[[nodiscard]] std::string server_status_json(int index);

// "%XX" sequences decoded (a bad one is kept as it is).
[[nodiscard]] std::string percent_decoded(std::string_view text);

}  // namespace qh_testkit::demo

// Player skins: the lookup, its bounded requests, the PNG decoding and the face.
#include "qh_core/skin.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

#include <nlohmann/json.hpp>

#include "qh_base/base64.hpp"
#include "qh_base/unicode.hpp"
#include "qh_core/content.hpp"
#include "qh_core/core_state.hpp"
#include "qh_json/value.hpp"
#include "qh_log/log.hpp"
#include "qh_logic/rules.hpp"
#include "qh_security/url.hpp"

namespace qh_core::skin {

namespace {

namespace unicode = qh_base::unicode;

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// ---- PNG ----

struct PngInput {
  // Borrowed, not owned: the caller's bytes must stay in place until the decoding ends.
  const unsigned char* data;
  std::size_t size;
  // Bytes already handed to libpng. It never passes size, so size - at cannot wrap.
  std::size_t at;
};

void read_input(png_structp png, png_bytep out, png_size_t length) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  // Compares with what is left instead of adding to the position, so a huge length cannot
  // overflow. png_error does not return, so the copy below is reached only with enough data.
  if (length > in->size - in->at) png_error(png, "truncated");
  std::memcpy(out, in->data + in->at, length);
  in->at += length;
}

void ignore_warning(png_structp, png_const_charp) {}
// Errors end the decoding quietly: the caller's answer is none.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The decoding itself. libpng reports errors by jumping back to the setjmp below,
// past libpng's own frames only; the buffers live on the heap and their owners are
// set up before the jump target, so nothing of ours is skipped or left undefined.
bool decode_into(PngInput& input, Rgba& image, std::vector<std::uint8_t>& pixels, std::vector<png_bytep>& rows) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, ignore_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  // setjmp gives 0 on the first pass and 1 after quiet_error jumps back, so a libpng error from
  // here on ends in this branch, which frees both structs. It has to precede the first call that
  // can raise an error.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // The decoded-size limit below decides; libpng's own caps on width and height
  // would refuse long, narrow pictures that fit in it.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_read_fn(png, &input, read_input);
  png_read_info(png, info);

  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // What is allocated is 4 bytes a pixel whatever the file's own layout, so
  // that is what is counted; and a skin is at most a few hundred pixels a
  // side (64 × 64 for the game, up to 1024 for high-resolution ones), so a
  // larger picture is refused before its rows are read.
  const std::uint64_t decoded = std::uint64_t{width} * height * 4;
  // The product is taken in 64 bits and cannot wrap, since the user limits hold each side to
  // 2147483647. This exit does not go through the jump, so it frees the structs itself.
  if (width > kMaxSkinSide || height > kMaxSkinSide || decoded > kMaxDecodedBytes) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }

  png_set_expand(png);  // palette to RGB, gray below 8 bits to 8, tRNS to alpha
  // Together with the calls around it this brings the file's layouts to one: 8-bit RGBA, with
  // alpha 255 where the picture has none.
  png_set_scale_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // libpng writes whole rows into a buffer laid out at width * 4 bytes a row, so a longer row
  // would run past its end. The figure reflects the conversions only after png_read_update_info.
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) png_error(png, "unexpected row layout");

  image.width = width;
  image.height = height;
  pixels.resize(std::size_t{width} * height * 4);
  rows.resize(height);
  // The row pointers point into pixels, which must not be resized from here on.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + std::size_t{y} * width * 4;
  png_read_image(png, rows.data());
  // Reads on to the closing chunk, so a file cut off after its image data is refused too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---- The lookup ----

std::optional<Json> parse_object(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto value = qh_json::parse_value(*body);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The string under `key` of an object, if it is one.
const std::string* string_at(const Json& object, std::string_view key) {
  // The pointer returned leads into the object and is valid only while that object lives
  // unchanged.
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The skin address of the player named `name` from the profile and session services.
asio::awaitable<std::optional<std::string>> address_by_name(std::shared_ptr<CoreState> state, std::string name) {
  // Goes from name to account id, from id to session profile, and from its "textures" property to
  // the skin's address; a gap anywhere gives none. The name enters the first URL unescaped, so
  // callers must check it beforehand, as fetch_skin does with is_player_name.
  const auto client = state->http_no_redirect;
  const auto profile = parse_object(co_await get_limited(
      client, "https://" + state->skin_hosts.account_api + "/users/profiles/minecraft/" + name, kProfileLimits));
  const std::string* id = profile ? string_at(*profile, "id") : nullptr;
  if (id == nullptr) co_return std::nullopt;

  // The id comes from a server's answer, so it is encoded to remain a single path segment.
  const auto session = parse_object(co_await get_limited(
      client, "https://" + state->skin_hosts.session_server + "/session/minecraft/profile/" + content::encode_path_segment(*id),
      kSessionLimits));
  if (!session) co_return std::nullopt;
  const auto properties = session->find("properties");
  if (properties == session->end() || !properties->is_array()) co_return std::nullopt;
  const auto textures = std::find_if(properties->begin(), properties->end(), [](const Json& p) {
    const std::string* kind = string_at(p, "name");
    return kind != nullptr && *kind == "textures";
  });
  if (textures == properties->end()) co_return std::nullopt;
  const std::string* value = string_at(*textures, "value");
  if (value == nullptr) co_return std::nullopt;
  // The property's value is itself a JSON document wrapped in base64, hence the second decoding
  // and parsing.
  const auto decoded = decode_base64(*value);
  if (!decoded) co_return std::nullopt;
  const auto payload = qh_json::parse_value(*decoded);
  if (!payload || !payload->is_object()) co_return std::nullopt;
  const auto all = payload->find("textures");
  if (all == payload->end() || !all->is_object()) co_return std::nullopt;
  const auto skin = all->find("SKIN");
  if (skin == all->end()) co_return std::nullopt;
  const std::string* url = string_at(*skin, "url");
  if (url == nullptr) co_return std::nullopt;
  // Returns a copy, because url points into payload, which ends with this coroutine.
  co_return *url;
}

// The address to download: on a texture host, over HTTPS.
std::optional<std::string> checked_address(std::string_view address, const SkinHosts& hosts) {
  const auto url = qh_security::Url::parse(address);
  if (!url || !url->host() || url->hostname().empty()) return std::nullopt;
  const std::string host = unicode::to_lower_full(url->hostname());
  // The whole host name must match a listed one, so a subdomain of a listed host is refused. The
  // list is compared with a lower-cased name and must be in lower case itself.
  if (std::find(hosts.texture_hosts.begin(), hosts.texture_hosts.end(), host) == hosts.texture_hosts.end()) {
    qh_log::warn("[Skin] Unexpected skin host {} — refusing", host);
    return std::nullopt;
  }
  if (url->scheme() == "https") return url->href();
  if (url->scheme() != "http") return std::nullopt;
  const auto secure = qh_security::Url::parse("https:" + url->href().substr(5));
  if (!secure) return std::nullopt;
  return secure->href();
}

}  // namespace

SkinHosts default_skin_hosts() {
  return {QH_SKIN_ACCOUNT_HOST, QH_SKIN_SESSION_HOST, {QH_SKIN_TEXTURE_HOST_1, QH_SKIN_TEXTURE_HOST_2}};
}

// Fetches a body within a size and time limit. A missing client, a status other than 200, an
// oversized body and a timeout all give the same empty answer, so callers cannot tell them apart.
asio::awaitable<std::optional<std::string>> get_limited(std::shared_ptr<qh_http::HttpClient> client, std::string url,
                                                        Limits limits) {
  if (!client) co_return std::nullopt;
  qh_http::Request request;
  request.url = std::move(url);
  auto response = co_await client->send(std::move(request), limits.head_timeout);
  if (!response || response->status() != 200) co_return std::nullopt;
  // Refuses early when the server announces too much. The header may be absent or untrue, so the
  // loop below counts the bytes as well.
  if (const auto announced = response->content_length(); announced && *announced > limits.max_body) {
    co_return std::nullopt;
  }
  // One deadline covers the whole body, so a server that trickles small chunks cannot stretch it:
  // with 10 seconds allowed and 7 used, the next chunk gets 3.
  const auto deadline = Clock::now() + limits.body_timeout;
  std::string body;
  while (true) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) co_return std::nullopt;
    auto chunk = co_await response->next_chunk(left);
    if (!chunk) co_return std::nullopt;  // too slow, or broken off
    if (!*chunk) break;
    // body never exceeds max_body, so the subtraction cannot wrap: with a limit of 100 and 90
    // held, a chunk of 11 is refused before it is appended.
    if ((*chunk)->size() > limits.max_body - body.size()) co_return std::nullopt;
    body += **chunk;
    response->recycle(std::move(**chunk));
  }
  co_return body;
}

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  qh_base::Base64Bits bits;
  for (const char ch : text) {
    if (const int v = qh_base::base64_value(ch); v >= 0) {
      bits.push(v, out);
    } else if (ch != '\t' && ch != '\n' && ch != '\f' && ch != '\r' && ch != ' ' && ch != '=') {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Rgba> decode_png(std::string_view bytes) {
  PngInput input{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
  Rgba image;
  std::vector<png_bytep> rows;
  if (!decode_into(input, image, image.pixels, rows)) return std::nullopt;
  return image;
}

// The image must be at least 48 wide and 16 high: the furthest pixel read is x = 40 + 7, y = 8 +
// 7, and nothing here checks the bounds.
Face compose_face(const Rgba& image) {
  Face face{};
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image.pixels[(std::size_t{y} * image.width + x) * 4]; };
  const auto byte = [](float v) {
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0F, 255.0F));
  };
  for (std::uint32_t r = 0; r < 8; ++r) {
    for (std::uint32_t c = 0; c < 8; ++c) {
      const std::uint8_t* base = pixel(8 + c, 8 + r);
      const std::uint8_t* over = pixel(40 + c, 8 + r);
      const float ab = static_cast<float>(base[3]) / 255.0F;
      const float ao = static_cast<float>(over[3]) / 255.0F;
      // Lays the second square over the first by the usual alpha formula. An opaque base of 100
      // under 200 with alpha 51 has ao = 0.2, so a = 0.2 + 0.8 = 1 and the colour is 200 * 0.2 +
      // 100 * 0.8 = 120.
      const float a = ao + ab * (1.0F - ao);
      std::uint8_t* out = &face[(r * 8 + c) * 4];
      for (int k = 0; k < 3; ++k) {
        // Dividing by a takes the combined alpha back out of the colour. Where both pixels are
        // fully transparent a is 0, and the test avoids dividing by it.
        out[k] = a > 0.0F ? byte((static_cast<float>(over[k]) * ao + static_cast<float>(base[k]) * ab * (1.0F - ao)) / a)
                          : std::uint8_t{0};
      }
      out[3] = byte(255.0F * a);
    }
  }
  return face;
}

asio::awaitable<std::optional<SkinImage>> fetch_skin(std::shared_ptr<CoreState> state, std::string name,
                                                     std::optional<std::string> url) {
  const std::string trimmed(unicode::trim_white_space(name));
  // The prefixes keep an address and a name from sharing an entry. Names are trimmed and
  // lower-cased, so " Bob" and "bob" share one. The key is built before url is moved from below.
  const std::string key = url ? "url:" + *url : "name:" + unicode::to_lower_full(trimmed);
  if (!url && trimmed.empty()) co_return std::nullopt;

  SkinCache& cache = state->skin_cache;
  {
    // The lock covers only the lookup and is released before the first co_await. Two calls for the
    // same skin may therefore both download it, and the later one replaces the entry.
    std::lock_guard lock(cache.mutex);
    if (auto it = cache.entries.find(key); it != cache.entries.end() && cache.now() - it->second.stored < kCacheLifetime) {
      co_return SkinImage{it->second.png, it->second.face};
    }
  }

  std::optional<std::string> address = std::move(url);
  if (!address) {
    if (!qh_logic::is_player_name(trimmed, 1)) co_return std::nullopt;  // an account name may be short
    address = co_await address_by_name(state, trimmed);
    if (!address) co_return std::nullopt;
  }
  // Applies to an address given by the caller as well as to one from the profile lookup.
  const auto target = checked_address(*address, state->skin_hosts);
  if (!target) co_return std::nullopt;
  auto body = co_await get_limited(state->http_no_redirect, *target, kImageLimits);
  if (!body || !body->starts_with("\x89PNG")) co_return std::nullopt;
  const auto image = decode_png(*body);
  // Ensures the size compose_face relies on. Failures are not cached, so the next call tries
  // again.
  if (!image || image->width < 48 || image->height < 16) co_return std::nullopt;

  // body can be moved from now, because decode_png copied the pixels out. The PNG is then shared
  // by the cache and the callers, not copied for each.
  SkinImage skin{std::make_shared<const std::string>(std::move(*body)), compose_face(*image)};
  {
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(key, SkinCache::Entry{cache.now(), skin.png, skin.face});
  }
  co_return skin;
}

}  // namespace qh_core::skin

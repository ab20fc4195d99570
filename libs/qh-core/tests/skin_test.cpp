/*
 * Checks the way from a player name or a texture address to a skin picture and its 8 x 8 face,
 * using a local HTTPS server that answers under the real host names. SkinTest holds the table of
 * replies and the list of requests, both shared with the server's handler under one mutex. A test
 * fills the table with answer() or publish(), runs the lookup with fetch() and reads the requests
 * with seen(), which also empties the list, so each count covers only what came after the previous
 * call. The Base64, blending and PNG tests need no server and call the functions directly on small
 * inputs, with pictures encoded here through libpng.
 */
#include "qh_core/skin.hpp"

#include <png.h>
#include <stdlib.h>

#include <gtest/gtest.h>
#include <qh_testkit/scratch_dir.hpp>

#include <map>
#include <mutex>

#include "core_stand.hpp"
#include "qh_core/core_state.hpp"
#include "qh_net/setup.hpp"
#include "qh_rt/runtime.hpp"
#include "qh_security/base64.hpp"

namespace qh_core::skin {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_testkit::Reply;

// ---- Pictures the tests write ----

struct PngPicture {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  int color = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  std::vector<std::uint8_t> pixels = {};  // rows of the file's own sample layout
  std::vector<png_color> palette = {};
  std::vector<png_byte> trns = {};
  std::size_t padding = 0;  // bytes of an ancillary chunk of our own
};

// libpng hands over the encoded file piece by piece; the io pointer is the string that
// encode_png() registered.
void write_out(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}
// Nothing to flush, as the output stays in memory.
void flush_out(png_structp) {}

std::string encode_png(const PngPicture& picture) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back to this point, where setjmp then returns non-zero. The
  // test is marked as failed and the caller gets an empty string.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "cannot write the test picture";
    return {};
  }
  png_set_write_fn(png, &out, write_out, flush_out);
  png_set_IHDR(png, info, picture.width, picture.height, picture.depth, picture.color, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Palette and transparency belong before the pixel data, so they are set before png_write_info()
  // writes the header chunks.
  if (!picture.palette.empty())
    png_set_PLTE(png, info, picture.palette.data(), static_cast<int>(picture.palette.size()));
  if (!picture.trns.empty())
    png_set_tRNS(png, info, picture.trns.data(), static_cast<int>(picture.trns.size()), nullptr);
  png_write_info(png, info);
  if (picture.padding > 0) {
    const std::vector<png_byte> filler(picture.padding, 0x5A);
    // The lower-case first letter marks the chunk as ancillary, so a decoder that does not know it
    // may skip it. The file grows without any change to the picture.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("qhPd"), filler.data(), filler.size());
  }
  // The row length comes from the data, so it fits every sample layout: 64 x 64 RGBA has 16384 /
  // 64 = 256 bytes a row, 48 x 16 in 2-bit grey has 192 / 16 = 12.
  const std::size_t row = picture.pixels.size() / picture.height;
  for (std::uint32_t y = 0; y < picture.height; ++y) png_write_row(png, picture.pixels.data() + y * row);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string b64(std::string_view text) {
  return qh_security::encode_base64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The CRC of PNG chunks.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    // The bracket is all ones when the lowest bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

using Pixel = std::array<std::uint8_t, 4>;

// An RGBA skin of the given size: the head's front (8..15, 8..15) and its outer
// layer (40..47, 8..15) filled with the given pixels, the rest grey.
std::vector<std::uint8_t> skin_pixels(std::uint32_t width, std::uint32_t height, Pixel base, Pixel over) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      Pixel p = {90, 90, 90, 255};
      if (y >= 8 && y < 16 && x >= 8 && x < 16) p = base;
      if (y >= 8 && y < 16 && x >= 40 && x < 48) p = over;
      // Rows lie one after another without gaps, four bytes a pixel. In a 64-wide picture the
      // face's first pixel (8, 8) starts at (8 * 64 + 8) * 4 = 2080.
      std::copy(p.begin(), p.end(), pixels.begin() + (std::size_t{y} * width + x) * 4);
    }
  }
  return pixels;
}

std::string skin_png(std::uint32_t width = 64, std::uint32_t height = 64, Pixel base = {200, 100, 50, 255},
                     Pixel over = {0, 0, 0, 0}, std::size_t padding = 0) {
  // With the default transparent outer layer, the face that comes out is the base colour alone.
  return encode_png({.width = width, .height = height, .pixels = skin_pixels(width, height, base, over), .padding = padding});
}

// The face is 8 x 8 RGBA by rows, and the column comes first in the arguments. Column 7, row 7
// starts at (7 * 8 + 7) * 4 = 252, the last pixel.
Pixel face_pixel(const Face& face, std::size_t c, std::size_t r) {
  const std::size_t at = (r * 8 + c) * 4;
  return {face[at], face[at + 1], face[at + 2], face[at + 3]};
}

// ---- The publisher's services, stood in on 127.0.0.1 ----

constexpr const char* kAccount = "api.mojang.com";
constexpr const char* kSession = "sessionserver.mojang.com";
constexpr const char* kTextures = "textures.minecraft.net";
constexpr const char* kOtherTextures = "textures.mojang.com";
constexpr const char* kForeign = "skins.example.org";
constexpr const char* kSubdomain = "cdn.textures.minecraft.net";
constexpr const char* kId = "069a79f444e94726a5befca90e38aaf5";

// Sets up a fresh server, state and cache for each test, so no reply, request or cached skin
// carries over.
class SkinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> names = {kAccount, kSession, kTextures, kOtherTextures, kForeign, kSubdomain};
    m_server = std::make_unique<qh_testkit::HttpsServer>(qh_testkit::ServerOptions{.cert = m_ca.issue({.dns = names})});
    // The request is noted before its reply is looked up, so one without a prepared answer counts
    // as well; it gets a 404.
    m_server->set_handler([this](const qh_testkit::Request& r) {
      const std::string host = r.host_name();
      std::lock_guard lock(m_mutex);
      m_seen.push_back(host + r.target);
      auto it = m_replies.find(host + r.target);
      return it == m_replies.end() ? Reply::text(404, "") : it->second;
    });
    qh_net::NetConfig cfg;
    cfg.api_base_url = "https://api.quendarholm.test";
    cfg.extra_root_files = {m_ca.write_pem(m_dir / "ca.pem")};
    cfg.use_system_roots = false;
    cfg.trust = {{"quendarholm.test"}, "api.quendarholm.test"};
    cfg.resolve = m_server->resolve(names);
    cfg.connect_timeout = 2s;
    auto api = qh_net::build_api_context(cfg);
    // Has to stop here on failure, as the lines below read the built context.
    ASSERT_TRUE(api) << api.error();
    m_state->api = *api;
    // With this client a redirect comes back as a plain 3xx answer instead of being followed; the
    // redirect cases depend on it.
    m_state->http_no_redirect = api->no_redirect_client;
    // The account and session hosts carry the server's port, because the lookup builds those
    // addresses itself. Texture hosts are bare names, since a texture address brings its own port.
    m_state->skin_hosts = {std::string(kAccount) + ":" + std::to_string(port()),
                           std::string(kSession) + ":" + std::to_string(port()),
                           {kTextures, kOtherTextures}};
    // The cache reads the test's clock, so entries can age without any waiting.
    m_state->skin_cache.now = [this] { return m_now; };
  }
  void TearDown() override {
    // Lets go of the clients before the server they talk to is taken down.
    release_clients(*m_state);
    m_server.reset();
  }

  std::uint16_t port() const { return m_server->port(); }
  // "https://host:port/path" of a stand-in host.
  std::string url(std::string_view host, std::string_view path, std::string_view scheme = "https") const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port()) + std::string(path);
  }
  void answer(const std::string& host, const std::string& target, Reply reply) {
    std::lock_guard lock(m_mutex);
    // The key is host and target joined without the port, just as the handler builds it. A second
    // answer for the same key replaces the first.
    m_replies.insert_or_assign(host + target, std::move(reply));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(m_mutex);
    // Returns the list and leaves an empty one, so the next call starts from zero.
    return std::exchange(m_seen, {});
  }
  // The session profile whose textures value is the Base64 of this payload.
  static std::string session_body(const std::string& payload) {
    return R"({"id":")" + std::string(kId) + R"(","properties":[{"name":"textures","value":")" +
           b64(payload) + R"("}]})";
  }
  // The address is pasted in unescaped, so it must not contain a quote or a backslash.
  static std::string textures(const std::string& skin_url) {
    return R"({"textures":{"SKIN":{"url":")" + skin_url + R"("}}})";
  }
  // Name → id → textures pointing at `skin_url`.
  void publish(const std::string& name, const std::string& skin_url) {
    answer(kAccount, "/users/profiles/minecraft/" + name, Reply::text(200, R"({"name":")" + name + R"(","id":")" + kId + "\"}"));
    // The session answer is keyed by the one shared id, so publishing a second name also changes
    // the skin of the first.
    answer(kSession, std::string("/session/minecraft/profile/") + kId, Reply::text(200, session_body(textures(skin_url))));
  }
  std::optional<SkinImage> fetch(std::string name, std::optional<std::string> address = std::nullopt) {
    return m_rt.block_on(fetch_skin(m_state, std::move(name), std::move(address)));
  }

  qh_rt::Runtime m_rt;
  qh_testkit::TestCa m_ca = qh_testkit::TestCa::create("Skin Stand Root");
  std::unique_ptr<qh_testkit::HttpsServer> m_server;
  std::shared_ptr<CoreState> m_state = std::make_shared<CoreState>();
  qh_testkit::ScratchDir m_scratch{"qh-skin"};
  std::filesystem::path m_dir = m_scratch.path();
  // Moved by hand only. It starts well above zero, so going back from it by a cache lifetime stays
  // positive.
  std::chrono::steady_clock::time_point m_now{std::chrono::hours(1000)};
  // Guards the two members below, which the server's handler and the test both use.
  std::mutex m_mutex;
  std::map<std::string, Reply> m_replies;
  std::vector<std::string> m_seen;
};

TEST_F(SkinTest, NameToProfileToTextures) {
  const std::string png = skin_png();
  // The published address says http while the server speaks only TLS, so success means that the
  // lookup switched to https.
  publish("Notch", url(kTextures, "/texture/abc", "http"));
  answer(kTextures, "/texture/abc", Reply::text(200, png));

  // The blanks around the name include a no-break space. The request list below shows the name
  // without them.
  const auto skin = fetch("  Notch \u00A0");
  ASSERT_TRUE(skin);
  EXPECT_EQ(*skin->png, png);
  EXPECT_EQ(face_pixel(skin->face, 0, 0), (Pixel{200, 100, 50, 255}));
  EXPECT_EQ(face_pixel(skin->face, 7, 7), (Pixel{200, 100, 50, 255}));
  EXPECT_EQ(seen(), (std::vector<std::string>{std::string(kAccount) + "/users/profiles/minecraft/Notch",
                                              std::string(kSession) + "/session/minecraft/profile/" + kId,
                                              std::string(kTextures) + "/texture/abc"}));
  // The cache key is the trimmed name in lower case, which is why NOTCH finds it below.
  ASSERT_EQ(m_state->skin_cache.entries.count("name:notch"), 1u);

  // Another letter case within 600 s: the same buffer, no request.
  const auto again = fetch("NOTCH");
  ASSERT_TRUE(again);
  // Comparing the pointers shows that the cached buffer is shared, not copied or decoded again.
  EXPECT_EQ(again->png.get(), skin->png.get());
  EXPECT_EQ(again->face, skin->face);
  EXPECT_TRUE(seen().empty());
}

TEST_F(SkinTest, NameRulesSendNoRequest) {
  const std::string sixteen = "abcdefghij_12345";
  // Ten letters, an underscore and five digits make exactly the longest name accepted.
  publish(sixteen, url(kTextures, "/t16"));
  answer(kTextures, "/t16", Reply::text(200, skin_png()));
  const struct {
    const char* name;
    std::string player;
    bool found;
  } cases[] = {
      {"16 characters", sixteen, true},
      {"17 characters", sixteen + "x", false},
      {"a dash", "ab-cd", false},
      {"a space inside", "ab cd", false},
      {"non-ASCII", "Прохор", false},
      {"empty", "", false},
      {"blanks only", " \t ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fetch(c.player).has_value(), c.found);
    // The count is what tells a refused name from an unknown one: an unknown name would also give
    // no skin, but only after a request. A found name takes three, for account, session and
    // texture.
    EXPECT_EQ(seen().size(), c.found ? 3u : 0u);
  }
}

TEST_F(SkinTest, AddressesOnTextureHostsOnly) {
  test::LogCapture log;
  answer(kTextures, "/t", Reply::text(200, skin_png()));
  answer(kOtherTextures, "/t", Reply::text(200, skin_png()));
  // The two refused hosts serve a good skin as well, so only the host check can make their cases
  // fail.
  answer(kForeign, "/t", Reply::text(200, skin_png()));
  answer(kSubdomain, "/t", Reply::text(200, skin_png()));
  answer(kTextures, "/moved", Reply::redirect(302, url(kTextures, "/t")));
  answer(kTextures, "/jpeg", Reply::text(200, "\xFF\xD8\xFF\xE0\x00\x10JFIF"));
  answer(kTextures, "/gif", Reply::text(200, "GIF89a\x01\x00\x01\x00"));
  // The signature is right and the rest is not, so a check of the first bytes alone would let it
  // through.
  answer(kTextures, "/broken", Reply::text(200, "\x89PNG\r\n\x1A\nnot really"));
  // One column, and below one row, short of the smallest picture allowed. The outer layer of the
  // face reaches column 47 and row 15, so 48 x 16 is the least that holds both face areas.
  answer(kTextures, "/narrow", Reply::text(200, skin_png(47, 64)));
  answer(kTextures, "/low", Reply::text(200, skin_png(64, 15)));
  answer(kTextures, "/classic", Reply::text(200, skin_png(64, 32)));
  answer(kTextures, "/small", Reply::text(200, skin_png(48, 16)));
  const std::string refused = "[WARN] [Skin] Unexpected skin host ";
  const struct {
    const char* name;
    std::string address;
    bool found;
    // 0 means refused before any connection, 1 that the picture was asked for and then judged. An
    // address skips the account and session steps.
    std::size_t requests;
    std::string warn;  // the host the WARN line names, or ""
  } cases[] = {
      {"texture host", url(kTextures, "/t"), true, 1, ""},
      {"other texture host", url(kOtherTextures, "/t"), true, 1, ""},
      {"host in capitals", url("TEXTURES.Minecraft.NET", "/t"), true, 1, ""},
      {"http becomes https", url(kTextures, "/t", "http"), true, 1, ""},
      {"foreign host", url("Skins.EXAMPLE.org", "/t"), false, 0, kForeign},
      {"subdomain of a texture host", url(kSubdomain, "/t"), false, 0, kSubdomain},
      {"ftp", url(kTextures, "/t", "ftp"), false, 0, ""},
      {"no URL", "not a url", false, 0, ""},
      {"empty address", "", false, 0, ""},
      {"redirect", url(kTextures, "/moved"), false, 1, ""},
      {"404", url(kTextures, "/none"), false, 1, ""},
      {"JPEG", url(kTextures, "/jpeg"), false, 1, ""},
      {"GIF", url(kTextures, "/gif"), false, 1, ""},
      {"PNG that does not decode", url(kTextures, "/broken"), false, 1, ""},
      {"47 x 64", url(kTextures, "/narrow"), false, 1, ""},
      {"64 x 15", url(kTextures, "/low"), false, 1, ""},
      {"64 x 32", url(kTextures, "/classic"), true, 1, ""},
      {"48 x 16", url(kTextures, "/small"), true, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture one;
    // An empty name with an address looks the address up.
    const auto skin = fetch("", c.address);
    EXPECT_EQ(skin.has_value(), c.found);
    EXPECT_EQ(seen().size(), c.requests);
    const std::string text = one.text();
    if (c.warn.empty()) {
      // Only a wrong host is worth a warning; a malformed address or a bad picture is dropped
      // without a [Skin] line.
      EXPECT_EQ(text.find("[Skin]"), std::string::npos) << text;
    } else {
      // The host is logged in lower case, even where the address had capitals.
      EXPECT_NE(text.find(refused + c.warn + " — refusing"), std::string::npos) << text;
    }
    if (c.found) {
      // The key is the address exactly as passed in, before http becomes https or the host is put
      // in lower case.
      EXPECT_EQ(m_state->skin_cache.entries.count("url:" + c.address), 1u);
    }
  }
  EXPECT_FALSE(m_state->skin_cache.entries.contains("url:" + url(kForeign, "/t")));
}

TEST_F(SkinTest, ProfileAndSessionAnswers) {
  const std::string skin = url(kTextures, "/s");
  answer(kTextures, "/s", Reply::text(200, skin_png()));
  const std::string wrapped = b64(textures(skin));
  std::string with_breaks;
  // Puts a break after every 20 characters, so the decoder meets them in the middle of the value
  // and not only at its end.
  for (std::size_t i = 0; i < wrapped.size(); ++i) {
    with_breaks += wrapped[i];
    if (i % 20 == 19) with_breaks += "\\r\\n";  // JSON escapes: the value holds CR LF
  }
  const std::string profile = std::string("/session/minecraft/profile/") + kId;
  // Takes the properties array as raw JSON, for shapes that session_body() cannot produce.
  const auto session_with = [&](const std::string& properties) {
    return Reply::text(200, R"({"properties":)" + properties + "}");
  };
  // A failing row spoils one of the two answers and leaves the other usable, so the failure can be
  // traced to that step. With two textures elements the first one decides: its value is a number,
  // and the good one behind it is not tried.
  const struct {
    const char* name;
    Reply account;
    Reply session;
    bool found;
  } cases[] = {
      {"plain", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"), Reply::text(200, session_body(textures(skin))), true},
      {"value with line breaks", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"),
       session_with(R"([{"name":"x"},{"name":"textures","value":")" + with_breaks + "\"}]"), true},
      {"name answered 204", Reply::text(204, ""), Reply::text(200, session_body(textures(skin))), false},
      {"id not a string", Reply::text(200, R"({"id":7})"), Reply::text(200, session_body(textures(skin))), false},
      {"profile not an object", Reply::text(200, R"(["id"])"), Reply::text(200, session_body(textures(skin))), false},
      {"properties missing", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"), Reply::text(200, "{}"), false},
      {"only the first textures element counts", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"),
       session_with(R"([{"name":"textures","value":1},{"name":"textures","value":")" + wrapped + "\"}]"), false},
      {"URL-safe Base64", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"),
       session_with(R"([{"name":"textures","value":"ey-_"}])"), false},
      {"decoded value not JSON", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"),
       session_with(R"([{"name":"textures","value":")" + b64("{oops") + "\"}]"), false},
      {"no SKIN", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"),
       Reply::text(200, session_body(R"({"textures":{"CAPE":{"url":"x"}}})")), false},
      {"session redirect", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"), Reply::redirect(301, skin), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(kAccount, "/users/profiles/minecraft/Alex", c.account);
    answer(kSession, profile, c.session);
    // All rows use the same name, so without this the first success would answer for the rest from
    // the cache.
    m_state->skin_cache.entries.clear();
    EXPECT_EQ(fetch("Alex").has_value(), c.found);
    const auto requests = seen();
    // No step is tried twice, even when an answer is unusable.
    EXPECT_LE(requests.size(), 3u);
  }
}

TEST_F(SkinTest, ProfileIdStaysOnePathSegment) {
  // A slash, question mark or hash left as it is would change the path or start a query or
  // fragment. They have to arrive as %2F, %3F and %23, while the dots may stay.
  answer(kAccount, "/users/profiles/minecraft/Odd", Reply::text(200, R"({"id":"../a/b?c#d"})"));
  EXPECT_FALSE(fetch("Odd"));
  EXPECT_EQ(seen(), (std::vector<std::string>{std::string(kAccount) + "/users/profiles/minecraft/Odd",
                                              std::string(kSession) + "/session/minecraft/profile/..%2Fa%2Fb%3Fc%23d"}));
}

TEST_F(SkinTest, CacheLivesSixHundredSeconds) {
  publish("Steve", url(kTextures, "/steve"));
  answer(kTextures, "/steve", Reply::text(200, skin_png()));
  ASSERT_TRUE(fetch("Steve"));
  EXPECT_EQ(seen().size(), 3u);

  // One millisecond short of the 600 seconds, the last moment at which the entry still answers.
  m_now += 599s + 999ms;
  EXPECT_TRUE(fetch("steve"));
  EXPECT_TRUE(seen().empty());

  // At 600 s the entry no longer answers; the network is gone by then.
  m_now += 1ms;
  // The request path keeps the letter case as typed, so the answer published for Steve does not
  // serve steve.
  answer(kAccount, "/users/profiles/minecraft/steve", Reply::text(500, ""));
  EXPECT_FALSE(fetch("steve"));
  EXPECT_EQ(seen().size(), 1u);
  EXPECT_FALSE(fetch("steve"));  // the expired entry stays unused
  // Again one request: a failure is not remembered, so the next call asks the network anew.
  EXPECT_EQ(seen().size(), 1u);

  // A successful lookup replaces the entry; holders of the old buffer keep it.
  answer(kAccount, "/users/profiles/minecraft/steve", Reply::text(200, R"({"id":")" + std::string(kId) + "\"}"));
  // An expired entry stays in the map until a success replaces it, otherwise at() would throw
  // here. The copied pointer keeps the old buffer alive past that replacement.
  const auto old = m_state->skin_cache.entries.at("name:steve").png;
  const auto fresh = fetch("steve");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->png.get(), old.get());
  EXPECT_EQ(*old, *fresh->png);
}

TEST_F(SkinTest, ImageBodyLimit) {
  const std::string plain = skin_png();
  const std::size_t cap = kImageLimits.max_body;
  // A PNG chunk takes 12 bytes besides its data: length, type and CRC, 4 each. With a plain file
  // of 500 bytes and a cap of 10000, the padding would be 9488, and 500 + 9488 + 12 is exactly the
  // cap. The next line adds one byte more.
  answer(kTextures, "/exact", Reply::text(200, skin_png(64, 64, {200, 100, 50, 255}, {0, 0, 0, 0}, cap - plain.size() - 12)));
  answer(kTextures, "/over", Reply::text(200, skin_png(64, 64, {200, 100, 50, 255}, {0, 0, 0, 0}, cap - plain.size() - 11)));
  const auto exact = fetch("", url(kTextures, "/exact"));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->png->size(), cap);
  EXPECT_FALSE(fetch("", url(kTextures, "/over")));
}

TEST_F(SkinTest, GetLimitedBounds) {
  // Calls the download function directly, without the host rules, the cache or the PNG check, so
  // made-up bodies will do.
  const auto client = m_state->http_no_redirect;
  const auto get = [&](const std::string& path, Limits limits) {
    return m_rt.block_on(get_limited(client, url(kTextures, path), limits));
  };
  const Limits fast{2s, 200ms, 10};
  for (const Limits& limits : {kProfileLimits, kSessionLimits, kImageLimits}) {
    SCOPED_TRACE(limits.max_body);
    // With a length the excess can be seen from the header; a chunked body announces none, so the
    // cap has to hold while the bytes are counted.
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE(chunked ? "chunked" : "with a length");
      Reply exact = Reply::generated(limits.max_body);
      exact.chunked = chunked;
      Reply over = Reply::generated(limits.max_body + 1);
      over.chunked = chunked;
      answer(kTextures, "/exact", exact);
      answer(kTextures, "/over", over);
      const auto body = get("/exact", limits);
      ASSERT_TRUE(body);
      EXPECT_EQ(body->size(), limits.max_body);
      EXPECT_FALSE(get("/over", limits));
    }
  }
  Reply stalled = Reply::text(200, "0123456789");
  // Sends 3 of 10 bytes and then pauses for 2000 ms, ten times the 200 ms that the limits allow.
  stalled.stall_after = 3;
  stalled.stall_for = 2000ms;
  answer(kTextures, "/stalled", stalled);
  EXPECT_FALSE(get("/stalled", fast));
  Reply late = Reply::text(200, "x");
  // The head comes after 1000 ms, beyond the first limit of 200 ms, although the body itself is
  // tiny.
  late.head_delay = 1000ms;
  answer(kTextures, "/late", late);
  EXPECT_FALSE(get("/late", Limits{200ms, 1s, 10}));
  Reply cut = Reply::text(200, "0123456789");
  // The connection breaks after 4 of 10 bytes. Both time limits are 2 s and the pause is only 50
  // ms, so it is the break that fails the call, and the part already received is not handed out.
  cut.stall_after = 4;
  cut.stall_for = 50ms;
  cut.reset_after = 4;
  answer(kTextures, "/cut", cut);
  EXPECT_FALSE(get("/cut", Limits{2s, 2s, 10}));
  answer(kTextures, "/ok", Reply::text(200, "0123456789"));
  // The same limits as in the stalled case, and a body of exactly 10 bytes passes, so that failure
  // came from the pause.
  EXPECT_EQ(get("/ok", fast), "0123456789");
  // A complete body is not enough: a 201 is refused although it is a success status.
  answer(kTextures, "/created", Reply::text(201, "0123456789"));
  EXPECT_FALSE(get("/created", fast));
  // A missing client gives an empty result instead of a crash.
  EXPECT_FALSE(m_rt.block_on(get_limited(nullptr, url(kTextures, "/ok"), fast)));
}

// Tab, LF, FF, CR and space are skipped, and so is an equals sign at any place. Bits that do not
// fill a byte are dropped: TQ holds 12 bits and gives one byte, T holds 6 and gives none. Any
// other character, the URL-safe pair and the vertical tab included, voids the whole text. An empty
// text is a valid empty result, not a failure.
TEST(DecodeBase64, Lenient) {
  const struct {
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"TQ", "M"},
      {"T", ""},
      {"TW\r\nFu\tIG\fl z", "Man is"},
      {"T=W=F=u", "Man"},
      {"TWFu====", "Man"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"ab-_", std::nullopt},
      {"TWFu\v", std::nullopt},
      {"TW.u", std::nullopt},
      {"TWFu\x80", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decode_base64(c.text), c.bytes);
  }
}

// The outer layer is laid over the base by alpha, and the colours come out unmultiplied. For half
// over half, the base still counts 128 * 127 / 255 = 63.75, so alpha is 191.75, stored as 192. Red
// is 255 * 128 / 191.75 = 170 and blue 255 * 63.75 / 191.75 = 85. Where the alpha is 0, the colour
// is cleared too.
TEST(ComposeFace, Blending) {
  const struct {
    const char* name;
    Pixel base;
    Pixel over;
    Pixel face;
  } cases[] = {
      {"transparent outer layer", {10, 20, 30, 255}, {250, 0, 0, 0}, {10, 20, 30, 255}},
      {"opaque outer layer", {10, 20, 30, 255}, {250, 1, 2, 255}, {250, 1, 2, 255}},
      {"both transparent", {10, 20, 30, 0}, {250, 1, 2, 0}, {0, 0, 0, 0}},
      {"half over opaque", {0, 0, 0, 255}, {255, 255, 255, 128}, {128, 128, 128, 255}},
      {"half over transparent base", {9, 9, 9, 0}, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {"half over half", {0, 0, 255, 128}, {255, 0, 0, 128}, {170, 0, 85, 192}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_png(encode_png({.pixels = skin_pixels(64, 64, c.base, c.over)}));
    ASSERT_TRUE(image);
    const Face face = compose_face(*image);
    // The index runs along the rows: 10 is column 2, row 1.
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(face_pixel(face, i % 8, i / 8), c.face) << i;
  }
}

TEST(DecodePng, EveryLayoutToRgba) {
  // 16-bit RGBA: each sample is the 8-bit value scaled to 16 bits (v * 257).
  std::vector<std::uint8_t> wide;
  // Writing the byte twice is that scaling: 200 becomes 0xC8C8 = 51400 = 200 * 257. With both
  // halves equal, the byte order does not matter.
  for (const std::uint8_t v : skin_pixels(48, 16, {200, 100, 50, 255}, {0, 0, 0, 0})) {
    wide.push_back(v);
    wide.push_back(v);
  }
  // A palette picture: index 0 grey and opaque, 1 the face, 2 see-through red.
  std::vector<std::uint8_t> indexed(48 * 16, 0);
  for (std::uint32_t y = 8; y < 16; ++y) {
    for (std::uint32_t x = 8; x < 16; ++x) indexed[y * 48 + x] = 1;
    // The outer layer uses the see-through entry. If its transparency were lost in decoding, the
    // face would come out red instead of {1, 2, 3}.
    for (std::uint32_t x = 40; x < 48; ++x) indexed[y * 48 + x] = 2;
  }
  // Grey with alpha, 8 bits.
  std::vector<std::uint8_t> grey(48 * 16 * 2, 0);
  for (std::size_t i = 0; i < grey.size(); i += 2) {
    grey[i] = 77;
    grey[i + 1] = 255;
  }
  // Grey of 2 bits: 0b11 is 255.
  const std::vector<std::uint8_t> low(48 * 16 / 4, 0xFF);
  const struct {
    const char* name;
    PngPicture picture;
    Pixel face;
  } cases[] = {
      {"16-bit RGBA", {.width = 48, .height = 16, .color = PNG_COLOR_TYPE_RGBA, .depth = 16, .pixels = wide},
       {200, 100, 50, 255}},
      {"palette with tRNS",
       {.width = 48, .height = 16, .color = PNG_COLOR_TYPE_PALETTE, .depth = 8, .pixels = indexed,
        .palette = {{90, 90, 90}, {1, 2, 3}, {255, 0, 0}}, .trns = {255, 255, 0}},
       {1, 2, 3, 255}},
      {"grey with alpha", {.width = 48, .height = 16, .color = PNG_COLOR_TYPE_GRAY_ALPHA, .depth = 8, .pixels = grey},
       {77, 77, 77, 255}},
      {"2-bit grey", {.width = 48, .height = 16, .color = PNG_COLOR_TYPE_GRAY, .depth = 2, .pixels = low},
       {255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = decode_png(encode_png(c.picture));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 48u);
    EXPECT_EQ(image->height, 16u);
    // Always four bytes a pixel, 3072 here, whether the file stored 192 bytes of samples or 6144.
    EXPECT_EQ(image->pixels.size(), 48u * 16 * 4);
    EXPECT_EQ(face_pixel(compose_face(*image), 3, 3), c.face);
  }
}

TEST(DecodePng, RefusesWhatItCannotDecode) {
  const std::string good = skin_png();
  // 30000 × 30000 RGBA: 3.6 GB once decoded, refused from the header.
  std::string huge = skin_png(1, 1, {0, 0, 0, 0}, {0, 0, 0, 0});
  // IHDR data starts at byte 16; patch width and height, then the chunk's CRC.
  const auto put32 = [&](std::size_t at, std::uint32_t v) {
    // PNG numbers have the high byte first: 30000 is 0x7530 and is written as 00 00 75 30.
    for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put32(16, 30000);
  put32(20, 30000);
  // The CRC covers the chunk's type and data, 4 + 13 = 17 bytes from byte 12, and is stored right
  // behind them at 29. With the old value the file would be refused for its checksum, and the size
  // check would go untested.
  put32(29, crc32(std::string_view(huge).substr(12, 17)));
  // One bit a pixel in the file, four bytes a pixel once decoded: a file of
  // a few kilobytes that would take 16 MiB (and one of 23,000 a side, 2 GB).
  const auto one_bit = [](std::uint32_t side) {
    return encode_png({.width = side, .height = side, .color = PNG_COLOR_TYPE_GRAY, .depth = 1,
                       .pixels = std::vector<std::uint8_t>(std::size_t{side} / 8 * side, 0)});
  };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"signature only", good.substr(0, 8)},
      {"cut in the middle", good.substr(0, good.size() / 2)},
      {"too large once decoded", huge},
      {"1-bit grey, 2048 a side", one_bit(2048)},
      {"1-bit grey, 1032 a side", one_bit(1032)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_png(c.bytes));
  }
  // The uncut file decodes, so the shortened ones above fail because of the cut.
  EXPECT_TRUE(decode_png(good));
  // The limit itself is still allowed. The same kind of picture was refused above at 1032 a side,
  // so it is the size that decides and not the 1-bit layout.
  const auto largest = decode_png(one_bit(kMaxSkinSide));
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->pixels.size(), std::size_t{kMaxSkinSide} * kMaxSkinSide * 4);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_core::skin

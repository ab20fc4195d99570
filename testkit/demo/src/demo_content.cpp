/*
 * Makes the demo service's content in memory: PNG pictures, the game's and add-on's archive
 * contents, and the JSON texts of the feed, changelogs and server lists. For a picture, a pixel
 * function gives packed colours, png_rgba lays them out in rows, deflated compresses the rows and
 * put_chunk frames the result. The JSON comes back unsigned, and whoever serves it signs it where
 * a signature is needed. The functions keep no state of their own between calls, so their order
 * does not matter.
 */
#include "demo_content.hpp"

#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include <qh_base/ascii.hpp>
#include <qh_testkit/fake_game.hpp>

namespace qh_testkit::demo {
namespace {

// Writes the most significant byte first, the order PNG uses for lengths, sizes and checksums: 320
// (0x00000140) becomes the bytes 00 00 01 40.
void put_u32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// The length counts the data alone, while the CRC covers the type and the data but not the length.
// `type` must point to at least four characters, since exactly four are read. With empty data, as
// for IEND, the length is 0 and the CRC is that of the type.
void put_chunk(std::string& out, const char* type, const std::string& data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  out += body;
  put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

// The zlib stream of `raw` (a PNG's image data).
std::string deflated(const std::string& raw) {
  // compressBound gives the worst-case size, so compress2 cannot run out of room. packed_size goes
  // in as the capacity and comes back as the length used.
  uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packed_size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), 9) != Z_OK)
    throw std::runtime_error("compress2");
  // Cuts off the unused end of the worst-case buffer; left in, those zero bytes would become part
  // of the IDAT chunk.
  packed.resize(packed_size);
  return packed;
}

// Red sits in the top byte, so png_rgba's loop from shift 24 down writes R, G, B, A in PNG order:
// rgba(30, 90, 150) is 0x1E5A96FF. Each part must stay within 0 to 255, or its upper bits would
// spill into the part beside it.
std::uint32_t rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return (r << 24) | (g << 16) | (b << 8) | a;
}

}  // namespace

// Each row is one filter byte and then four bytes a pixel, so a 64 x 64 picture has 64 * 257 =
// 16,448 bytes before compression. `pixel` is a plain function pointer: a lambda passed here must
// capture nothing.
std::string png_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t (*pixel)(std::uint32_t, std::uint32_t)) {
  std::string raw;
  raw.reserve(static_cast<std::size_t>(height) * (width * 4 + 1));
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t p = pixel(x, y);
      for (int shift = 24; shift >= 0; shift -= 8) raw += static_cast<char>((p >> shift) & 0xFF);
    }
  }
  const std::string packed = deflated(raw);

  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, width);
  put_u32(header, height);
  // The length 5 has to be given: the literal holds zero bytes, and a string made from the bare
  // pointer would end after the first two.
  header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
  put_chunk(out, "IHDR", header);
  put_chunk(out, "IDAT", packed);
  put_chunk(out, "IEND", "");
  return out;
}

// Every three bytes, or part of three, give four characters: 5 bytes make 4 * ((5 + 2) / 3) = 8.
// EVP_EncodeBlock also writes a closing zero byte, which lands on the string's own terminator, and
// returns the length without it.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// The top 16 rows are a checkerboard of 8-pixel squares: (0, 0) adds up to 0 and gets the first
// colour, (8, 0) adds up to 1 and gets the second. From row 48 down the pixels are fully
// transparent.
std::string skin_png() {
  return png_rgba(64, 64, [](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
    if (y < 16) return (x / 8 + y / 8) % 2 == 0 ? rgba(92, 64, 40) : rgba(232, 190, 150);  // head: hair and face
    if (y < 32) return rgba(30, 90, 150);                                                   // body: a blue tunic
    if (y < 48) return rgba(50, 50, 60);                                                    // legs
    return rgba(0, 0, 0, 0);
  });
}

// The ridge is a zigzag that repeats every 40 columns: it goes from row 120 at x = 0 to row 140 at
// x = 20 and back. At x = 10 and at x = 30 the offset is 10, so the hills start below row 130. The
// sky grows lighter downwards, by one step every three rows.
std::string news_picture_png() {
  return png_rgba(320, 180, [](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
    const std::uint32_t sky = 120 + y / 3;
    if (y > 120 + (x % 40 < 20 ? x % 20 : 20 - x % 20)) return rgba(40, 90 + y / 4, 50);  // hills
    return rgba(sky / 2, sky * 2 / 3, std::min<std::uint32_t>(255, sky + 60));
  });
}

std::string gallery_picture_png() {
  return png_rgba(240, 240, [](std::uint32_t x, std::uint32_t y) -> std::uint32_t {
    // The larger value comes first in each subtraction because the coordinates are unsigned: 100 -
    // 120 would wrap to a huge number.
    const std::uint32_t dx = x > 120 ? x - 120 : 120 - x;
    const std::uint32_t dy = y > 150 ? y - 150 : 150 - y;
    // Compares squares, so no root is needed: the disc has radius 40 around (120, 150). It is
    // tested before the sea, so its lower part, down to row 189, covers the water.
    if (dx * dx + dy * dy < 40 * 40) return rgba(250, 200, 80);                                // the sun
    if (y > 170) return rgba(20, 40 + (y - 170), 90);                                         // the sea
    return rgba(200 - y / 2, 90 + y / 4, 60 + y / 3);                                         // dusk
  });
}

// The declared size would take 50,000 * 50,000 * 4 = 10,000,000,000 bytes as RGBA, while the image
// data unpacks to 65 bytes: a filter byte and 16 pixels. The chunks and their checksums are well
// formed, so a reader has to go by the declared size or by the missing data.
std::string huge_picture_png() {
  std::string out = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_u32(header, 50000);
  put_u32(header, 50000);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  put_chunk(out, "IHDR", header);
  const std::string row(1 + 4 * 16, '\0');  // the start of the first row only
  put_chunk(out, "IDAT", deflated(row));
  put_chunk(out, "IEND", "");
  return out;
}

// Reads the entries whole into memory, in the archive's order. An entry that cannot be described,
// opened or read in full is left out without an error; only a jar that cannot be opened throws.
std::vector<ZipItem> fake_game_entries() {
  int code = 0;
  zip_t* za = zip_open(fake_game_jar().c_str(), ZIP_RDONLY, &code);
  if (za == nullptr) throw std::runtime_error("cannot open the stand-in game's jar");
  std::vector<ZipItem> items;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // The name is copied because st.name points into memory the archive owns, which zip_close
    // releases.
    std::string name = st.name;
    std::string data(static_cast<std::size_t>(st.size), '\0');
    // An empty entry, such as a folder, is kept with empty data and never opened.
    if (!data.empty()) {
      zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
      if (f == nullptr) continue;
      const zip_int64_t n = zip_fread(f, data.data(), data.size());
      zip_fclose(f);
      if (n != static_cast<zip_int64_t>(data.size())) continue;
    }
    items.push_back({std::move(name), std::move(data)});
  }
  zip_close(za);
  return items;
}

// The path goes between single quotes for the shell, so a quote inside it becomes '\'' (close,
// escaped quote, reopen): it's turns into 'it'\''s'. exec puts the JVM in the shell's place, so
// the process id and the exit status are the JVM's, and "$@" passes the arguments on unsplit.
std::string java_program() {
  std::string path = debian_java().string();
  std::string quoted;
  for (const char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return "#!/bin/sh\nexec '" + quoted + "' \"$@\"\n";
}

// Three equal pauses separate the four lines, rounded down: 1000 ms gives 333 ms each, 999 in all,
// and a negative duration gives no pause. The ${...} names stay in the text as they are; nothing
// here fills them in.
std::string start_template(std::chrono::milliseconds duration) {
  const std::string pause = std::to_string(std::max<std::int64_t>(0, duration.count() / 3));
  return "-cp ${classpath} FakeGame"
         " out \"[Квендархольм] Клиент ${version_name} запущен для ${auth_player_name}\""
         " sleep " + pause +
         " out \"[Квендархольм] Загрузка мира «Северные земли»...\""
         " sleep " + pause +
         " out \"[Квендархольм] Подключение к серверу ${quickPlayMultiplayer}\""
         " sleep " + pause +
         " out \"[Квендархольм] Игра завершена. До встречи!\"";
}

// Unsigned: the service may still replace the version and add a download address before it signs.
Json launcher_version() { return {{"version", "2.0.0"}, {"notes", "Текущая версия лаунчера"}}; }

// Posts are listed newest first, and the timestamps have to fall in the same order. The second
// post has neither attachments nor a channelId, so the plain feed shows posts with and without
// them.
Json news(const std::string& api_base, bool more, const std::string& huge_path) {
  const std::string picture = api_base + "/media/news-banner.png";
  Json first = {
      {"id", "demo-news-1"},
      {"content",
       "@everyone\n\n# Открытие сезона «Северные земли»\n\n"
       "Друзья, новый сезон начинается в эту пятницу!\n\n"
       "## Что нового\n"
       "- новая столица на берегу фьорда;\n"
       "- **ремёсла** и *гильдии*;\n"
       "- ежедневные события на арене.\n\n"
       "Подробности на [сайте сообщества](https://quendarholm.test/season).\n\n"
       "||А ещё в горах спрятан дракон.||"},
      {"author", "Летописец"},
      {"timestamp", 1765500000000},
      {"channelId", "news"},
      {"attachments",
       Json::array({{{"url", picture}, {"filename", "news-banner.png"}, {"size", 0},
                     {"contentType", "image/png"}, {"width", 320}, {"height", 180}}})},
  };
  Json second = {
      {"id", "demo-news-2"},
      {"content",
       "## Технические работы\n\n"
       "1. Сервер перезапустится в 04:00 по Москве.\n"
       "2. Работы займут не больше часа.\n\n"
       "> Спасибо за терпение!"},
      {"author", "Смотритель"},
      {"timestamp", 1765300000000},
  };
  // `huge_path` matters only past this point, so callers that want the short feed can leave it
  // out.
  if (!more) return {{"news", Json::array({first, second})}};
  Json gallery = {
      {"id", "demo-news-3"},
      {"content",
       "## Фотоконкурс\n\n"
       "Лучшие снимки недели: закат над фьордом и новая столица.\n\n"
       "||Победитель конкурса — Картограф.||"},
      {"author", "Летописец"},
      {"timestamp", 1765700000000},
      {"attachments",
       Json::array({{{"url", api_base + "/media/news-gallery.png"}, {"filename", "news-gallery.png"}, {"size", 0},
                     {"contentType", "image/png"}, {"width", 240}, {"height", 240}},
                    {{"url", picture}, {"filename", "news-banner.png"}, {"size", 0},
                     {"contentType", "image/png"}, {"width", 320}, {"height", 180}}})},
  };
  Json huge = {
      {"id", "demo-news-4"},
      {"content", "## Карта мира\n\nПолная карта мира в одном снимке."},
      {"author", "Картограф"},
      {"timestamp", 1765800000000},
      {"attachments",
       Json::array({{{"url", api_base + huge_path}, {"filename", "huge.png"}, {"size", 0},
                     {"contentType", "image/png"}}})},
  };
  return {{"news", Json::array({huge, gallery, first, second})}};
}

// Json::array keeps the outer list an array, while each inner list of name and value pairs becomes
// an object. The older entry has no subtitle, so both forms occur.
Json changelog_list() {
  return Json::array({{{"version", "2.0.0"},
                       {"title", "Лаунчер 2.0"},
                       {"subtitle", "Новый облик и быстрый запуск"},
                       {"date", "2026-12-01"},
                       {"important", true}},
                      {{"version", "1.9.0"}, {"title", "Лаунчер 1.9"}, {"date", "2026-09-15"}, {"important", false}}});
}

// The heading fields repeat those of changelog_list, so a change to one needs the same change in
// the other.
Json changelog(const std::string& version) {
  if (version == "2.0.0") {
    return {{"version", "2.0.0"},
            {"title", "Лаунчер 2.0"},
            {"subtitle", "Новый облик и быстрый запуск"},
            {"date", "2026-12-01"},
            {"important", true},
            {"content",
             "# Что изменилось\n\n"
             "- Файлы игры проверяются и скачиваются параллельно.\n"
             "- Дополнения можно включать в один щелчок.\n"
             "- Вход через аккаунт Microsoft.\n\n"
             "||Пасхалка: нажмите на логотип трижды.||"}};
  }
  if (version == "1.9.0") {
    return {{"version", "1.9.0"}, {"title", "Лаунчер 1.9"}, {"date", "2026-09-15"}, {"important", false},
            {"content", "- Исправлены мелкие ошибки."}};
  }
  // Becomes a JSON null, which the service tests with is_null() and answers with 404.
  return nullptr;
}

// The list describes the jar made here, and the service serves that jar under file_name.
DemoAddon addon() {
  DemoAddon a;
  a.file_name = "demo-minimap-1.0.jar";
  const std::string mod_json =
      R"({"schemaVersion":1,"id":"demo_minimap","version":"1.0","name":"Demo Minimap","environment":"client"})";
  // The jar has to be finished before the list is built, because the list states its exact size
  // and SHA-256; a later change to the bytes would make both wrong.
  a.jar = make_zip({{"fabric.mod.json", mod_json}, {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}});
  a.list = {{"addons",
             Json::array({{{"slug", "demo-minimap"},
                           {"name", "Мини-карта"},
                           {"description", "Небольшая карта местности в углу экрана."},
                           {"author", "Картограф"},
                           {"files", Json::array({{{"fileName", a.file_name},
                                                   {"size", a.jar.size()},
                                                   {"sha256", sha256_hex(a.jar)}}})},
                           {"tags", Json::array({"интерфейс"})}}})}};
  return a;
}

// Names go by position and alternate, so a third address would get the first name again. Only the
// first entry asks for the resource pack. With no addresses, `servers` is an empty array and not
// null.
Json server_list(const std::string& region, const std::vector<std::string>& addresses) {
  Json servers = Json::array();
  const char* names[] = {"Квендархольм: Север", "Квендархольм: Юг"};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    servers.push_back({{"name", names[i % 2]}, {"ip", addresses[i]}, {"resourcePackPrompt", i == 0}});
  }
  return {{"region", region}, {"servers", servers}};
}

// Gives only the JSON text; the service wraps it with status_answer. Index 0 reports 42 players,
// any other index 17.
std::string server_status_json(int index) {
  const Json status = {
      {"version", {{"name", "1.21.1"}, {"protocol", 767}}},
      {"players", {{"max", 200}, {"online", index == 0 ? 42 : 17}}},
      {"description",
       {{"text", index == 0 ? "Квендархольм — северные земли ждут" : "Квендархольм — южные острова"}}},
  };
  return status.dump();
}

// One pass, so decoded text is not decoded again: "%2541" gives "%41". A "%" without two hex
// digits after it stays, as in "a%20b%2", which gives "a b%2". A "+" is left alone.
std::string percent_decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && qh_base::is_ascii_hex_digit(text[i + 1]) &&
        qh_base::is_ascii_hex_digit(text[i + 2])) {
      out += static_cast<char>(qh_base::hex_digit_value(text[i + 1]) * 16 + qh_base::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace qh_testkit::demo

// Draws the cases of page.html with qh-gui (layout, painting and the GL
// renderer on Mesa's llvmpipe in a private Xvfb server) and with headless
// chromium, using the same Onest font, and prints how far apart they are per
// case: the mean and the largest difference of a colour channel in levels of
// 255, the share of pixels more than 24 levels apart, and where the "ink"
// (what differs from the background) sits and how much of it there is, which
// tells a shifted or clipped shape from lighter glyph edges (for text lines,
// the vertical shift of the ink is that of the baseline). Both pictures and a
// difference picture (×4) are kept in the output folder for a person to look at.
// Exits with 2 when a case is outside the tolerance (see `within`).
//
//   qh-gui-browser-compare [output folder]     (default: a new folder in /tmp)
#include <SDL.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qh_gui/gl_renderer.hpp"
#include "qh_gui/gui.hpp"
#include "qh_gui/headless.hpp"
#include "qh_gui/image.hpp"
#include "qh_gui/text.hpp"
#include "qh_testkit/xvfb.hpp"

namespace {

using namespace qh_gui;
namespace fs = std::filesystem;

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr Point kPointer{760, 560};

Rgba hex(std::uint32_t rgb, float a = 1) {
  return Rgba{static_cast<float>((rgb >> 16) & 0xff) / 255, static_cast<float>((rgb >> 8) & 0xff) / 255,
              static_cast<float>(rgb & 0xff) / 255, a};
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The cover picture: four vertical bands and a dark lower third, so that a
// wrong crop shows.
PixelImage cover_picture() {
  PixelImage p{240, 120, std::vector<std::uint8_t>(240 * 120 * 4)};
  const std::uint32_t bands[] = {0xe63946, 0xf1c40f, 0x2a9d8f, 0x457b9d};
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const std::uint32_t c = bands[x / 60];
      const float k = y < 80 ? 1.0f : 0.45f;
      auto* px = &p.pixels[static_cast<std::size_t>((y * p.width + x) * 4)];
      px[0] = static_cast<std::uint8_t>(static_cast<float>((c >> 16) & 0xff) * k);
      px[1] = static_cast<std::uint8_t>(static_cast<float>((c >> 8) & 0xff) * k);
      px[2] = static_cast<std::uint8_t>(static_cast<float>(c & 0xff) * k);
      px[3] = 255;
    }
  }
  return p;
}

Element at(Element e, float x, float y, float w, float h) {
  return std::move(e).absolute().left(px(x)).top(px(y)).size(px(w), px(h));
}

// The same boxes as page.html.
Element page(const std::shared_ptr<const RenderImage>& cover) {
  const Rgba gradient_from = hex(0x667eea), gradient_mid = hex(0x764ba2), gradient_to = hex(0xf5576c);
  return div()
      .size(px(kWidth), px(kHeight))
      .bg(hex(0x101014))
      .text_color(hex(0xffffff))
      .text_size(14)
      .line_height_px(20)
      .child(at(div().ellipsis().child(text("Очень длинное название сервера для проверки")), 20, 20, 220, 20))
      .child(at(div()
                    .rounded(24)
                    .overflow_hidden()
                    .bg(hex(0x2a2a35))
                    .child(at(div().bg(hex(0xf97316)), 0, 0, 200, 50))
                    .child(at(div().bg(hex(0x8b5cf6)), 80, 40, 100, 80))
                    .child(at(div().rounded(16).overflow_hidden().bg(hex(0x1f8a4c))
                                  .child(at(div().bg(hex(0xf5d90a)), 20, 20, 60, 60)),
                              10, 30, 60, 60)),
                280, 20, 160, 100))
      .child(at(img(cover).fit(ObjectFit::Cover).rounded(16), 480, 20, 160, 100))
      .child(at(div()
                    .bg_gradient(CssGradient{135, {{gradient_from, 0}, {gradient_mid, 0.5f}, {gradient_to, 1}}})
                    .child(at(div()
                                  .rounded(16)
                                  .bg(Rgba{1, 1, 1, 0.15f})
                                  .shadow({BoxShadow{.offset = {0, 8}, .blur_radius = 12, .color = {0, 0, 0, 0.5f}}})
                                  .child(at(div().text_size(16).child(text("Карточка сервера")), 20, 20, 240, 20)),
                              40, 40, 280, 140)),
                20, 160, 360, 220))
      .child(at(div()
                    .opacity(0.5f)
                    .child(at(div().bg(hex(0xff0000)), 0, 0, 100, 100))
                    .child(at(div().rounded(12).bg(hex(0x00ff00)), 50, 50, 100, 100)),
                420, 160, 200, 160))
      .child(at(div()
                    .rounded(12)
                    .bg(hex(0x1e1e24))
                    .child(at(div().text_color(hex(0xe4e4e7)).child(text("Сервер открыт: 42 игрока в сети, задержка 38 мс")),
                              16, 12, 480, 20))
                    .child(at(div().text_size(28).line_height_px(36).text_color(hex(0xf4f4f5))
                                  .child(text("Квендархольм ждёт")),
                              16, 38, 480, 36))
                    .child(at(div().text_color(hex(0xd4d4d8)).line_clamp(2).overflow_hidden()
                                  .child(text("Новая сборка приносит исправления загрузчика, обновлённые карты и "
                                              "нагрузочные проверки серверов сообщества.")),
                              16, 80, 300, 40)),
                20, 400, 520, 140))
      .child(at(div().rounded(6).bg(hex(0x3a3a44)).tooltip([] {
        return div()
            .px_pad(10)
            .py_pad(4)
            .rounded(6)
            .border(1, hex(0x3a3a44))
            .bg(hex(0x1e1e24))
            .text_size(12)
            .line_height_px(16)
            .no_wrap()
            .child(text("Подсказка у края окна"));
      }),
                750, 550, 30, 30));
}

struct Board {
  std::shared_ptr<const RenderImage> cover;
  Element render(Window&, Context<Board>&) { return page(cover); }
};

enum class Kind {
  Shapes,
  Text,       // mostly glyphs, among other things
  LightText,  // light glyphs alone on a dark card
};

struct Case {
  const char* name;
  Bounds region;
  Kind kind;
};

const Case kCases[] = {
    {"ellipsis", {20, 20, 220, 20}, Kind::Text},
    {"rounded clip", {276, 16, 168, 108}, Kind::Shapes},
    {"cover image", {476, 16, 168, 108}, Kind::Shapes},
    {"translucent card", {20, 160, 360, 220}, Kind::Shapes},
    {"group opacity", {416, 156, 208, 168}, Kind::Shapes},
    {"tooltip", {560, 500, 240, 100}, Kind::Text},
    {"light text 14px", {30, 408, 500, 28}, Kind::LightText},
    {"light text 28px", {30, 436, 500, 42}, Kind::LightText},
    {"clamped paragraph", {30, 478, 320, 46}, Kind::LightText},
};

// The tolerance: shapes within a mean of 1.5 levels, with their ink in the
// same place (0.5 px) and of the same amount (3 %); glyphs in the same place
// (0.5 px) with between 80 % and 105 % of the browser's ink; light text on
// a dark card with its ink within 3 % and its baseline within 0.25 px.

struct Difference {
  double mean = 0;
  int max = 0;
  double over24 = 0;  // share of pixels
  // Ink: how far each pixel's colour is from the region's corner (the
  // background): the shift of its centre of mass, and ours over the browser's.
  double ink_dx = 0, ink_dy = 0, ink_ratio = 1;
};

Difference compare(const PixelImage& a, const Pixels& b, const Bounds& r) {
  Difference d;
  long sum = 0, n = 0, far = 0;
  for (int y = static_cast<int>(r.y); y < static_cast<int>(r.y + r.height); ++y) {
    for (int x = static_cast<int>(r.x); x < static_cast<int>(r.x + r.width); ++x) {
      const auto pa = a.at(x, y);
      const std::uint8_t* pb = &b.rgba[static_cast<std::size_t>((y * b.width + x) * 4)];
      const int dr = std::abs(pa.r - pb[0]), dg = std::abs(pa.g - pb[1]), db = std::abs(pa.b - pb[2]);
      const int m = std::max({dr, dg, db});
      sum += dr + dg + db;
      n += 3;
      d.max = std::max(d.max, m);
      if (m > 24) ++far;
    }
  }
  // Ink, against the browser's corner pixel.
  const auto x0 = static_cast<int>(r.x), y0 = static_cast<int>(r.y);
  const std::uint8_t* bg = &b.rgba[static_cast<std::size_t>((y0 * b.width + x0) * 4)];
  double ia = 0, ib = 0, ax = 0, ay = 0, bx = 0, by = 0;
  for (int y = y0; y < static_cast<int>(r.y + r.height); ++y) {
    for (int x = x0; x < static_cast<int>(r.x + r.width); ++x) {
      const auto pa = a.at(x, y);
      const std::uint8_t* pb = &b.rgba[static_cast<std::size_t>((y * b.width + x) * 4)];
      const double wa = std::abs(pa.r - bg[0]) + std::abs(pa.g - bg[1]) + std::abs(pa.b - bg[2]);
      const double wb = std::abs(pb[0] - bg[0]) + std::abs(pb[1] - bg[1]) + std::abs(pb[2] - bg[2]);
      ia += wa, ax += wa * x, ay += wa * y;
      ib += wb, bx += wb * x, by += wb * y;
    }
  }
  if (ia > 0 && ib > 0) {
    d.ink_dx = ax / ia - bx / ib;
    d.ink_dy = ay / ia - by / ib;
    d.ink_ratio = ia / ib;
  }
  d.mean = n > 0 ? static_cast<double>(sum) / static_cast<double>(n) : 0;
  d.over24 = n > 0 ? static_cast<double>(far) / static_cast<double>(n / 3) : 0;
  return d;
}

bool within(const Case& c, const Difference& d) {
  const bool placed = std::fabs(d.ink_dx) <= 0.5 && std::fabs(d.ink_dy) <= 0.5;
  switch (c.kind) {
    case Kind::Text: return placed && d.ink_ratio >= 0.8 && d.ink_ratio <= 1.05;
    case Kind::LightText: return placed && std::fabs(d.ink_dy) <= 0.25 && std::fabs(d.ink_ratio - 1) <= 0.03;
    case Kind::Shapes: break;
  }
  return placed && d.mean <= 1.5 && std::fabs(d.ink_ratio - 1) <= 0.03;
}

int run(const fs::path& out) {
  fs::create_directories(out);
  // The page beside its picture, with the font folder filled in.
  std::string html;
  {
    const auto bytes = read_file(QH_GUI_BROWSER_PAGE);
    html.assign(bytes.begin(), bytes.end());
    for (std::size_t at = html.find("@FONT_DIR@"); at != std::string::npos; at = html.find("@FONT_DIR@")) {
      html.replace(at, 10, QH_GUI_FONT_DIR);
    }
    std::ofstream(out / "page.html") << html;
  }
  const PixelImage cover = cover_picture();
  if (auto w = write_png(out / "cover.png", cover); !w) {
    fmt::print(stderr, "cannot write cover.png: {}\n", w.error());
    return 1;
  }

  // Chromium.
  const fs::path profile = out / "chromium-profile";
  const std::string command = fmt::format(
      "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --force-device-scale-factor=1 "
      "--allow-file-access-from-files --no-first-run --disable-background-networking --disable-component-update "
      "--disable-sync --user-data-dir='{}' --window-size={},{} --screenshot='{}' 'file://{}' >/dev/null 2>&1",
      profile.string(), kWidth, kHeight, (out / "chromium.png").string(), (out / "page.html").string());
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double browser_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  fs::remove_all(profile);
  if (rc != 0 || !fs::exists(out / "chromium.png")) {
    fmt::print(stderr, "chromium failed (exit {}); is the chromium package installed?\n", rc);
    return 1;
  }
  auto browser = decode_image(read_file(out / "chromium.png"));
  if (!browser || browser->width != kWidth || browser->height != kHeight) {
    fmt::print(stderr, "chromium's picture is not {}x{}\n", kWidth, kHeight);
    return 1;
  }

  // qh-gui: the page laid out and painted on the headless platform (with the
  // pointer resting on the tooltip's element), drawn by the GL renderer.
  auto text = std::make_shared<TextSystem>();
  for (const char* face : {"Onest-Regular.ttf"}) {
    const auto bytes = read_file(fs::path(QH_GUI_FONT_DIR) / face);
    if (auto ok = text->add_font(std::span<const std::uint8_t>(bytes)); !ok) {
      fmt::print(stderr, "cannot load {}\n", face);
      return 1;
    }
  }
  const auto cover_image = RenderImage::from_rgba(cover.width, cover.height, cover.pixels);
  TestApp t;
  t->set_global(ElementServices{.text = text, .images = nullptr, .clipboard = nullptr});
  auto h = t->open_window(WindowOptions{.bounds = WindowBounds::centered({kWidth, kHeight})},
                          [cover_image](Window&, App& cx) {
                            return AnyView(cx.new_entity<Board>([&](auto&) { return Board{cover_image}; }));
                          });
  if (!h) {
    fmt::print(stderr, "cannot open the headless window\n");
    return 1;
  }
  t.run_until_parked();
  t.simulate_mouse_move(*h, kPointer);
  t.advance_clock(std::chrono::milliseconds(600));
  t.run_until_parked();
  const Scene scene = t.window(*h)->last_scene();

  auto server = qh_testkit::Xvfb::start("1024x768x24");
  if (!server) {
    fmt::print(stderr, "{}\n", server.error());
    return 1;
  }
  server->use_for_this_process();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fmt::print(stderr, "SDL: {}\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_Window* window = SDL_CreateWindow("compare", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    fmt::print(stderr, "GL: {}\n", SDL_GetError());
    return 1;
  }
  int status = 0;
  {
    auto renderer = GlRenderer::create(text);
    if (!renderer) {
      fmt::print(stderr, "renderer: {}\n", renderer.error());
      status = 1;
    } else if (auto ours = (*renderer)->render_to_image(scene, {kWidth, kHeight}, 1.0f); !ours) {
      fmt::print(stderr, "render: {}\n", ours.error());
      status = 1;
    } else {
      (void)write_png(out / "qh-gui.png", *ours);
      PixelImage diff{kWidth, kHeight, std::vector<std::uint8_t>(static_cast<std::size_t>(kWidth * kHeight * 4))};
      for (std::size_t i = 0; i < diff.pixels.size(); i += 4) {
        for (std::size_t c = 0; c < 3; ++c) {
          diff.pixels[i + c] = static_cast<std::uint8_t>(
              std::min(255, 4 * std::abs(ours->pixels[i + c] - browser->rgba[i + c])));
        }
        diff.pixels[i + 3] = 255;
      }
      (void)write_png(out / "difference-x4.png", diff);
      fmt::print("qh-gui against chromium ({}), {}x{}, levels of 255; pictures in {}\n", "headless, same Onest font",
                 kWidth, kHeight, out.string());
      fmt::print("{:<18} {:>8} {:>6} {:>10} {:>16} {:>10}  {}\n", "case", "mean", "max", ">24 lv", "ink shift px",
                 "ink ratio", "within");
      const auto row = [](const char* name, const Difference& d, const char* verdict) {
        fmt::print("{:<18} {:>8.2f} {:>6} {:>9.2f}% {:>7.2f},{:>7.2f} {:>10.3f}  {}\n", name, d.mean, d.max,
                   100 * d.over24, d.ink_dx, d.ink_dy, d.ink_ratio, verdict);
      };
      for (const Case& c : kCases) {
        const Difference d = compare(*ours, *browser, c.region);
        const bool ok = within(c, d);
        if (!ok) status = 2;
        row(c.name, d, ok ? "yes" : "NO");
      }
      row("whole page", compare(*ours, *browser, {0, 0, kWidth, kHeight}), "");
      fmt::print("(chromium took {:.1f} s)\n", browser_s);
    }
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out;
  if (argc > 1) {
    out = argv[1];
  } else {
    std::string tmpl = (fs::temp_directory_path() / "qh-gui-browser-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) return 1;
    out = tmpl;
  }
  return run(out);
}

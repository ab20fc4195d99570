/*
 * Drives SVG drawing from document bytes to pixels: masks of alpha alone, full-colour pictures,
 * the checks that run before drawing, and the two caches above them. Documents come from the
 * fixture icons or are built in the test as strings, so that an accepted case can sit beside a
 * refused one that differs in little. Refusals are checked by error kind as well as by failure,
 * since a document turned down for the wrong reason would otherwise pass. Expected values are
 * worked out from geometry with a tolerance for antialiasing, not compared with stored pictures.
 */
#include "qh_gui/svg.hpp"

#include "qh_gui/asset_images.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

// Icons of our own, drawn for the tests.
const std::filesystem::path kIcons = std::filesystem::path(QH_GUI_FIXTURE_DIR) / "icons";

// A file that can't be opened gives an empty vector, not an error, because the stream iterators
// are at their end from the start. A missing fixture therefore shows up later, as a document that
// fails to draw.
std::vector<std::uint8_t> read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The copy holds the text alone, without a terminating zero.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Indexes an Alpha8 mask row by row, one byte a pixel and no padding between rows: (2, 16) in a
// mask 32 wide is byte 514. Both coordinates must lie inside the mask.
int alpha(const RenderImage& m, int x, int y) {
  return m.pixels()[static_cast<std::size_t>(y) * static_cast<std::size_t>(m.width()) + static_cast<std::size_t>(x)];
}

// The 0L makes the sum a long; with a plain byte as the start value it would wrap. A fully covered
// pixel adds 255, so the sum divided by 255 is the drawn area in pixels.
long coverage(const RenderImage& m) { return std::accumulate(m.pixels().begin(), m.pixels().end(), 0L); }

// The requested size is in logical units and the mask measures size times scale. The icon's 24
// units fall on 16 or 32 pixels, so its left edge at x = 2 lands at 1.33 in the small mask and
// 2.67 in the large one, which is why columns 1 and 2 are probed.
TEST(SvgTest, StrokeOnlyIconAtTwoScales) {
  const auto doc = read(kIcons / "folder.svg");
  auto one = rasterize_svg_mask(doc, {16, 16}, 1.0f);
  auto two = rasterize_svg_mask(doc, {16, 16}, 2.0f);
  ASSERT_TRUE(one.has_value()) << one.error().message;
  ASSERT_TRUE(two.has_value()) << two.error().message;
  EXPECT_EQ((*one)->format(), RenderImage::Format::Alpha8);
  EXPECT_EQ((*one)->width(), 16);
  EXPECT_EQ((*one)->height(), 16);
  EXPECT_EQ((*two)->width(), 32);
  EXPECT_EQ((*two)->height(), 32);

  // The outline's left edge runs down x = 2 of 24; the inside is not filled.
  EXPECT_GT(alpha(**two, 2, 16), 128);
  // The centre of the picture, unit 12 of 24. Exactly zero is asked for, as even a faint value
  // would mean that the outline had been filled.
  EXPECT_EQ(alpha(**two, 16, 16), 0);
  EXPECT_GT(alpha(**one, 1, 8), 64);
  EXPECT_EQ(alpha(**one, 8, 8), 0);
  // A stroke's area grows with the square of the scale.
  const double ratio = static_cast<double>(coverage(**two)) / static_cast<double>(coverage(**one));
  // Twice the scale gives 2 × 2 = 4 times the area. The tolerance leaves room for antialiased
  // edges, which weigh more in the 16 pixel mask.
  EXPECT_NEAR(ratio, 4.0, 0.6);
}

TEST(SvgTest, ZeroLengthRoundCappedSegmentsDrawADotAtEveryScale) {
  // The dot of "wifi-off" (a 0.01 long segment) and a segment of no length at
  // all: round caps make each a disc of the stroke's width, as browsers draw them.
  for (const char* d : {"M12 20L12.01 20", "M12 20L12 20", "M12 20h0", "M12 20l0 0"}) {
    const std::string doc = std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)") +
                            R"(<path d=")" + d +
                            R"(" fill="none" stroke="#fff" stroke-width="2" stroke-linecap="round"/></svg>)";
    // The sides run from half a pixel to two pixels a unit, with fractional scales between them,
    // so the dot's centre falls at different places within a pixel.
    for (const float side : {12.0f, 16.0f, 20.0f, 24.0f, 30.0f, 36.0f, 48.0f}) {
      SCOPED_TRACE(testing::Message() << d << " at " << side);
      auto mask = rasterize_svg_mask(bytes(doc), {side, side}, 1.0f);
      ASSERT_TRUE(mask.has_value()) << mask.error().message;
      // Pixels per user unit; the disc's radius in pixels, since the stroke is 2 units wide.
      const float k = side / 24;
      // About the disc's area (radius 1 unit), centred on the point.
      const double area = static_cast<double>(coverage(**mask)) / 255;
      // At side 24 this expects 3.14 pixels, give or take 1.91. The fixed half pixel matters for
      // the smallest discs: at side 12 the area is only 0.79 and the allowance 0.85, so an empty
      // mask is caught by the centre check further down and not here.
      EXPECT_NEAR(area, 3.14159 * k * k, 0.45 * 3.14159 * k * k + 0.5);
      // The centre of gravity of the mask: each pixel's middle, hence the added 0.5, weighted by
      // its alpha.
      double cx = 0, cy = 0;
      for (int y = 0; y < (*mask)->height(); ++y) {
        for (int x = 0; x < (*mask)->width(); ++x) {
          cx += (x + 0.5) * alpha(**mask, x, y);
          cy += (y + 0.5) * alpha(**mask, x, y);
        }
      }
      // area × 255 is the coverage sum again. At side 48 the centre should be at (24, 40). For an
      // empty mask this divides zero by zero, and the resulting NaN is near nothing, so the check
      // fails.
      EXPECT_NEAR(cx / (area * 255), 12 * k, 0.55);
      EXPECT_NEAR(cy / (area * 255), 20 * k, 0.55);
    }
  }
  // Butt caps draw no more than a trace (a twentieth of a pixel's length).
  const std::string butt = R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
                           R"(<path d="M12 20L12 20" fill="none" stroke="#fff" stroke-width="2"/></svg>)";
  auto none = rasterize_svg_mask(bytes(butt), {16, 16}, 1.0f);
  // Refusing the document is accepted as well as drawing next to nothing. A twentieth of a pixel
  // by the stroke's 1.33 pixels comes to about 17, under the limit of 32, while a round dot at
  // this size would come to some 356.
  if (none) {
    EXPECT_LT(coverage(**none), 32);
  }
}

// Catches an icon that parses but draws nothing. At 20 units and scale 1.5 each mask is 30 pixels
// wide, and at least the worth of ten full pixels out of 900 must be covered.
TEST(SvgTest, EveryBundledIconDrawsSomething) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kIcons)) {
    if (entry.path().extension() != ".svg") continue;
    SCOPED_TRACE(entry.path().filename().string());
    auto mask = rasterize_svg_mask(read(entry.path()), {20, 20}, 1.5f);
    ASSERT_TRUE(mask.has_value()) << mask.error().message;
    EXPECT_EQ((*mask)->width(), 30);
    EXPECT_GT(coverage(**mask), 255 * 10);
    ++seen;
  }
  // Without this the test would pass on a directory that holds no icons, as the loop would check
  // nothing.
  EXPECT_GT(seen, 10);
}

// A width and height of 0 ask for the size the document gives itself.
TEST(SvgTest, FullColourAtTheDocumentsOwnSize) {
  auto px = rasterize_svg(bytes(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6">)"
                                R"(<rect width="10" height="6" fill="#ff0000" fill-opacity="0.5"/></svg>)"),
                          0, 0);
  ASSERT_TRUE(px.has_value()) << px.error().message;
  EXPECT_EQ(px->width, 10);
  EXPECT_EQ(px->height, 6);
  // Bytes 0 to 3 are the red, green, blue and alpha of the top left pixel. Half of 255 is 127.5,
  // so alpha may round either way; red, full in the document, is scaled down by the same half.
  EXPECT_NEAR(px->rgba[3], 128, 1);
  EXPECT_NEAR(px->rgba[0], 128, 1);  // premultiplied
  EXPECT_EQ(px->rgba[1], 0);
}

// Runs each document through the check alone and through the full drawing, which must agree: a
// check that the drawing did not apply would be of no use.
TEST(SvgTest, ExternalReferencesAreRefused) {
  const char* head = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)";
  // References to an id within the document pass, whatever their spacing or quotes; those that
  // name a file, a host or another document fail, also with the attribute in capitals or in a
  // style sheet. The x in the raw strings' delimiters is needed because bodies such as url(#g)"
  // contain the two characters that would end a plain raw string.
  struct Case {
    const char* body;
    bool ok;
  } cases[] = {
      {R"x(<rect width="8" height="8"/>)x", true},
      {R"x(<defs><linearGradient id="g"/></defs><rect fill="url(#g)" width="8" height="8"/><use href="#g"/>)x", true},
      {R"x(<rect style="fill: url( '#g')" width="8" height="8"/><use xlink:href = "#g"/>)x", true},
      {R"x(<image href="file:///etc/passwd" width="8" height="8"/>)x", false},
      {R"x(<image xlink:href="https://example.org/a.png"/>)x", false},
      {R"x(<use HREF='icons.svg#x'/>)x", false},
      {R"x(<rect style="fill:url(http://example.org/p.svg#g)"/>)x", false},
      {R"x(<style>@import "other.css";</style>)x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string doc = std::string(head) + c.body + "</svg>";
    auto checked = check_svg_self_contained(doc);
    EXPECT_EQ(checked.has_value(), c.ok);
    auto drawn = rasterize_svg(bytes(doc), 8, 8);
    EXPECT_EQ(drawn.has_value(), c.ok);
    if (!c.ok) {
      // Ends the test before error() is read from a result that holds a picture; the EXPECT above
      // only records the mismatch and goes on.
      ASSERT_FALSE(drawn.has_value());
      EXPECT_EQ(drawn.error().kind, SvgErrorKind::ExternalReference);
    }
  }
  // The outside file is named by an entity declaration here, with no href, url() or import to give
  // it away.
  const std::string entity =
      R"x(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY e SYSTEM "file:///etc/passwd">]><svg>&e;</svg>)x";
  EXPECT_FALSE(check_svg_self_contained(entity).has_value());
}

TEST(SvgTest, DocumentsWithoutASizeAreRefusedBeforeDrawing) {
  // The rasteriser drops (and would leak) a parsed document in which it finds
  // no positive size; such documents are refused before they reach it. The
  // leak checker of the sanitizer runs watches the refused ones.
  const std::string rect = R"(<rect width="4" height="4" fill="#f00"/></svg>)";
  // A viewBox stands in for a width and height that are absent, zero or a percentage, but not for
  // a negative one. Absolute units convert at 96 pixels an inch: 12pt is 12 × 96 / 72 = 16 and
  // 0.25in is 24. Infinite and hexadecimal numbers don't count as sizes.
  struct Case {
    std::string doc;
    bool ok;
    int w, h;  // the document's own size when drawn at 0 × 0
  } cases[] = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="6">)" + rect, true, 10, 6},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21">)" + rect, true, 21, 21},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0,0,12,8" width="100%" height="100%">)" + rect, true, 12, 8},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="0" viewBox="0 0 5 7">)" + rect, true, 5, 7},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="12pt" height="0.25in">)" + rect, true, 16, 24},
      {R"(<svg xmlns="http://www.w3.org/2000/svg">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="100%" height="100%">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="-5" height="5" viewBox="0 0 5 5">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8" viewBox="0 0 -5 -5">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 inf 4">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="0x10" height="0x10">)" + rect, false, 0, 0},
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="2em" height="2em" viewBox="0 0 4 4" style="font-size:-3px">)" +
           rect,
       false, 0, 0},
      // An <svg> inside <defs> is skipped by the parser, and so is its size.
      {R"(<svg xmlns="http://www.w3.org/2000/svg"><defs><svg width="9" height="9"></svg></defs>)" + rect, false, 0, 0},
      // A nested <svg> sets the size again.
      {R"(<svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"><svg width="0" height="-1">)" + rect + "</svg>",
       false, 0, 0},
      {R"(<!-- <svg width="9" height="9"> --><svg xmlns="http://www.w3.org/2000/svg">)" + rect, false, 0, 0},
      {"<svg", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.doc);
    // Own size, both sides given, and width alone. The verdict must be the same for all three,
    // since asking for a size doesn't make up for a document that has none.
    for (const auto& [w, h] : {std::pair{0, 0}, std::pair{8, 8}, std::pair{6, 0}}) {
      auto drawn = rasterize_svg(bytes(c.doc), w, h);
      ASSERT_EQ(drawn.has_value(), c.ok) << (drawn ? "" : drawn.error().message);
      if (!c.ok) {
        EXPECT_EQ(drawn.error().kind, SvgErrorKind::Invalid);
      } else if (w == 0) {
        EXPECT_EQ(drawn->width, c.w);
        EXPECT_EQ(drawn->height, c.h);
      }
    }
  }
}

TEST(SvgTest, OwnSizeBeyondTheLimitsIsRefusedBeforeDrawing) {
  // Too wide at its own size, yet drawable when scaled down: at 200 pixels wide the scale is
  // 0.002, and the height of 10 becomes 0.02, which still gets one row.
  const std::string big = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100000" height="10"><rect width="9" height="9"/></svg>)";
  EXPECT_EQ(rasterize_svg(bytes(big), 0, 0).error().kind, SvgErrorKind::TooLarge);
  // Asked for 1000 px of height, the width follows the proportions: 10 million px wide.
  const std::string tall = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10000" height="1"><rect width="9" height="1"/></svg>)";
  EXPECT_EQ(rasterize_svg(bytes(tall), 0, 1000).error().kind, SvgErrorKind::TooLarge);
  auto fitted = rasterize_svg(bytes(big), 200, 0);
  ASSERT_TRUE(fitted.has_value()) << fitted.error().message;
  EXPECT_NEAR(fitted->width, 200, 1);  // the rasteriser rounds its scaled size up
  EXPECT_EQ(fitted->height, 1);
  // The caller's own limits are applied too: 65 is one pixel over the side allowed here.
  ImageLimits small;
  small.max_side = 64;
  EXPECT_EQ(rasterize_svg(bytes(big), 65, 65, small).error().kind, SvgErrorKind::TooLarge);
}

// A document of `side` user units a side holding `body`.
std::string document(int side, const std::string& body) {
  // The same number is the width, the height and the viewBox, so drawing at `side` pixels makes
  // one unit one pixel and the bodies' coordinates can be read as pixels.
  const std::string n = std::to_string(side);
  return R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + n + R"(" height=")" + n + R"(" viewBox="0 0 )" + n +
         " " + n + R"(">)" + body + "</svg>";
}

// Joins the copies with nothing between them, so a piece of path data must bring its own leading
// space.
std::string repeated(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(SvgTest, WorkIsBoundedBeforeDrawing) {
  // Each pair: a document that asks too much of the rasteriser for its bytes,
  // and the same kind of document within the bounds, which draws.
  const std::string curves = R"(<path fill="none" stroke="black" d="M0 0)";
  // The cost comes from the number of elements, the length of curves, transforms multiplied
  // through nested groups, or a stroke width inherited from a group. In the nested case the scales
  // make 30 × 40 = 1,200, so a curve reaching 9 units reaches 10,800 pixels, further than the
  // 9,000 of the curves written out as huge.
  const struct {
    const char* name;
    std::string document;
    int side;  // pixels drawn
    bool draws;
  } cases[] = {
      {"20,001 elements", document(64, repeated(R"(<circle cx="5" cy="5" r="1"/>)", 20'001)), 64, false},
      {"2,000 elements", document(64, repeated(R"(<circle cx="5" cy="5" r="1"/>)", 2'000)), 64, true},
      {"one stroked path of 1,000 huge curves",
       document(64, curves + repeated(" C-9000 9000 9000 -9000 64 64", 1'000) + R"("/>)"), 64, false},
      {"one stroked path of 1,000 small curves",
       document(64, curves + repeated(" C0 9 9 0 9 9", 1'000) + R"("/>)"), 64, true},
      {"small curves made huge by nested groups",
       document(64, R"x(<g transform="scale(30)"><g transform="matrix(0 40 -40 0 0 0)">)x" + curves +
                        repeated(" C0 9 9 0 9 9", 1'000) + R"("/></g></g>)"),
       64, false},
      {"4,000 segments stroked a billion wide",
       document(512, R"(<g stroke="black" stroke-width="1e9"><path d="M0 0)" + repeated(" L1 1 L0 0", 2'000) +
                         R"("/></g>)"),
       512, false},
      {"4,000 segments stroked one wide",
       document(512, R"(<g stroke="black" stroke-width="1"><path d="M0 0)" + repeated(" L1 1 L0 0", 2'000) +
                         R"("/></g>)"),
       512, true},
      {"9,000 circles stroked wider than the picture",
       document(512, R"(<g style="fill:none;stroke:#000;stroke-width:2000">)" +
                         repeated(R"(<circle cx="9" cy="9" r="1"/>)", 9'000) + "</g>"),
       512, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto drawn = rasterize_svg(bytes(c.document), c.side, c.side);
    EXPECT_EQ(drawn.has_value(), c.draws) << (drawn ? "" : drawn.error().message);
    if (drawn) {
      EXPECT_EQ(drawn->width, c.side);
    } else if (!c.draws) {
      // TooLarge shows that the bound was what refused the document; a slip in the test's markup
      // would give another kind.
      EXPECT_EQ(drawn.error().kind, SvgErrorKind::TooLarge) << drawn.error().message;
    }
  }
  // Asked to stop, the drawing fails without drawing.
  ImageLimits stopped;
  // Asks to stop from the first call on. The icon and its size are ones that draw otherwise, so
  // the failure can only come from this.
  stopped.stop = [] { return true; };
  EXPECT_FALSE(rasterize_svg(read(kIcons / "x.svg"), 16, 16, stopped).has_value());
}

TEST(SvgTest, TheWorkIsEstimatedFromTheDocumentAsTheRasteriserReadsIt) {
  // Each pair: a document that asks too much, written so that a reader
  // unlike the rasteriser's would count little of it, and its near twin
  // within the bounds, which draws. The bound here is ten thousand lines.
  ImageLimits limits;
  limits.max_svg_lines = 10'000;
  // The exact count matters little, as it is several times the bound of 10,000.
  const std::string huge = repeated(" C-9000 9000 9000 -9000 64 64", 20);  // some 60,000 lines stroked
  const std::string small = repeated(" C0 9 9 0 9 9", 20);
  const auto stroked = [](const std::string& attributes, const std::string& d) {
    return R"(<path fill="none" stroke="black" )" + attributes + R"( d="M0 0)" + d + R"("/>)";
  };
  // Curves that look tiny as written: their cost depends on the viewBox they are placed in.
  const std::string unit_curves = repeated(" C-0.9 0.9 0.9 -0.9 1 1", 300);
  // With a viewBox of one unit on 64 pixels, 0.9 of a unit becomes 57.6 pixels; with one of 64
  // units it stays below a pixel. A reader that failed to split the viewBox at line breaks would
  // see no difference between the two.
  const auto in_unit_view = [&](const char* view_box) {
    return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox=")") + view_box +
           R"(">)" + stroked("", unit_curves) + "</svg>";
  };
  // In the dashed pair the line runs 90.5 units out and as far back, 181 in all. A dash of 0.01
  // with a gap as long gives some 9,050 dashes, each with an outline of its own; a dash of 8 gives
  // about 11.
  const struct {
    const char* name;
    std::string document;
    bool draws;
  } cases[] = {
      {"path data read on past an unknown command", document(64, stroked("", " X" + huge)), false},
      {"an unknown command before small curves", document(64, stroked("", " X" + small)), true},
      {"a group left open inside <defs> scales nothing",
       document(64, R"x(<defs><g transform="scale(0.0001)"></defs>)x" + stroked("", huge)), false},
      {"a group closed inside <defs>",
       document(64, R"x(<defs><g transform="scale(0.0001)"></g></defs>)x" + stroked("", small)), true},
      {"a style property given twice: the last one counts",
       document(64, R"(<path style="fill:none;stroke:none;stroke:black" d="M0 0)" + huge + R"("/>)"), false},
      {"the same, the other way round",
       document(64, R"(<path style="fill:none;stroke:black;stroke:none" d="M0 0)" + huge + R"("/>)"), true},
      {"a fill of \"nonex\" is a colour", document(64, R"(<path fill="nonex" d="M0 0)" + huge + huge + R"("/>)"),
       false},
      {"a fill of \"none\"", document(64, R"(<path fill="none" d="M0 0)" + huge + huge + R"("/>)"), true},
      {"a stroke dashed a hundredth of a unit long",
       document(64, stroked(R"(stroke-dasharray="0.01")", " L64 64 L0 0")), false},
      {"a stroke dashed eight units long", document(64, stroked(R"(stroke-dasharray="8")", " L64 64 L0 0")), true},
      {"a viewBox split by line breaks scales the drawing", in_unit_view("0\n0\n1\n1"), false},
      {"a viewBox split by line breaks at the drawing's own size", in_unit_view("0\n0\n64\n64"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check is called by itself, so a costly document is judged without being drawn. Only
    // those expected to pass go on to the rasteriser, under the same limits.
    const auto checked = check_svg(bytes(c.document), 64, 64, limits);
    EXPECT_EQ(checked.has_value(), c.draws) << (checked ? "" : checked.error().message);
    if (c.draws) {
      auto drawn = rasterize_svg(bytes(c.document), 64, 64, limits);
      EXPECT_TRUE(drawn.has_value() && drawn->width == 64) << (drawn ? "" : drawn.error().message);
    } else if (!checked) {
      EXPECT_EQ(checked.error().kind, SvgErrorKind::TooLarge) << checked.error().message;
    }
  }
}

// The icon in the second case is a good one, so its refusal rests on the requested 20,000 pixels a
// side alone.
TEST(SvgTest, RefusesNonsenseAndOversizeRequests) {
  EXPECT_EQ(rasterize_svg(bytes("not an svg"), 8, 8).error().kind, SvgErrorKind::Invalid);
  EXPECT_EQ(rasterize_svg(read(kIcons / "x.svg"), 20'000, 20'000).error().kind, SvgErrorKind::TooLarge);
}

TEST(SvgTest, CacheKeysOnPathSizeAndScale) {
  int reads = 0;
  // The loader keeps a reference to the counter, which is declared before the cache and so
  // outlives it.
  SvgCache cache([&reads](std::string_view path) -> std::expected<std::vector<std::uint8_t>, std::string> {
    ++reads;
    if (path == "missing.svg") return std::unexpected(std::string("no such asset"));
    return read(kIcons / std::filesystem::path(path));
  });
  auto a = cache.get("check.svg", {16, 16}, 1.0f);
  auto b = cache.get("check.svg", {16, 16}, 1.0f);
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // The same pointer, not merely equal pixels: the second request was answered with the mask
  // already made.
  EXPECT_EQ(a->get(), b->get());
  auto c = cache.get("check.svg", {16, 16}, 2.0f);
  auto d = cache.get("check.svg", {24, 24}, 1.0f);
  ASSERT_TRUE(c.has_value());
  ASSERT_TRUE(d.has_value());
  EXPECT_NE(a->get(), c->get());
  EXPECT_EQ((*c)->width(), 32);
  EXPECT_EQ((*d)->width(), 24);
  EXPECT_EQ(reads, 1);  // the document is read once
  // 16 at scale 1, 16 at scale 2 and 24 at scale 1; the repeated request added none.
  EXPECT_EQ(cache.cached_masks(), 3u);

  // Comes after the counts above, since this lookup calls the loader once more. The loader's text
  // error arrives as the kind NotFound.
  auto missing = cache.get("missing.svg", {16, 16}, 1.0f);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, SvgErrorKind::NotFound);
}

// Assets read from the source tree, standing in for the embedded ones.
class DirectoryAssets final : public AssetSource {
 public:
  // Reads a file on its first request and serves it from memory afterwards. The span points into
  // the stored bytes, so it is valid as long as this object lives. The const method changes the
  // map and the counter without a lock, so calls must not overlap across threads.
  std::optional<std::span<const std::uint8_t>> load(std::string_view path) const override {
    auto it = m_files.find(std::string(path));
    if (it == m_files.end()) {
      const auto file = std::filesystem::path(QH_GUI_FIXTURE_DIR) / std::filesystem::path(path);
      // A missing file is neither remembered nor counted, so it is looked for again on each
      // request.
      if (!std::filesystem::exists(file)) return std::nullopt;
      it = m_files.emplace(std::string(path), read(file)).first;
    }
    // Counts requests served, including those answered from memory, and not reads from disk.
    ++loads;
    return std::span<const std::uint8_t>(it->second);
  }
  mutable int loads = 0;

 private:
  // Entries are never removed, and a std::map doesn't move its elements when others are added, so
  // spans handed out earlier keep pointing at their bytes.
  mutable std::map<std::string, std::vector<std::uint8_t>> m_files;
};

TEST(SvgTest, AssetImageProviderServesElements) {
  // Shared with the provider, so that the test can still read the load counter afterwards.
  auto assets = std::make_shared<DirectoryAssets>();
  AssetImageProvider images(assets);
  ImageProvider& provider = images;

  auto icon = provider.svg("icons/play.svg", {20, 20}, 2.0f);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(icon->width(), 40);
  // Compares pointers: the repeated request must return the same mask.
  EXPECT_EQ(provider.svg("icons/play.svg", {20, 20}, 2.0f), icon);
  EXPECT_EQ(provider.svg("icons/nope.svg", {20, 20}, 1.0f), nullptr);
  EXPECT_EQ(provider.image("icons/nope.png"), nullptr);
  // An SVG handed to the raster path is not a raster picture: refused, and remembered.
  EXPECT_EQ(provider.image("icons/play.svg"), nullptr);
  // Taken after the first refusal. As the source counts even what it serves from memory, an
  // unchanged number shows that the second request never reached it.
  const int loads = assets->loads;
  EXPECT_EQ(provider.image("icons/play.svg"), nullptr);
  EXPECT_EQ(assets->loads, loads);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui

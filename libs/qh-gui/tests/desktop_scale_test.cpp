// The display scale from GDK_SCALE, else Xft.dpi.
#include <gtest/gtest.h>

#include "qh_gui/desktop_scale.hpp"

namespace qh_gui {
namespace QH_TEST_FILE {
namespace {

TEST(DesktopScaleTest, GdkScaleElseXftDpiOver96) {
  struct Case {
    const char* gdk;
    const char* resources;
    float expected;
  };
  const Case cases[] = {
      {nullptr, "", 1},
      {"2", "Xft.dpi:\t144\n", 2},                                    // GDK_SCALE first
      {nullptr, "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5f},
      {nullptr, "Xft.dpi: 120", 1.25f},                               // last line, no newline
      {"", "Xft.dpi:\t192\n", 2},                                     // empty GDK_SCALE: not set
      {"1.5", "Xft.dpi:\t96\n", 1},                                   // GDK_SCALE takes whole numbers
      {"0", "", 1},
      {"12", "", 1},
      {nullptr, "Xft.dpi:\t72\n", 1},                                 // below 96: ignored
      {nullptr, "Xft.dpi:\tlarge\n", 1},
      {nullptr, "Xft.dpix:\t192\n*Xft.dpi:\t192\n", 1},               // other names
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.gdk != nullptr ? c.gdk : "(unset)") << " / " << c.resources);
    EXPECT_FLOAT_EQ(desktop_scale(c.gdk, c.resources), c.expected);
  }
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_gui

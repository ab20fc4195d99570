// The interface's real windows over the real core against the demo service
// (testkit/demo), on a private desktop (testkit/xvfb): the play and news
// panels and the dialogs as a player meets them, read back and compared with
// the reference pictures in tests/pictures/ (demo-*.png). What changes from
// run to run (speeds, times left) is blanked in both. After a deliberate
// change of the look:
//
//   testkit/xvfb/remake-references DemoPictures
//
// makes these references again (a person looks at each before committing).
#include <gtest/gtest.h>

#include <optional>

#include "demo_window.hpp"

namespace {

using namespace std::chrono_literals;
using qh_ui_demo_window::Box;
using qh_ui_demo_window::DemoWindowTest;

class DemoPictures : public DemoWindowTest {
 protected:
  // The last box matching `pattern` that lies inside `outer`.
  std::optional<Box> last_inside(const std::string& pattern, const Box& outer) {
    std::optional<Box> found;
    for (const Box& b : boxes(pattern))
      if (b.y >= outer.y && b.y + b.height <= outer.y + outer.height && b.x >= outer.x) found = b;
    return found;
  }
};

// Signed out with the news collapsed; a post opened with its pictures and
// its spoiler under the pointer; a post whose picture is too large to decode
// shows the tile's text instead.
TEST_F(DemoPictures, PlayAndNewsPanels) {
  ASSERT_TRUE(start_service({.more_news = true}));
  ASSERT_TRUE(open_window());
  ASSERT_TRUE(pointer_away());
  ASSERT_TRUE(box("microsoft-login-btn"));
  ASSERT_TRUE(box("news-bg#1"));  // the gallery's lead picture behind its card
  expect_picture("demo-signed-out");

  // The gallery post, opened: both pictures in their tiles.
  ASSERT_TRUE(click_on("news-item#1", 0.3f, 0.2f));
  ASSERT_TRUE(box("news-image-img#1024"));
  ASSERT_TRUE(box("news-image-img#1025"));
  // Scrolled down until the post's top meets the list's: the text, the
  // spoiler and the tiles in view.
  const auto list = box("news-list");
  ASSERT_TRUE(list);
  for (int notch = 0; notch < 10; ++notch) {
    const auto before = box("news-item#1");
    ASSERT_TRUE(before);
    if (before->y <= list->y + 4) break;
    ASSERT_TRUE(point_at("news-list"));
    ASSERT_TRUE(m_desktop->click(5));
    ASSERT_TRUE(qh_testkit::wait_until([&] { return box("news-item#1")->y != before->y; }, 5s));
    }
  const auto post = box("news-item#1");
  ASSERT_TRUE(post);
  // The spoiler is the paragraph's last line.
  const auto text = last_inside("markdown#*/md-text#*", *post);
  ASSERT_TRUE(text);
  ASSERT_TRUE(move_to(m_window.x + text->x + 40, m_window.y + text->y + text->height - 8));
  expect_picture("demo-post-open-spoiler-hovered");
}

}  // namespace

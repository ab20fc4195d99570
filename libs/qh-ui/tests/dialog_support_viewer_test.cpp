// The support dialog (contact buttons, clipboard, toast, closing) and the
// image viewer (fitted size, close button place, loading and failed states)
// in the main window.
#include "qh_ui/modals/image_viewer.hpp"
#include "qh_ui/modals/support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <qh_gui/services.hpp>

#include "main_window_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_gui::Bounds;
using qh_ui::sound::SoundKind;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;

// A w × h 24-bit BMP, one grey.
std::shared_ptr<const std::string> bmp(std::uint32_t w, std::uint32_t h) {
  // BMP rows are padded to a multiple of four bytes. Width 5 needs 15 bytes and gets (15 + 3) / 4
  // * 4 = 16; width 700 needs 2100 and stays as it is.
  const std::uint32_t row = (w * 3 + 3) / 4 * 4;
  // 54 is the 14-byte file header plus the 40-byte info header; the pixel rows follow directly.
  const std::uint32_t size = 54 + row * h;
  // The fill value makes the pixels grey. It also lands in the header, so the calls below have to
  // overwrite bytes 0 to 53 without a gap.
  std::string b(size, '\x80');
  // Writes the low n bytes of v with the lowest first, as BMP wants, whatever the host's byte
  // order. 700 is 0x2bc and becomes bc 02 00 00.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  b[0] = 'B';
  b[1] = 'M';
  put(2, size, 4);
  put(6, 0, 4);
  put(10, 54, 4);
  put(14, 40, 4);
  put(18, w, 4);
  // A positive height means the rows are stored bottom up, which makes no difference in a picture
  // of one colour.
  put(22, h, 4);
  put(26, 1, 2);
  put(28, 24, 2);
  put(30, 0, 4);
  put(34, row * h, 4);
  put(38, 2835, 4);
  put(42, 2835, 4);
  put(46, 0, 4);
  put(50, 0, 4);
  return std::make_shared<const std::string>(std::move(b));
}

// -- Support ------------------------------------------------------------------

struct SupportWindow {
  // The contacts and the clipboard are in place before the dialog opens, so its first render
  // already finds them. The clipboard member is declared after m, yet it exists here because
  // member initialisers run before the constructor body.
  SupportWindow() {
    m.t->set_global(qh_ui::state::overlay::SupportContacts{"@test_tg", "test_dc"});
    // The app and the test share one clipboard object, so a test can plant a text and read back
    // what a click wrote.
    m.t->global_or_default<qh_gui::ElementServices>().clipboard = clipboard;
    m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) { s.open_overlay(Overlay::Support, c); });
    m.run();
  }
  // The run() after the click lets its effects settle before the caller checks them.
  void click(qh_gui::Point p) {
    m.t.simulate_click(m.handle(), p);
    m.run();
  }
  MainWindow m;
  std::shared_ptr<qh_gui::MemoryClipboard> clipboard = std::make_shared<qh_gui::MemoryClipboard>();
};

TEST(SupportDialog, TwoEqualButtonsDiscordFirst) {
  SupportWindow s;
  const Bounds discord = s.m.bounds("support-discord-btn");
  const Bounds telegram = s.m.bounds("support-telegram-btn");
  EXPECT_EQ(s.m.bounds("support-card").width, 480);
  EXPECT_LT(discord.x, telegram.x);
  EXPECT_NEAR(discord.width, telegram.width, 1e-3f);
  // The buttons come out 201 wide, since 2 × 201 + 12 = 414.
  EXPECT_NEAR(discord.width * 2 + 12, 414, 1e-3f);
}

TEST(SupportDialog, ACopyPutsTheHandleOnTheClipboardAndShowsTheToast) {
  struct Case {
    const char* id;
    const char* handle;
    const char* message;
  } cases[] = {
      {"support-telegram-btn", "@test_tg", "Откройте Telegram → поиск → вставьте @test_tg → напишите сообщение"},
      {"support-discord-btn", "test_dc", "Откройте Discord → Добавить друга → вставьте имя → добавьте и напишите сообщение"},
  };
  // A new window per case starts the toast generation and the sound list afresh, so the expected
  // counts don't depend on the case order.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SupportWindow s;
    // The second round shows that a repeated click copies again and raises a new toast: the
    // generation goes from 1 to 2 while the title and message stay the same.
    for (int i = 0; i < 2; ++i) {
      // Without this marker the second round would pass on the handle left over from the first.
      s.clipboard->write_text("other");
      s.click(s.m.centre(c.id));
      EXPECT_EQ(s.clipboard->read_text(), std::optional<std::string>(c.handle));
      // The checks below dereference the toast, so a missing one has to end the test here.
      ASSERT_TRUE(s.m.stores().overlay.read().toast.has_value());
      EXPECT_EQ(s.m.stores().overlay.read().toast->title, std::string("Скопировано: ") + c.handle);
      EXPECT_EQ(s.m.stores().overlay.read().toast->message, c.message);
      EXPECT_EQ(s.m.stores().overlay.read().toast->generation, static_cast<std::uint64_t>(i + 1));
    }
    // Copying leaves the dialog open, which is what lets the second click reach the same button.
    EXPECT_TRUE(s.m.stores().overlay.read().is_open(Overlay::Support));
    EXPECT_EQ(s.m.sounds(), std::vector<SoundKind>(2, SoundKind::Click));
  }
}

TEST(SupportDialog, TheBackdropAndTheCloseButtonClose) {
  for (bool backdrop : {true, false}) {
    SCOPED_TRACE(backdrop);
    SupportWindow s;
    // The point lies near the window's left edge at mid-height, beside the card.
    s.click(backdrop ? qh_gui::Point{20, 350} : s.m.centre("support-close-btn"));
    EXPECT_FALSE(s.m.stores().overlay.read().is_open(Overlay::Support));
    EXPECT_EQ(s.m.sounds(), std::vector<SoundKind>{SoundKind::Click});
  }
}

// -- Image viewer ---------------------------------------------------------------

TEST(ImageViewer, FittedSizeAndCloseButtonPlace) {
  using qh_ui::modals::image_viewer::close_button_top;
  using qh_ui::modals::image_viewer::fitted_size;
  struct Case {
    std::uint32_t w, h;
    // Large pictures shrink to fit 900 × 630 and small ones are not enlarged. 1800 × 600 is
    // halved; 700 × 1400 is scaled by 630 / 1400 = 0.45 to 315 × 630. A zero side counts as 1, so
    // 0 × 2000 becomes 1 × 0.315 = 0.315 wide.
    float shown_w, shown_h;
  } sizes[] = {{1800, 600, 900, 300}, {400, 300, 400, 300}, {700, 1400, 315, 630}, {0, 0, 1, 1}, {0, 2000, 0.315f, 630}};
  for (const auto& c : sizes) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const auto s = fitted_size(c.w, c.h);
    EXPECT_NEAR(s.width, c.shown_w, 1e-3f);
    EXPECT_NEAR(s.height, c.shown_h, 1e-3f);
  }
  // The result is relative to the picture's top. A picture 630 high starts at (700 - 630) / 2 =
  // 35, where -50 would put the button above the window, so it moves to 1, inside the picture. One
  // 100 high starts at 300 and has room for -50.
  EXPECT_EQ(close_button_top(700, 630), 1);
  EXPECT_EQ(close_button_top(700, 100), -50);
  EXPECT_EQ(close_button_top(700, 18), -50);
}

struct ViewerWindow {
  // Leaves the viewer in its loading state: the fetch has been asked for and stays pending until
  // answer() completes it.
  explicit ViewerWindow(float scale = 1) : m(scale) {
    m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) {
      s.open_image_viewer("https://cdn.example.org/big.bmp", c);
    });
    m.run();
  }
  void answer(std::optional<qh_core::RemoteImage> image) {
    // ASSERT leaves only this helper; the calling test carries on after it.
    ASSERT_TRUE(m.core->fetch_bytes_op.complete(std::move(image)));
    // Five rounds of running work and moving the clock by 10 ms give whatever follows the answer
    // several turns to finish.
    for (int i = 0; i < 5; ++i) {
      m.run();
      m.advance(std::chrono::milliseconds(10));
    }
  }
  bool open() { return m.stores().overlay.read().is_open(Overlay::ImageViewer); }
  MainWindow m;
};

TEST(ImageViewer, APictureShowsFittedAndCentredWithItsCloseButton) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    ViewerWindow v(scale);
    // Loading: the backdrop alone.
    EXPECT_FALSE(v.m.window().element_bounds("image-viewer-content").has_value());
    const auto asked = v.m.core->fetch_bytes_op.args();
    ASSERT_EQ(asked.size(), 1u);
    // The 0.45 scale from the size table applies, hence 315 × 630 below. Both window scales expect
    // the same numbers.
    v.answer(qh_core::RemoteImage{bmp(700, 1400), qh_core::ImageKind::Bmp});
    const Bounds img = v.m.bounds("image-viewer-img");
    EXPECT_NEAR(img.width, 315, 1e-3f);
    EXPECT_NEAR(img.height, 630, 1e-3f);
    EXPECT_NEAR(img.x + img.width / 2, 500, 0.5f);
    // 35 is (700 - 630) / 2, and the button sits 1 below that, at 36.
    EXPECT_NEAR(img.y, 35, 0.5f);
    const Bounds close = v.m.bounds("image-viewer-close");
    EXPECT_NEAR(close.y, 36, 0.5f);
    EXPECT_NEAR(close.x + close.width, img.x + img.width, 0.5f);
    // A click on the picture keeps the viewer; one beside it closes it and forgets the address.
    v.m.t.simulate_click(v.m.handle(), {img.x + 10, img.y + img.height / 2});
    v.m.run();
    EXPECT_TRUE(v.open());
    v.m.t.simulate_click(v.m.handle(), {20, 350});
    v.m.run();
    EXPECT_FALSE(v.open());
    EXPECT_FALSE(v.m.stores().overlay.read().image_url.has_value());
    // Neither click makes a sound, unlike the support dialog, where closing by the backdrop does.
    EXPECT_TRUE(v.m.sounds().empty());
  }
}

TEST(ImageViewer, AFailedPictureShowsItsTextAndTheButtonCloses) {
  ViewerWindow v;
  v.answer(std::nullopt);
  const Bounds content = v.m.bounds("image-viewer-content");
  // 18 is also the height passed to close_button_top above, where the button gets its full -50.
  EXPECT_EQ(content.height, 18);
  v.m.t.simulate_click(v.m.handle(), v.m.centre("image-viewer-close"));
  v.m.run();
  EXPECT_FALSE(v.open());
}

TEST(ImageViewer, WhileLoadingTheBackdropCloses) {
  ViewerWindow v;
  // The middle of the window, where a loaded picture would catch the click; while loading it still
  // reaches the backdrop.
  v.m.t.simulate_click(v.m.handle(), {500, 350});
  v.m.run();
  EXPECT_FALSE(v.open());
}

}  // namespace

}  // namespace QH_TEST_FILE

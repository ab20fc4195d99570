// The uninstall dialog in the main window: the two choices, the busy state
// that refuses a second choice and closing, and the failure line.
#include "qh_ui/modals/uninstall.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_window_fixture.hpp"
#include "qh_ui/modals/layer.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_ui::modals::uninstall::UninstallModal;
using qh_ui::sound::SoundKind;
using qh_ui::state::overlay::Overlay;
using qh_ui::testing::MainWindow;

struct UninstallWindow {
  explicit UninstallWindow(float scale = 1) : m(scale) {
    qh_ui::stores::open_uninstall(*m.t, false);
    m.run();
  }
  // Goes from the root view to the modal layer and on to the layer's view for this overlay. The
  // downcasts are dereferenced unchecked, so call it only once the dialog has been opened. It
  // returns a reference, not a copy.
  [[nodiscard]] const UninstallModal& view() {
    auto layer = *m.root().read().modals->downcast<qh_ui::modals::layer::ModalLayer>();
    return (*layer.read().view(Overlay::Uninstall)->downcast<UninstallModal>()).read();
  }
  [[nodiscard]] bool open() { return m.stores().overlay.read().is_open(Overlay::Uninstall); }
  [[nodiscard]] bool busy() { return m.stores().overlay.read().uninstall_busy; }
  // Clicks the middle of the element, which therefore must have been painted.
  void click(const char* id) {
    m.t.simulate_click(m.handle(), m.centre(id));
    m.run();
  }
  void click_backdrop() {
    m.t.simulate_click(m.handle(), {20, 350});
    m.run();
  }
  MainWindow m;
};

TEST(UninstallDialog, EachChoicePassesItsModeAndTurnsBusy) {
  struct Case {
    const char* id;
    qh_core::UninstallMode mode;
  } cases[] = {{"uninstall-keep-btn", qh_core::UninstallMode::KeepSettings},
               {"uninstall-all-btn", qh_core::UninstallMode::All}};
  // The core's answer is withheld here, so a window stays busy after its click and the next case
  // needs a new one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    UninstallWindow u;
    u.click(c.id);
    // Guards the [0] below: without a recorded call the test stops here.
    ASSERT_EQ(u.m.core->uninstall_op.args().size(), 1u);
    EXPECT_EQ(std::get<0>(u.m.core->uninstall_op.args()[0]), c.mode);
    EXPECT_TRUE(u.busy());
    // The progress text appears as soon as the choice is made, while the command is still pending.
    EXPECT_EQ(u.view().status, std::optional<std::string>("Удаление… лаунчер сейчас закроется"));
    EXPECT_EQ(u.m.sounds(), std::vector<SoundKind>{SoundKind::Click});
  }
}

TEST(UninstallDialog, WhileBusyNothingStartsAndTheDialogStays) {
  UninstallWindow u;
  u.click("uninstall-all-btn");
  // Includes the button that was already pressed and Cancel. The pointer moves over a button
  // before the click, so the cursor check shows that it looks inactive as well.
  for (const char* id : {"uninstall-keep-btn", "uninstall-all-btn", "uninstall-cancel-btn"}) {
    SCOPED_TRACE(id);
    u.m.t.simulate_mouse_move(u.m.handle(), u.m.centre(id));
    u.m.run();
    EXPECT_EQ(u.m.platform().cursor(), qh_gui::Cursor::Arrow);
    u.click(id);
  }
  EXPECT_EQ(u.m.core->uninstall_op.args().size(), 1u);
  EXPECT_EQ(u.m.sounds().size(), 1u);  // the first choice's click only
  // The backdrop clicks, but the dialog stays; Escape leaves it too.
  u.click_backdrop();
  // One sound from the first choice and one from the backdrop: the click is heard although closing
  // is refused.
  EXPECT_EQ(u.m.sounds().size(), 2u);
  u.m.t.simulate_key(u.m.handle(), "escape");
  u.m.run();
  EXPECT_TRUE(u.open());
  // Success: still busy until the core ends the launcher.
  EXPECT_TRUE(u.m.core->uninstall_op.complete(qh_core::CommandResult{}));
  u.m.run();
  // Success does not clear busy, unlike a failure, so no second uninstall can be started in the
  // meantime.
  EXPECT_TRUE(u.busy());
  EXPECT_TRUE(u.open());
}

TEST(UninstallDialog, AFailureIsShownAndTheDialogCanBeUsedAgain) {
  // With both texts given, display wins over message. With display empty and message only a space,
  // the line falls back to a general text, so it does not end after the colon.
  struct Case {
    const char* name;
    qh_core::CommandError error;
    const char* shown;
  } cases[] = {
      {"with a text", qh_core::CommandError{.message = "EBUSY", .display = "Файл занят"}, "Ошибка: Файл занят"},
      {"blank", qh_core::CommandError{.message = " ", .display = ""}, "Ошибка: не удалось удалить"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UninstallWindow u;
    u.click("uninstall-keep-btn");
    EXPECT_TRUE(u.m.core->uninstall_op.complete(std::unexpected(c.error)));
    u.m.run();
    // Clearing busy is what makes Cancel work again below.
    EXPECT_FALSE(u.busy());
    EXPECT_EQ(u.view().status, std::optional<std::string>(c.shown));
    EXPECT_TRUE(u.m.log.contains("[UI] Uninstall failed: "));
    // Cancel closes now; opened again, the line is gone.
    u.click("uninstall-cancel-btn");
    EXPECT_FALSE(u.open());
    // The failed attempt left its line in the view, so opening the dialog again has to reset it.
    qh_ui::stores::open_uninstall(*u.m.t, false);
    u.m.run();
    EXPECT_EQ(u.view().status, std::nullopt);
  }
}

// The expected sizes are the same at both scales, so they are logical pixels. Both measured
// buttons are 374 wide in a card of 440, 66 less than the card.
TEST(UninstallDialog, TheChoicesFillTheCard) {
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    UninstallWindow u(scale);
    const auto card = u.m.bounds("uninstall-card");
    const auto keep = u.m.bounds("uninstall-keep-btn");
    const auto cancel = u.m.bounds("uninstall-cancel-btn");
    EXPECT_EQ(card.width, 440);
    EXPECT_EQ(keep.width, 374);
    EXPECT_EQ(cancel.width, 374);
    EXPECT_LT(keep.y + keep.height, u.m.bounds("uninstall-all-btn").y);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

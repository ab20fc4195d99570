// The dialog layer in the main window (stacking, presses through an empty
// layer) and the dialogs' shared centring layer and footer button.
#include "qh_ui/modals/layer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_window_fixture.hpp"
#include "shots/settings_scene.hpp"
#include "view_fixture.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/dialog.hpp"

namespace QH_TEST_FILE {
namespace {

using qh_gui::Bounds;
using qh_ui::modals::layer::ModalLayer;
using qh_ui::state::overlay::Overlay;
using qh_ui::state::overlay::OverlayStore;
using qh_ui::testing::MainWindow;

// A stand-in dialog covering the window that writes its kind down when clicked.
struct Probe {
  Overlay kind;
  // One list shared by all the probes, so it shows both which of them were pressed and how often.
  std::shared_ptr<std::vector<Overlay>> clicked;
  // Fills the window and blocks whatever lies under it, so a press reaches one probe only. The
  // handler copies the kind and the pointer, as it is called after render() has returned.
  qh_gui::Element render(qh_gui::Window&, qh_gui::Context<Probe>&) {
    return qh_gui::div()
        .id("probe-" + std::to_string(static_cast<int>(kind)))
        .size_full()
        .occlude()
        .on_click([k = kind, c = clicked](const qh_gui::MouseUpEvent&, qh_gui::EventContext&) { c->push_back(k); });
  }
};

// The root holds the layer as a general view; the cast gives the tests its real type and so its
// `dialogs`.
qh_gui::Entity<ModalLayer> layer_of(MainWindow& m) { return *m.root().read().modals->downcast<ModalLayer>(); }

// Runs after opening, so the dialog is drawn before the next step presses or measures anything.
void open(MainWindow& m, Overlay kind) {
  m.stores().overlay.update(*m.t, [&](OverlayStore& s, auto& c) { s.open_overlay(kind, c); });
  m.run();
}

// Which dialog lies on top depends on its kind alone. In the first case the confirmation opens
// before the settings and must still take the press.
TEST(DialogLayer, TheTopmostOpenKindTakesThePressWhateverTheOrderOfOpening) {
  struct Case {
    const char* name;
    std::vector<Overlay> opened;
    Overlay on_top;
  } cases[] = {
      {"confirm, then settings", {Overlay::Confirm, Overlay::Settings}, Overlay::Confirm},
      {"settings, then uninstall", {Overlay::Settings, Overlay::Uninstall}, Overlay::Uninstall},
      {"changelog, support, addons", {Overlay::Changelog, Overlay::Support, Overlay::Addons}, Overlay::Changelog},
      {"progress, image viewer", {Overlay::Progress, Overlay::ImageViewer}, Overlay::Progress},
      {"one kind twice", {Overlay::Support, Overlay::Support}, Overlay::Support},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow m;
    auto clicked = std::make_shared<std::vector<Overlay>>();
    auto layer = layer_of(m);
    // Swaps every real dialog for a probe before anything opens, so the test concerns only the
    // layer's order and not the dialogs' contents.
    layer.update(*m.t, [&](ModalLayer& l, auto&) {
      for (std::size_t k = 0; k < qh_ui::modals::layer::kDialogKinds; ++k) {
        // The slots in `dialogs` are indexed by the numeric value of the kind; a different order
        // in one of them would put the probes in wrong places.
        const auto kind = static_cast<Overlay>(k);
        l.dialogs[k] = m.t->new_entity<Probe>([&](auto&) { return Probe{kind, clicked}; });
      }
    });
    for (Overlay kind : c.opened) open(m, kind);
    m.t.simulate_click(m.handle(), {500, 350});
    // The whole list is compared, so a press that also reached a lower dialog would fail, as would
    // a kind opened twice and drawn twice.
    EXPECT_EQ(*clicked, std::vector<Overlay>{c.on_top});
    // Every open kind is drawn over the whole window; closed ones are not drawn.
    for (std::size_t k = 0; k < qh_ui::modals::layer::kDialogKinds; ++k) {
      const auto kind = static_cast<Overlay>(k);
      const bool drawn = m.window().element_bounds("probe-" + std::to_string(k)).has_value();
      // Checked for every kind, in both directions: the lower dialogs stay drawn, and those not
      // opened leave nothing behind.
      EXPECT_EQ(drawn, m.stores().overlay.read().is_open(kind)) << k;
      if (drawn) {
        EXPECT_EQ(m.bounds("probe-" + std::to_string(k)), (Bounds{0, 0, 1000, 700}));
      }
    }
  }
}

// The nickname has the focus when the dialog opens. From then on neither Tab nor typing may get
// back to it, whether or not the dialog has fields to take the focus.
TEST(DialogLayer, TheKeyboardStaysInTheOpenDialog) {
  struct Case {
    const char* name;
    Overlay kind;
    bool has_fields;  // focus targets of its own for Tab to cycle through
  } cases[] = {{"settings", Overlay::Settings, true}, {"support", Overlay::Support, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainWindow m;
    qh_ui_shots::prepare_settings_core(*m.core, "settings");
    // Loaded before the dialog opens, so its fields can be there for Tab to reach.
    m.stores().settings.update(*m.t, [](auto& s, auto& cx) { s.load(cx).detach(); });
    // Gives the nickname focus and a known text, the worst starting point for what follows.
    m.t.simulate_click(m.handle(), m.centre("nickname-input"));
    m.t.simulate_text(m.handle(), "Alex");
    m.run();
    // Asserted, because the final check proves nothing unless typing did reach the nickname before
    // the dialog.
    ASSERT_EQ(m.stores().auth.read().nickname, "Alex");
    const qh_gui::FocusHandle nickname = m.root().read().play.read().nickname_input.read().focus_handle();
    open(m, c.kind);
    // Five steps forward, then three back with Shift, so leaving the dialog is tried from both
    // ends.
    for (int i = 0; i < 8; ++i) {
      m.t.simulate_key(m.handle(), "tab", qh_gui::Modifiers{.shift = i >= 5});
      m.run();
      // A dialog without fields has nowhere to send the focus, so there only the typed text is
      // judged.
      if (c.has_fields) {
        EXPECT_FALSE(m.window().is_focused(nickname)) << "tab " << i;
      }
      // Typed after every step: a single slip back to the nickname would leave an "x" after
      // "Alex".
      m.t.simulate_text(m.handle(), "x");
      m.run();
    }
    EXPECT_EQ(m.stores().auth.read().nickname, "Alex") << "typing reached the nickname behind the dialog";
  }
}

// The counterpart of the tests above: the layer is still there with no dialog open, and must not
// catch presses or typing.
TEST(DialogLayer, WithNothingOpenPressesReachTheMainScreen) {
  MainWindow m;
  m.t.simulate_click(m.handle(), m.centre("nickname-input"));
  m.t.simulate_text(m.handle(), "abc");
  EXPECT_EQ(m.root().read().play.read().nickname_input.read().text(), "abc");
}

// Compares the identities of all the views before and after, not only that of the dialog opened. A
// view built anew would lose what it keeps between openings.
TEST(DialogLayer, AClosedDialogKeepsItsViewForTheNextOpening) {
  MainWindow m;
  auto layer = layer_of(m);
  std::vector<std::optional<qh_gui::EntityId>> before;
  // A kind may have no view; it is noted as empty, so one that appears later shows as a
  // difference.
  for (const auto& v : layer.read().dialogs) before.push_back(v ? std::optional(v->entity_id()) : std::nullopt);
  open(m, Overlay::Support);
  m.stores().overlay.update(*m.t, [](OverlayStore& s, auto& c) { s.close(Overlay::Support, c); });
  open(m, Overlay::Support);
  std::vector<std::optional<qh_gui::EntityId>> after;
  for (const auto& v : layer.read().dialogs) after.push_back(v ? std::optional(v->entity_id()) : std::nullopt);
  EXPECT_EQ(before, after);
}

// -- Shared helpers -------------------------------------------------------------

// One dialog built with the shared helpers.
struct HelperDialog {
  static qh_gui::Entity<HelperDialog> open(qh_gui::Window&, qh_gui::App& cx) {
    return cx.new_entity<HelperDialog>([](auto&) { return HelperDialog{}; });
  }
  qh_gui::Element render(qh_gui::Window& window, qh_gui::Context<HelperDialog>& cx) {
    using namespace qh_ui::widgets;
    // Looked up by its key on each render, since the view has no fields of its own. The hover's
    // progress has to live on between frames for the button to move.
    auto hover = Anim::keyed("helper-btn", kButtonHoverMs, kButtonEase, window, cx.app());
    // Built but dropped: it must not appear anywhere.
    (void)add_dialog_button("dropped-btn", DialogButtonTone::Neutral, "Отмена", hover, 0, false);
    // The backdrop is placed absolutely at full size, so it takes no room from the card. The card
    // gets the button with the hover's current value and its on state.
    return centered_layer(qh_gui::div().id("helper-backdrop").absolute().size_full(),
                          modal_card("helper-card", 440)
                              .flex_col()
                              .child(add_dialog_button("helper-btn", DialogButtonTone::Accent, "Сохранить", hover,
                                                       Anim::value(hover, window, cx.app()), hover.read().is_on())));
  }
};

// Sizes and positions are compared in the window's own units, so at scale 1.5 the backdrop must
// still measure exactly the given size.
TEST(DialogHelpers, TheCardSitsInTheMiddleOfAnyWindowOverAFullBackdrop) {
  struct Case {
    float scale;
    qh_gui::Size size;
  } cases[] = {{1.0f, {1000, 700}}, {1.5f, {1000, 700}}, {1.0f, {1366, 768}}, {1.5f, {800, 600}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " " << c.size.width << "x" << c.size.height);
    qh_ui::testing::ViewApp<HelperDialog> v({.scale = c.scale, .size = c.size});
    v.open();
    EXPECT_EQ(*v.bounds("helper-backdrop"), (Bounds{0, 0, c.size.width, c.size.height}));
    const Bounds card = *v.bounds("helper-card");
    EXPECT_EQ(card.width, 440);
    EXPECT_NEAR(card.x + card.width / 2, c.size.width / 2, 0.5f);
    EXPECT_NEAR(card.y + card.height / 2, c.size.height / 2, 0.5f);
    // The button fills the card's inner width: 440 less 33 on each side is 374.
    EXPECT_EQ(v.bounds("helper-btn")->width, qh_ui::widgets::card_content_width(440));
    EXPECT_EQ(qh_ui::widgets::card_content_width(440), 374);
    // Building a button without adding it must leave no trace in the frame.
    EXPECT_FALSE(v.bounds("dropped-btn").has_value());
  }
}

TEST(DialogHelpers, TheFooterButtonDrivesItsHoverAndShowsAHand) {
  qh_ui::testing::ViewApp<HelperDialog> v;
  v.open();
  // Measured before the pointer arrives, as the resting position that the rise is counted from.
  const Bounds b = *v.bounds("helper-btn");
  v.t.simulate_mouse_move(v.window, {b.x + b.width / 2, b.y + b.height / 2});
  v.run();
  EXPECT_EQ(v.t.window(v.window)->cursor(), qh_gui::Cursor::PointingHand);
  // Long enough for the hover to finish, so the final position is checked and not one on the way.
  v.advance(std::chrono::milliseconds(300));
  v.draw_now();
  // The accent button rises by 2 px when fully hovered.
  EXPECT_NEAR(v.bounds("helper-btn")->y, b.y - 2, 1e-3f);
}

}  // namespace

}  // namespace QH_TEST_FILE

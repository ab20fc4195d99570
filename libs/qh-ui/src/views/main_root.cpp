// The main window's root view: construction of the main screen, its layers,
// and the window-wide Escape key.
#include "qh_ui/views/main_root.hpp"

#include <utility>

#include "qh_ui/fx.hpp"
#include "qh_ui/modals/layer.hpp"
#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/builders.hpp"
#include "qh_ui/widgets/color.hpp"
#include "qh_ui/views/background.hpp"
#include "qh_ui/views/crash.hpp"
#include "qh_ui/views/halo.hpp"
#include "qh_ui/views/news.hpp"
#include "qh_ui/views/offline_banner.hpp"
#include "qh_ui/views/toast.hpp"
#include "qh_ui/widgets/palette.hpp"

namespace qh_ui::views::main_root {
namespace {

using qh_gui::pct;
using qh_gui::px;
using widgets::Color;
using widgets::to_rgba;

// A child view drawn into the root's tree; the window draws again when it notifies.
qh_gui::Element mount(const qh_gui::AnyView& view, qh_gui::Window& window, qh_gui::App& cx) {
  window.track(view.entity_id());
  return view.render(window, cx);
}

// A box filling its parent (absolute at the top-left corner), holding `content`.
qh_gui::Element layer(qh_gui::Element content) {
  return qh_gui::div().absolute().top(px(0)).left(px(0)).size_full().child(std::move(content));
}

// A layer for a slot that may still be empty.
void add_layer(qh_gui::Element& root, const std::optional<qh_gui::AnyView>& view, qh_gui::Window& window,
               qh_gui::App& cx) {
  // An empty slot adds no element at all, so it can't lie over the layers below it.
  if (view) root.child(layer(mount(*view, window, cx)));
}

// Unlike add_layer, an empty slot gives an empty box here, so its column still has a child and the
// layout around it stays the same.
qh_gui::Element slot(const std::optional<qh_gui::AnyView>& view, qh_gui::Window& window, qh_gui::App& cx) {
  return view ? mount(*view, window, cx) : qh_gui::div();
}

template <class V>
qh_gui::Entity<V> child_view(qh_gui::App& cx) {
  return cx.new_entity<V>([](auto&) { return V{}; });
}

}  // namespace

// Builds every child view once; render then just mounts them. The slots declared as optional are
// skipped by render when they are empty.
MainRoot MainRoot::make(qh_gui::Window& window, qh_gui::Context<MainRoot>& cx) {
  qh_gui::App& app = cx.app();
  // The slots are built in stacking order; each view registers its own observations.
  qh_gui::FocusHandle focus = window.focus_handle();
  // The root element tracks this same handle, so keys such as Escape reach it before the player
  // has clicked anything.
  window.focus(focus);

  // The background view tells its store that the main view exists (which starts the glow).
  std::optional<qh_gui::AnyView> background = background::BackgroundView::open(window, app);

  auto titlebar = child_view<titlebar::TitlebarView>(app);
  auto header = app.new_entity<header::HeaderView>([](auto&) { return header::HeaderView::make(); });

  std::optional<qh_gui::AnyView> news = news::NewsPanel::create(app);

  auto play = app.new_entity<play::PlayPanel>([&](auto& pcx) { return play::PlayPanel::make(window, pcx); });
  auto footer = child_view<footer::FooterView>(app);
  auto version =
      app.new_entity<footer::VersionCornerView>([](auto& vcx) { return footer::VersionCornerView::make(vcx); });

  std::optional<qh_gui::AnyView> halo = halo::HaloView::open(window, app);
  std::optional<qh_gui::AnyView> offline = offline_banner::OfflineBannerView::open(window, app);
  std::optional<qh_gui::AnyView> modals = modals::layer::ModalLayer::open(window, app);
  std::optional<qh_gui::AnyView> toast = toast::ToastLayer::open(window, app);
  std::optional<qh_gui::AnyView> crash = crash::CrashNoticeView::open(window, app);

  // Designated initialisers have to follow the order in which the members are declared, so a new
  // slot must be added at the matching place.
  return MainRoot{
      .background = std::move(background),
      .titlebar = std::move(titlebar),
      .header = std::move(header),
      .news = std::move(news),
      .play = std::move(play),
      .footer = std::move(footer),
      .version = std::move(version),
      .halo = std::move(halo),
      .offline = std::move(offline),
      .modals = std::move(modals),
      .toast = std::move(toast),
      .crash = std::move(crash),
      .focus = focus,
  };
}

// The builder holds `window` by reference, so it has to run before this call returns.
qh_gui::Entity<MainRoot> MainRoot::open(qh_gui::Window& window, qh_gui::App& cx) {
  return cx.new_entity<MainRoot>([&](qh_gui::Context<MainRoot>& rcx) { return make(window, rcx); });
}

namespace {

qh_gui::Element root_element(const qh_gui::FocusHandle& focus) {
  return qh_gui::div()
      .id("launcher-root")
      .track_focus(focus)
      .size_full()
      .overflow_hidden()
      .bg(to_rgba(palette::kSurfaceWindow))
      .font_family("Onest")
      .text_size(14)
      .font_weight(500)
      .line_height(1.275f)
      .text_color(to_rgba(palette::kText))
      .capture_key_down([](const qh_gui::KeyDownEvent& e, qh_gui::EventContext& ecx) {
        // The key is caught on its way down, before the focused child gets it. It is stopped just
        // when handle_escape made use of it; otherwise it travels on like other keys.
        if (e.key == "escape" && handle_escape(ecx.window(), ecx.app())) ecx.stop_propagation();
      });
}

// The tint keeps its size whatever the window's.
qh_gui::Element tint() {
  return widgets::asset_image("fx/tint-main.png")
      .id("tint")
      .fit(qh_gui::ObjectFit::Fill)
      .absolute()
      .top(px(0))
      .left(px(0))
      .size(px(1000), px(700));
}

// The shade that darkens the top of the window behind the header.
qh_gui::Element top_shade() {
  // The shade is strongest at the top edge, falls to 0.5 at 45 percent of its 160 px, which is 72
  // px down, and is fully clear at its lower edge, so no border shows there.
  return qh_gui::div()
      .id("top-shade")
      .absolute()
      .top(px(0))
      .left(px(0))
      .w(pct(100))
      .h(px(160))
      .child(fx::fx_canvas({.fills = {widgets::Gradient{180,
                                                        {{palette::kBlack.at(0.85f), 0},
                                                         {palette::kBlack.at(0.5f), 0.45f},
                                                         {palette::kBlack.at(0), 1}}}}}));
}

// The header above the news and play columns, the footer below.
qh_gui::Element content(qh_gui::Element header, qh_gui::Element news, qh_gui::Element play, qh_gui::Element footer) {
  // The row takes the height left between header and footer. In a 1000 by 700 window that is 700 -
  // 48 padding - 88 header with margin - 32 footer = 532. The zero minimum height lets it shrink
  // below its content, so long news can't push the footer out. The zero minimum width does the
  // same for the news column, which gets 1000 - 64 - 24 - 360 = 552.
  qh_gui::Element main_row =
      qh_gui::div()
          .id("main-row")
          .flex_row()
          .flex_1()
          .min_h(px(0))
          .gap(24)
          .child(qh_gui::div().id("news-column").flex_1().min_w(px(0)).h(pct(100)).child(std::move(news)))
          .child(qh_gui::div().id("play-column").w(px(360)).h(pct(100)).flex_none().child(std::move(play)));
  return qh_gui::div()
      .id("content")
      .absolute()
      .top(px(0))
      .left(px(0))
      .size_full()
      .flex_col()
      .padding({24, 32, 24, 32})
      .child(qh_gui::div()
                 .id("header-box")
                 .h(px(60))
                 .flex_none()
                 .margin({px(0), px(0), px(28), px(0)})
                 .child(std::move(header)))
      .child(std::move(main_row))
      .child(qh_gui::div().id("footer-box").h(px(32)).flex_none().child(std::move(footer)));
}

}  // namespace

// Children are added from the bottom layer to the top one, so moving a line here changes what
// covers what.
qh_gui::Element MainRoot::render(qh_gui::Window& window, qh_gui::Context<MainRoot>& cx) {
  qh_gui::App& app = cx.app();
  qh_gui::Element root = root_element(focus);
  root.child(tint());
  add_layer(root, background, window, app);
  // The shade lies over the background and under the content, so it darkens the picture but not
  // the header's text.
  root.child(top_shade());
  // The views render in this order: news, play, header, footer.
  qh_gui::Element news_el = slot(news, window, app);
  // Each view is rendered in a statement of its own. As arguments of content() they would run in
  // an order that C++ leaves open. Their places on screen come from content(), not from this
  // order.
  qh_gui::Element play_el = mount(qh_gui::AnyView(play), window, app);
  qh_gui::Element header_el = mount(qh_gui::AnyView(header), window, app);
  qh_gui::Element footer_el = mount(qh_gui::AnyView(footer), window, app);
  root.child(content(std::move(header_el), std::move(news_el), std::move(play_el), std::move(footer_el)));

  // The halo comes after the content, so the content doesn't cover it. It places itself by the
  // anchor's window rectangle, which is why its layer fills the whole root.
  add_layer(root, halo, window, app);
  root.child(layer(mount(qh_gui::AnyView(version), window, app)));
  // The titlebar lies above the content and the version corner, but below the modals, which can
  // therefore cover it.
  root.child(layer(mount(qh_gui::AnyView(titlebar), window, app)));
  add_layer(root, offline, window, app);
  // From here up each layer may cover the one before: a toast stays visible over an open modal,
  // and the crash notice lies over both.
  add_layer(root, modals, window, app);
  add_layer(root, toast, window, app);
  add_layer(root, crash, window, app);
  return root;
}

}  // namespace qh_ui::views::main_root

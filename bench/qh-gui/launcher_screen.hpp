// A launcher-like 1000 × 700 screen for the benchmarks: a sidebar with the
// logo, navigation and the account, a header with a search box, a grid of
// six news cards, the server's status with a progress bar and a bottom bar
// with the Play button. Navigation items, cards and buttons change colour and
// shadow under the pointer (hover styles); 87 boxes, 35 of them texts.
#pragma once

#include <string>
#include <vector>

#include "qh_gui/element.hpp"

namespace qh_bench {

// Builds a fresh element tree for the whole screen on each call and keeps no state between calls.
// The navigation, sidebar, news grid, status box and bottom bar are built as separate local
// elements, then moved into their parents, and the root row that holds the sidebar and the main
// column is returned. news_offset shifts only the number and the day shown in the six cards; ids,
// sizes and styles stay the same, so trees built with different offsets differ just in texts.
// Callers rely on that to time layouts of an equal tree against a changed one.
inline qh_gui::Element launcher_screen(int news_offset = 0) {
  using namespace qh_gui;
  const Rgba panel{0.09f, 0.09f, 0.11f, 1}, card{0.13f, 0.13f, 0.16f, 1}, card_hover{0.18f, 0.18f, 0.22f, 1};
  const Rgba muted{0.62f, 0.62f, 0.68f, 1}, white{0.97f, 0.97f, 0.98f, 1}, accent{0.976f, 0.451f, 0.086f, 1};
  // Captures the colour by value: the style function is run after this function has returned, when
  // a reference to a local colour would dangle.
  auto hover_bg = [](Rgba c) { return [c](Style& s) { s.background = c; }; };

  // Filled in the loop below and then moved into the sidebar, so nothing may be added to it after
  // that move.
  Element nav = div().flex_col().gap(4);
  const std::vector<std::string> items{"Главная", "Сборки", "Новости", "Скриншоты", "Настройки", "Помощь"};
  // Ids run from nav0 to nav5. Item 0 stands for the open page: it alone gets the accent square
  // and weight 600, the others the muted square and 500.
  for (std::size_t i = 0; i < items.size(); ++i) {
    nav.child(div()
                  .id("nav" + std::to_string(i))
                  .flex_row()
                  .items_center()
                  .gap(10)
                  .px_pad(12)
                  .h(px(36))
                  .rounded(8)
                  .cursor(Cursor::PointingHand)
                  .hover_style(hover_bg(card_hover))
                  .child(div().size(px(16), px(16)).rounded(4).bg(i == 0 ? accent : muted))
                  .child(text(items[i]).font_weight(i == 0 ? 600 : 500)));
  }
  // flex_none holds the width at 220, which leaves 1000 - 220 = 780 for the main column. The empty
  // flex_1 box takes the spare height and so pushes the account to the bottom. min_w(0) lets the
  // name's column become narrower than its text; without it the ellipsis would have no reason to
  // appear.
  Element sidebar = div()
                        .id("sidebar")
                        .flex_col()
                        .w(px(220))
                        .flex_none()
                        .p(16)
                        .gap(20)
                        .bg(panel)
                        .child(div().flex_row().items_center().gap(10)
                                   .child(div().size(px(32), px(32)).rounded(8).bg(accent))
                                   .child(text("Квендархольм").text_size(18).font_weight(700)))
                        .child(std::move(nav))
                        .child(div().flex_1())
                        .child(div().flex_row().items_center().gap(10).p(10).rounded(10).bg(card)
                                   .child(div().size(px(36), px(36)).rounded(9999).bg(muted))
                                   .child(div().flex_col().min_w(px(0)).flex_1()
                                              .child(text("Арвендил_Странник").font_weight(600).ellipsis())
                                              .child(text("В сети").text_size(12).text_color(muted))));

  // The main column has 780 - 2 * 20 = 740 of inner width. Three cards need 3 * 234 + 2 * 12 = 726
  // and fit, a fourth would need 972, so the six cards wrap into two rows of three. A wider card
  // or gap can change the number of rows and with it the layout being measured.
  Element grid = div().id("news").flex_row().flex_wrap().gap(12);
  for (int i = 0; i < 6; ++i) {
    // Texts follow n while ids follow i, so a card keeps its identity when its text changes. With
    // news_offset 1, card0 shows number 2 and day 2. The day is 1 + n % 28, which stays within 1
    // to 28 for n from 0 up: n = 27 gives 28 and n = 28 gives 1 again.
    const int n = i + news_offset;
    // screen_main.cpp finds card4 by this id to place the pointer, so the id scheme and a count of
    // at least five cards must hold.
    grid.child(div()
                   .id("card" + std::to_string(i))
                   .flex_col()
                   .w(px(234))
                   .rounded(12)
                   .bg(card)
                   .overflow_hidden()
                   .cursor(Cursor::PointingHand)
                   .hover_style([card_hover](Style& s) {
                     s.background = card_hover;
                     // A card has no shadow at rest, so hovering adds one as well as changing the
                     // colour.
                     s.shadows = {BoxShadow{.offset = {0, 6}, .blur_radius = 16, .color = {0, 0, 0, 0.45f}}};
                   })
                   .child(div().h(px(96)).bg_gradient(LinearGradient{
                       135, {{0.25f, 0.2f, 0.35f, 1}, 0}, {{0.1f, 0.12f, 0.2f, 1}, 1}}))
                   .child(div().flex_col().gap(6).p(12)
                              .child(text("Обновление сборки " + std::to_string(n + 1)).font_weight(600).ellipsis())
                              .child(text("Сервер «Квендархольм» открыт для игроков с версией 1.21.1; списки "
                                          "изменений приходят с сайта сообщества.")
                                         .text_size(12)
                                         .text_color(muted)
                                         .line_clamp(2))
                              .child(text(std::to_string(1 + n % 28) + " декабря 2026").text_size(11).text_color(muted))));
  }

  // The bar's 64 percent and the text's 640 of 1000 are separate literals that agree; change them
  // together.
  Element status = div()
                       .id("status")
                       .flex_col()
                       .gap(8)
                       .p(14)
                       .rounded(12)
                       .bg(card)
                       .child(div().flex_row().justify_between()
                                  .child(text("Сервер онлайн · 42 игрока").font_weight(600))
                                  .child(text("пинг 38 мс").text_color(muted)))
                       .child(div().h(px(6)).rounded(3).bg(panel)
                                  .child(div().w(pct(64)).h(px(6)).rounded(3).bg(accent)))
                       .child(text("Проверка файлов: 640 из 1000").text_size(12).text_color(muted));

  // The text column takes what the two buttons leave: 740 - 44 - 200 - 2 * 12 = 472. The id "play"
  // is looked up by screen_main.cpp as the other end of its hover movement.
  Element bottom = div()
                       .id("bottom")
                       .flex_row()
                       .items_center()
                       .gap(12)
                       .child(div().flex_col().flex_1().min_w(px(0))
                                  .child(text("Сборка «Квендархольм 1.21.1 — осень»").font_weight(600).ellipsis())
                                  .child(text("Fabric 0.16.9 · 142 мода · 3,1 ГБ").text_size(12).text_color(muted)))
                       .child(div().id("settings").size(px(44), px(44)).rounded(10).bg(card)
                                  .cursor(Cursor::PointingHand).hover_style(hover_bg(card_hover)))
                       .child(div()
                                  .id("play")
                                  .flex_row()
                                  .items_center()
                                  .justify_center()
                                  .w(px(200))
                                  .h(px(52))
                                  .rounded(12)
                                  .bg(accent)
                                  .cursor(Cursor::PointingHand)
                                  .shadow({BoxShadow{.offset = {0, 4}, .blur_radius = 12, .color = {0.976f, 0.451f, 0.086f, 0.35f}}})
                                  .hover_style([](Style& s) {
                                    s.background = Rgba{1, 0.55f, 0.2f, 1};
                                    // Assigns the whole list, so this shadow replaces the resting
                                    // one instead of lying on top of it.
                                    s.shadows = {BoxShadow{.offset = {0, 6}, .blur_radius = 18,
                                                           .color = {0.976f, 0.451f, 0.086f, 0.55f}}};
                                  })
                                  .child(text("Играть").text_size(18).font_weight(700)));

  // The empty flex_1 box between the status and the bottom bar absorbs the height left over, which
  // keeps the bar at the lower edge.
  Element main = div()
                     .id("main")
                     .flex_1()
                     .flex_col()
                     .min_w(px(0))
                     .p(20)
                     .gap(16)
                     .child(div().flex_row().items_center().justify_between()
                                .child(text("Главная").text_size(24).font_weight(700))
                                .child(div().id("search").flex_row().items_center().w(px(260)).h(px(36)).px_pad(12)
                                           .rounded(8).bg(card).border(1, {0.25f, 0.25f, 0.27f, 1})
                                           .child(text("Поиск новостей").text_color(muted).ellipsis())))
                     .child(std::move(grid))
                     .child(std::move(status))
                     .child(div().flex_1())
                     .child(std::move(bottom));

  // The font family is set only here, and texts without a size or colour of their own depend on
  // the values given here too.
  return div()
      .flex_row()
      .size_full()
      .font_family("Onest")
      .text_size(14)
      .text_color(white)
      .bg({0.06f, 0.06f, 0.07f, 1})
      .child(std::move(sidebar))
      .child(std::move(main));
}

}  // namespace qh_bench

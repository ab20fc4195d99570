// The skin store: whose face to show, its lookup through the core, and the
// built-in face.
#include "qh_ui/state/skin.hpp"

#include <chrono>

#include <qh_base/unicode.hpp>
#include <qh_logic/rules.hpp>

#include "qh_ui/stores.hpp"

namespace qh_ui::state::skin {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

namespace {

// Each letter in `rows` picks a colour by its distance from 'A', so only A to E may appear. The
// pixels are stored row by row, four bytes each: row 4, column 1 holds 'C', index 2, white, at
// bytes 132 to 135.
constexpr Face make_default_face() {
  constexpr std::uint8_t colours[5][4] = {
      {58, 42, 28, 255}, {169, 128, 90, 255}, {255, 255, 255, 255}, {74, 58, 160, 255}, {122, 79, 56, 255}};
  constexpr const char* rows[8] = {"AAAAAAAA", "AAAAAAAA", "ABBBBBBA", "ABBBBBBA",
                                   "ACDBBDCA", "ABBBBBBA", "ABEEEEBA", "ABBBBBBA"};
  Face face{};
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const auto& colour = colours[rows[r][c] - 'A'];
      for (int k = 0; k < 4; ++k) face[static_cast<std::size_t>((r * 8 + c) * 4 + k)] = colour[k];
    }
  }
  return face;
}

}  // namespace

const Face DEFAULT_FACE = make_default_face();

// The prefixes keep a URL and a name from ever giving the same key. Names are compared trimmed and
// in lower case, so " Alex " and "ALEX" both give "name:alex"; a URL is taken as it stands.
std::string skin_key(std::string_view name, const std::optional<std::string>& skin_url) {
  if (skin_url) return "url:" + *skin_url;
  return "name:" + qh_base::unicode::to_lower_full(qh_base::unicode::trim_white_space(name));
}

void SkinStore::set_player(std::string_view name, std::optional<std::string> skin_url, Context<SkinStore>& cx) {
  const std::string trimmed(qh_base::unicode::trim_white_space(name));
  std::string new_key = skin_key(trimmed, skin_url);
  // A repeated call for the same player leaves the face and a running load alone.
  if (key && *key == new_key) return;
  // Set before the load starts: apply_load_result compares an answer's key with this one.
  key = new_key;
  load_task = {};
  // Without a URL, a name that fails the rules is not looked up; the built-in face is shown at
  // once.
  if (!skin_url && !qh_logic::is_player_name(trimmed)) {
    set_face(DEFAULT_FACE, cx);
    return;
  }
  auto core = stores::Stores::get(cx.app()).core;
  load_task = cx.spawn([core, trimmed, new_key, url = std::move(skin_url)](WeakEntity<SkinStore> self,
                                                                          App& app) -> Task<void> {
    auto result = co_await stores::await_core(app, core->get_skin(trimmed, url));
    std::optional<qh_core::skin::SkinImage> image;
    // An empty answer leaves `image` empty, which apply_load_result turns into the built-in face.
    if (result) image = std::move(*result);
    (void)self.update(app, [&](SkinStore& s, Context<SkinStore>& c) { s.apply_load_result(new_key, image, c); });
  });
}

// Waits 400 ms before the lookup. It passes no URL, so the key is built from the name.
void SkinStore::schedule_player(std::string name, Context<SkinStore>& cx) {
  schedule_task = cx.spawn([name = std::move(name)](WeakEntity<SkinStore> self, App& app) -> Task<void> {
    co_await app.timer(400ms);
    (void)self.update(app, [&](SkinStore& s, Context<SkinStore>& c) { s.set_player(name, std::nullopt, c); });
  });
}

void SkinStore::apply_load_result(const std::string& for_key, const std::optional<qh_core::skin::SkinImage>& result,
                                  Context<SkinStore>& cx) {
  // The player changed while the load ran: an answer for the earlier key must not replace the
  // newer face.
  if (!key || *key != for_key) return;
  if (result && result->png) {
    set_face(result->face, cx);
  } else {
    set_face(DEFAULT_FACE, cx);
  }
}

void SkinStore::set_face(const Face& new_face, Context<SkinStore>& cx) {
  // Equal pixels neither raise the revision nor cause a redraw; the first face passes because
  // `face` is still empty.
  if (face && *face == new_face) return;
  face = new_face;
  ++face_revision;
  cx.notify();
}

}  // namespace qh_ui::state::skin

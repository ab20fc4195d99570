// The face of the current player's skin (8 × 8 RGBA), looked up by the core
// by skin URL or player name, with a built-in face until and unless one
// arrives.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <qh_core/skin.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::skin {

using Face = std::array<std::uint8_t, 256>;

// The built-in face.
extern const Face DEFAULT_FACE;

struct SkinStore {
  std::optional<std::string> key;
  qh_gui::Task<void> schedule_task;
  qh_gui::Task<void> load_task;
  std::uint64_t face_revision = 0;
  std::optional<Face> face;

  // Shows that player's face, loading it when the key changes.
  void set_player(std::string_view name, std::optional<std::string> skin_url, qh_gui::Context<SkinStore>& cx);
  // set_player without a URL 400 ms from now, unless called again before.
  void schedule_player(std::string name, qh_gui::Context<SkinStore>& cx);
  // What a load brought for `key`; stale answers are dropped.
  void apply_load_result(const std::string& key, const std::optional<qh_core::skin::SkinImage>& result,
                         qh_gui::Context<SkinStore>& cx);
  void set_face(const Face& face, qh_gui::Context<SkinStore>& cx);
};

// "url:" + URL, or "name:" + the trimmed, lower-cased name.
[[nodiscard]] std::string skin_key(std::string_view name, const std::optional<std::string>& skin_url);

}  // namespace qh_ui::state::skin

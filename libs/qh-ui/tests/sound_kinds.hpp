// The kinds of the interface sounds a fake output has played, in order, for
// the tests that check which sound an action makes.
#pragma once

#include <vector>

#include <qh_gui/audio.hpp>
#include <qh_gui/entity.hpp>

#include "qh_ui/sound.hpp"

namespace qh_ui::testing {

inline std::vector<sound::SoundKind> played_kinds(qh_gui::App& cx, const qh_gui::FakeAudio& audio) {
  const auto& ids = cx.global<sound::Sounds>().sounds;
  std::vector<sound::SoundKind> out;
  for (const auto& p : audio.played()) {
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] && *ids[k] == p.sound) out.push_back(static_cast<sound::SoundKind>(k));
    }
  }
  return out;
}

}  // namespace qh_ui::testing

// The play panel's scenes of qh-ui-window-shots: the main window with the
// fake core's answers and the stores set so that the panel shows one state.
//
//   play-signed-in   a Microsoft account with its face, the server online
//   play-progress    a launch under way at 42 %, the server online
//
// Every main-window scene answers the account check with "no account" at
// once, so that the sign-in button shows without waiting for the check to
// time out.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <qh_core/events.hpp>
#include <qh_gui/app.hpp>
#include <qh_testkit/fake_core.hpp>

#include "qh_ui/stores.hpp"

namespace qh_ui_shots {

[[nodiscard]] inline bool is_play_scene(std::string_view scene) {
  return scene == "play-signed-in" || scene == "play-progress";
}

// A face of our own: dark hair, skin, two blue eyes and a mouth.
[[nodiscard]] inline qh_core::skin::Face demo_face() {
  qh_core::skin::Face face{};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      std::uint32_t rgb = 0xC89F7A;
      if (y < 2 || (y == 2 && (x == 0 || x == 7))) rgb = 0x3B2A1A;
      if (y == 4 && (x == 1 || x == 6)) rgb = 0xFFFFFF;
      if (y == 4 && (x == 2 || x == 5)) rgb = 0x3060C0;
      if (y == 6 && x >= 3 && x <= 4) rgb = 0x8A4B3A;
      const auto i = static_cast<std::size_t>((y * 8 + x) * 4);
      face[i] = static_cast<std::uint8_t>(rgb >> 16);
      face[i + 1] = static_cast<std::uint8_t>(rgb >> 8);
      face[i + 2] = static_cast<std::uint8_t>(rgb);
      face[i + 3] = 255;
    }
  }
  return face;
}

// Before the start: the core's answers.
inline void prepare_main_core(std::string_view scene, qh_testkit::FakeCore& core) {
  if (scene == "play-signed-in") {
    core.get_profile_op.answer_always(
        qh_testkit::FakeCore::Account{std::pair{std::string("Alex"), qh_core::MinecraftProfile{}}});
    core.get_skin_op.answer_always(
        qh_core::skin::SkinImage{.png = std::make_shared<const std::string>("skin"), .face = demo_face()});
  } else {
    core.get_profile_op.answer_always(qh_testkit::FakeCore::Account{});
  }
  if (is_play_scene(scene)) {
    // The settings load ends the account check's follow-up (name, face); the
    // feed's answer lets the first server ping go out.
    core.get_settings_op.answer_always(qh_core::settings::Settings{});
    core.get_system_memory_mb_op.answer_always(16384);
    core.get_news_op.answer_always({});
    qh_core::servers::ServerStatus online;
    online.online = true;
    online.players_online = 42;
    core.ping_server_op.answer_always(online);
  }
}

// After the start: the stores.
inline void prepare_main_stores(std::string_view scene, qh_gui::App& cx) {
  if (scene != "play-progress") return;
  const auto s = qh_ui::stores::Stores::get(cx);
  s.auth.update(cx, [](auto& auth, auto& acx) { auth.replace_nickname("Steve", acx); });
  s.launch.update(cx, [](qh_ui::state::launch::LaunchStore& launch, auto& lcx) {
    launch.busy = true;
    qh_core::CoreEvent::Progress record;
    record.label = "Загрузка файлов";
    record.raw_percent = 42;
    record.percent = 42;
    record.busy = true;
    record.phase = qh_core::LaunchStage::LoadingResources;
    launch.apply_progress(record, lcx);
  });
}

}  // namespace qh_ui_shots

#include <qh_game/files.hpp>

#include <qh_platform/hw.hpp>

#include <gtest/gtest.h>

namespace {

TEST(VideoControllerNames, ReadsThisMachinesDisplayDevices) {
  // Whatever this machine has, the game sees what the platform reader sees.
  EXPECT_EQ(qh_game::files::video_controller_names(), qh_platform::hw::video_controller_names());
}

}  // namespace

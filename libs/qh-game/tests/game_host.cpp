// A stand-in launcher process for the test that kills it: starts the stand-in
// game through the controller, inside the launcher's job, and waits.
#include <unistd.h>

#include <qh_game/controller.hpp>
#include <qh_rt/runtime.hpp>
#include <qh_testkit/fake_game.hpp>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  qh_testkit::install_fake_game(root / "home");
  fs::create_directories(root / "data");
  fs::create_directories(root / "game dir");
  qh_game::controller::StartContext ctx;
  ctx.home_dir = root / "home";
  ctx.data_dir = root / "data";
  ctx.game_dir = root / "game dir";
  ctx.environment = {{"PATH", (root / "none").string()}};
  ctx.jvm_dir = root / "none";
  ctx.video_controllers = [] { return std::optional<std::vector<std::string>>{}; };
  qh_game::controller::StartRequest req;
  req.template_text = "-cp ${classpath} FakeGame ignore-term record ${game_directory}/rec.json hang";
  req.player_name = "Steve";
  qh_rt::Runtime runtime;
  qh_game::controller::GameController controller;
  if (!runtime.block_on(controller.start(ctx, req))) return 3;
  for (;;) ::pause();
}

// qh-mschain: runs the stand-in Microsoft sign-in services for a demo or a
// hand test, until interrupted (SIGINT or SIGTERM).
//
//   qh-mschain DIR [--deny] [--name NAME] [--expires-in SECONDS] [--no-refresh-token]
//
// Writes DIR/ca.pem (the root to trust) and prints one JSON line: the five
// service addresses, the client id, site name and relying parties, and the
// "host:port:127.0.0.1" entries a client resolves the service hosts with.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "qh_testkit/ms_chain.hpp"
#include "qh_testkit/stop_signal.hpp"

namespace {

int usage() {
  std::cerr << "usage: qh-mschain DIR [--deny] [--name NAME] [--expires-in SECONDS] [--no-refresh-token]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::filesystem::path dir = argv[1];
  qh_testkit::ChainScript script;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--deny") {
      script.deny_authorization = true;
    } else if (arg == "--no-refresh-token") {
      script.send_refresh_token = false;
    } else if (arg == "--name" && i + 1 < argc) {
      script.player_name = argv[++i];
    } else if (arg == "--expires-in" && i + 1 < argc) {
      script.expires_in = std::stoll(argv[++i]);
    } else {
      return usage();
    }
  }

  qh_testkit::MsChain chain;
  chain.set_script(script);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ca.pem") << chain.ca_pem();

  const auto config = chain.config();
  nlohmann::ordered_json out = {{"authorize_address", config.authorize_address},
                                {"token_address", config.token_address},
                                {"xbox_live_address", config.xbox_live_address},
                                {"xsts_address", config.xsts_address},
                                {"minecraft_address", config.minecraft_address},
                                {"client_id", config.client_id},
                                {"site_name", config.site_name},
                                {"xbox_live_relying_party", config.xbox_live_relying_party},
                                {"minecraft_relying_party", config.minecraft_relying_party},
                                {"resolve", chain.resolve()},
                                {"ca", (dir / "ca.pem").string()}};
  std::cout << out.dump() << std::endl;

  qh_testkit::wait_for_stop_signal();
  for (const auto& refusal : chain.refusals()) std::cerr << "refused: " << refusal << "\n";
  return 0;
}

// qh-demo-service: runs the demo community service until interrupted (SIGINT
// or SIGTERM).
//
//   qh-demo-service DIR [--hold PATH=MS]... [--game-ms MS] [--no-plain-sign-in]
//                       [--sign-with-other-key] [--news-pictures FOLDER]
//                       [--announce-update missing|stalls|drips]
//
// DIR is the service's private folder. When the service is up it prints one
// line, "config: " and the demo configuration's path; at the end it writes
// DIR/request-counts.json, the requests received per URL path.
// --news-pictures serves the pictures of FOLDER as the news, one post each
// (e.g. the output of bench's qh-ui-hostile-pictures).
// --announce-update announces a newer launcher whose installer is missing, or
// stalls, or drips a byte every 10 s after its head: a launcher started as an
// AppImage shows its update error at start.
#include <chrono>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "qh_testkit/demo_service.hpp"
#include "qh_testkit/stop_signal.hpp"

namespace {

int usage() {
  std::cerr << "usage: qh-demo-service DIR [--hold PATH=MS]... [--game-ms MS] [--no-plain-sign-in]"
               " [--sign-with-other-key] [--news-pictures FOLDER] [--announce-update missing|stalls|drips]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  qh_testkit::DemoOptions options{.dir = argv[1]};
  try {
    for (int i = 2; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--hold" && i + 1 < argc) {
        const std::string value = argv[++i];
        const auto eq = value.find('=');
        if (eq == std::string::npos || !value.starts_with("/")) return usage();
        options.hold[value.substr(0, eq)] = std::chrono::milliseconds(std::stoll(value.substr(eq + 1)));
      } else if (arg == "--game-ms" && i + 1 < argc) {
        options.game_duration = std::chrono::milliseconds(std::stoll(argv[++i]));
      } else if (arg == "--no-plain-sign-in") {
        options.plain_http_sign_in = false;
      } else if (arg == "--news-pictures" && i + 1 < argc) {
        options.news_pictures = argv[++i];
      } else if (arg == "--sign-with-other-key") {
        options.sign_with_other_key = true;
      } else if (arg == "--announce-update" && i + 1 < argc) {
        const std::string how = argv[++i];
        options.announce_update = true;
        if (how == "missing") {
          options.installer = qh_testkit::DemoOptions::Installer::Missing;
        } else if (how == "stalls") {
          options.installer = qh_testkit::DemoOptions::Installer::Stalls;
        } else if (how == "drips") {
          options.installer = qh_testkit::DemoOptions::Installer::Drips;
        } else {
          return usage();
        }
      } else {
        return usage();
      }
    }
  } catch (const std::exception&) {
    return usage();
  }

  qh_testkit::catch_stop_signals();
  auto service = qh_testkit::DemoService::start(options);
  if (!service) {
    std::cerr << "qh-demo-service: " << service.error() << "\n";
    return 1;
  }
  std::cout << "config: " << (*service)->config_path().string() << std::endl;

  qh_testkit::wait_for_stop_signal();

  const nlohmann::ordered_json counts((*service)->request_counts());
  if (auto w = qh_testkit::demo_files::write_private_file(options.dir / "request-counts.json", counts.dump(2) + "\n");
      !w) {
    std::cerr << "qh-demo-service: " << w.error() << "\n";
  }
  for (const auto& refusal : (*service)->sign_in_refusals()) std::cerr << "sign-in refused: " << refusal << "\n";
  return 0;
}

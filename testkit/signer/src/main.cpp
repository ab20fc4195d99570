// qh-sign: signs the launcher's answers for the stand-in service and for hand tests.
//
//   qh-sign keygen KEY.pem             make a key pair; print the public key text
//   qh-sign pubkey KEY.pem             print the public key text of a key
//   qh-sign sign KIND KEY.pem [FILE]   print the answer (FILE or standard input) signed
//   qh-sign text KIND [FILE]           print the canonical text(s) of the answer
//
// KIND: manifest, assets, start, launcher-version, addons, servers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "qh_base/fd.hpp"
#include "qh_base/read_file.hpp"
#include "qh_json/value.hpp"
#include "qh_security/canon.hpp"
#include "qh_testkit/signer.hpp"

namespace {

using Json = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: qh-sign keygen KEY.pem | pubkey KEY.pem | sign KIND KEY.pem [FILE] | text KIND [FILE]\n"
               "KIND: manifest, assets, start, launcher-version, addons, servers\n";
  return 2;
}

bool read_all(const std::string& path, std::string& out) {
  if (path.empty() || path == "-") return qh_base::read_all(STDIN_FILENO, out) == 0;
  return qh_base::read_file(path.c_str(), out) == 0;
}

bool load_signer(const std::string& path, std::optional<qh_testkit::Signer>& out) {
  std::string pem;
  if (!read_all(path, pem)) {
    std::cerr << "qh-sign: cannot read " << path << "\n";
    return false;
  }
  auto s = qh_testkit::Signer::from_private_key_pem(pem);
  if (!s) {
    std::cerr << "qh-sign: " << path << ": " << s.error() << "\n";
    return false;
  }
  out.emplace(std::move(*s));
  return true;
}

bool read_answer(const std::string& path, Json& out) {
  std::string body;
  if (!read_all(path, body)) {
    std::cerr << "qh-sign: cannot read " << path << "\n";
    return false;
  }
  auto v = qh_json::parse_value(body);
  if (!v) {
    std::cerr << "qh-sign: " << v.error().message() << "\n";
    return false;
  }
  out = std::move(*v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& verb = args[0];

  if (verb == "keygen" && args.size() == 2) {
    const auto signer = qh_testkit::Signer::generate();
    // A private key is for its owner only from its first byte on, and an existing
    // file (or a link planted in its place) is never written through.
    const int fd = ::open(args[1].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      std::cerr << "qh-sign: cannot create " << args[1] << ": " << std::strerror(errno) << "\n";
      return 1;
    }
    const std::string pem = signer.private_key_pem();
    const bool written = qh_base::write_all(fd, pem) == 0 && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written) {
      std::cerr << "qh-sign: cannot write " << args[1] << "\n";
      ::unlink(args[1].c_str());
      return 1;
    }
    std::cout << signer.public_key_text() << "\n";
    return 0;
  }
  if (verb == "pubkey" && args.size() == 2) {
    std::optional<qh_testkit::Signer> signer;
    if (!load_signer(args[1], signer)) return 1;
    std::cout << signer->public_key_text() << "\n";
    return 0;
  }
  if ((verb == "sign" && (args.size() == 3 || args.size() == 4)) || (verb == "text" && (args.size() == 2 || args.size() == 3))) {
    const std::string& kind = args[1];
    std::optional<qh_testkit::Signer> signer;
    if (verb == "sign" && !load_signer(args[2], signer)) return 1;
    const std::string file = verb == "sign" ? (args.size() == 4 ? args[3] : "") : (args.size() == 3 ? args[2] : "");
    Json answer;
    if (!read_answer(file, answer)) return 1;

    if (verb == "text") {
      if (kind == "manifest") {
        for (const auto section : qh_security::canon::kManifestSections) {
          auto text = qh_testkit::manifest_section_text(answer, section);
          if (!text) {
            std::cerr << "qh-sign: " << text.error() << "\n";
            return 1;
          }
          std::cout << "== " << section << "\n" << *text << "\n";
        }
      } else if (kind == "assets") {
        std::cout << qh_testkit::asset_index_text(answer) << "\n";
      } else if (kind == "start" || kind == "launcher-version") {
        std::cout << qh_security::canon::canonical_json_without_signature(answer) << "\n";
      } else if (kind == "addons") {
        std::cout << qh_testkit::addon_list_text(answer) << "\n";
      } else if (kind == "servers") {
        std::cout << qh_testkit::server_list_text(answer) << "\n";
      } else {
        return usage();
      }
      return 0;
    }

    Json signed_answer;
    if (kind == "manifest") {
      auto m = signer->sign_manifest(std::move(answer));
      if (!m) {
        std::cerr << "qh-sign: " << m.error() << "\n";
        return 1;
      }
      signed_answer = std::move(*m);
    } else if (kind == "assets") {
      signed_answer = signer->sign_asset_index(std::move(answer));
    } else if (kind == "start") {
      signed_answer = signer->sign_start_command(std::move(answer));
    } else if (kind == "launcher-version") {
      signed_answer = signer->sign_launcher_version(std::move(answer));
    } else if (kind == "addons") {
      signed_answer = signer->sign_addon_list(std::move(answer));
    } else if (kind == "servers") {
      signed_answer = signer->sign_server_list(std::move(answer));
    } else {
      return usage();
    }
    std::cout << signed_answer.dump(2) << "\n";
    return 0;
  }
  return usage();
}

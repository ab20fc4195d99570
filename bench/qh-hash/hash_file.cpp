// qh-hash-file: digests one file with qh_hash and prints the lowercase hex and the
// path, as `openssl dgst -r` does, so that the two can be raced as whole processes.
//   qh-hash-file sha256|sha1 FILE
#include <qh_hash/digest.hpp>

#include <fmt/core.h>

#include <string_view>

int main(int argc, char** argv) {
  using qh_hash::digest::HashAlgorithm;
  const std::string_view name = argc == 3 ? argv[1] : "";
  if (name != "sha256" && name != "sha1") {
    fmt::print(stderr, "usage: qh-hash-file sha256|sha1 FILE\n");
    return 2;
  }
  const auto algorithm = name == "sha256" ? HashAlgorithm::Sha256 : HashAlgorithm::Sha1;
  auto hex = qh_hash::digest::digest_file_blocking(argv[2], algorithm);
  if (!hex) {
    fmt::print(stderr, "qh-hash-file: {}\n", hex.error().to_string());
    return 1;
  }
  fmt::print("{} *{}\n", *hex, argv[2]);
  return 0;
}

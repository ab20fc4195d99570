// A private temporary directory for a test, removed with its contents.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <qh_testkit/scratch_dir.hpp>

namespace qh_hash::testing {

// A scratch folder of the shared test kit.
class TempDir : public qh_testkit::ScratchDir {
 public:
  TempDir() : ScratchDir("qh-hash-test") {}
};

inline std::string read_bytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace qh_hash::testing

// Shared fixtures of the qh-auth tests: a private temporary folder, captured
// log lines, file helpers.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <qh_log/capture.hpp>
#include <qh_testkit/scratch_dir.hpp>

namespace qh_auth::testing {

class TempDir : public qh_testkit::ScratchDir {
 public:
  TempDir() : ScratchDir("qh-auth") {}
};

// The log lines the code writes while alive (qh_log's capture).
using LogCapture = qh_log::LogCapture;

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline unsigned file_mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Entries of dir whose name contains part.
inline std::vector<std::filesystem::path> files_containing(const std::filesystem::path& dir, std::string_view part) {
  std::vector<std::filesystem::path> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().find(part) != std::string::npos) out.push_back(entry.path());
  }
  return out;
}

}  // namespace qh_auth::testing

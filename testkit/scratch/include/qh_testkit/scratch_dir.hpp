// A private temporary folder for one test (mode 0700 from mkdtemp), removed
// with everything in it when the object goes (retried for up to 2 s while
// something still writes in it).
//
//   qh_testkit::ScratchDir scratch("qh-hash");        // /tmp/qh-hash-Ab12Cd
//   const auto file = scratch.write("a.bin", "bytes"); // scratch / "a.bin"
//   std::filesystem::create_directories(scratch / "sub");
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

namespace qh_testkit {

class ScratchDir {
 public:
  explicit ScratchDir(std::string_view prefix = "qh-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    m_path = pattern;
  }
  // A detached child of the test may still be writing in the folder: a few
  // tries, and never an exception from here.
  ~ScratchDir() {
    std::error_code ec;
    for (int i = 0; i < 100; ++i) {
      std::filesystem::remove_all(m_path, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& p) const { return m_path / p; }

  // Writes `bytes` to the file `name` inside (folders made as needed).
  std::filesystem::path write(const std::filesystem::path& name, std::string_view bytes) const {
    const auto file = m_path / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path m_path;
};

}  // namespace qh_testkit

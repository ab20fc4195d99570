// The test binaries double as the programs they start: run with "--probe OUT
// ARGS..." a binary records what it was given (arguments, environment, open
// descriptors, session) into OUT and exits; the tests then read the record.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace probe {

inline std::string escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '\\' || c < 0x20 || c == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Writes the record of this process to out (via a rename, so a reader never
// sees half a record) and returns the exit code 0.
inline int record(const std::string& out, int argc, char** argv) {
  std::ostringstream text;
  std::vector<std::pair<int, std::string>> fds;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code lec;
    fds.emplace_back(std::stoi(e.path().filename().string()),
                     std::filesystem::read_symlink(e.path(), lec).string());
  }
  for (int i = 3; i < argc; ++i) text << "arg:" << escape(argv[i]) << "\n";
  for (char** e = environ; e && *e; ++e) text << "env:" << escape(*e) << "\n";
  for (const auto& [fd, target] : fds) text << "fd:" << fd << ":" << escape(target) << "\n";
  text << "sid:" << ::getsid(0) << "\n";
  text << "pgid:" << ::getpgid(0) << "\n";
  char cwd[4096] = {};
  if (::getcwd(cwd, sizeof cwd)) text << "cwd:" << escape(cwd) << "\n";
  {
    std::ofstream f(out + ".part", std::ios::binary);
    f << text.str();
  }
  std::filesystem::rename(out + ".part", out, ec);
  return 0;
}

struct Record {
  std::vector<std::string> args;
  std::vector<std::string> env;
  std::map<int, std::string> fds;
  long sid = 0;
  long pgid = 0;
  std::string cwd;
};

inline Record parse(const std::string& text) {
  Record r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    if (key == "arg") r.args.push_back(unescape(value));
    if (key == "env") r.env.push_back(unescape(value));
    if (key == "fd") {
      const auto c2 = value.find(':');
      r.fds[std::stoi(value.substr(0, c2))] = unescape(value.substr(c2 + 1));
    }
    if (key == "sid") r.sid = std::stol(value);
    if (key == "pgid") r.pgid = std::stol(value);
    if (key == "cwd") r.cwd = unescape(value);
  }
  return r;
}

// Waits (at most 10 s) for the record at path and parses it.
inline std::optional<Record> await(const std::filesystem::path& path) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream f(path, std::ios::binary);
    if (f) {
      std::stringstream s;
      s << f.rdbuf();
      return parse(s.str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// The descriptors of a record other than the one its listing opened itself.
inline std::map<int, std::string> inherited_fds(const Record& r) {
  std::map<int, std::string> out;
  for (const auto& [fd, target] : r.fds)
    if (target.find("/fd") == std::string::npos || target.rfind("/proc/", 0) != 0) out[fd] = target;
  return out;
}

inline std::string self_exe() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

}  // namespace probe

// qh-recorder: writes {"argv", "env", "cwd", "pid", "ppid", "sid", "pgid"} as
// JSON to $QH_RECORDER_OUT, else to "<own executable>.record.json", and exits 0.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

extern char** environ;

int main(int argc, char** argv) {
  nlohmann::json record;
  record["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) record["argv"].push_back(argv[i]);
  record["env"] = nlohmann::json::array();
  // environ itself can be null, for instance after clearenv, hence the first test.
  for (char** e = environ; e && *e; ++e) record["env"].push_back(*e);
  char cwd[PATH_MAX];
  record["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
  record["pid"] = ::getpid();
  record["ppid"] = ::getppid();
  record["sid"] = ::getsid(0);
  record["pgid"] = ::getpgid(0);

  std::string out;
  // An empty variable counts as unset.
  if (const char* given = std::getenv("QH_RECORDER_OUT"); given && *given) {
    out = given;
  } else {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    // readlink does not end the text with a null character, so the length comes from its result.
    out.assign(self, static_cast<std::size_t>(n));
    out += ".record.json";
  }
  const std::string tmp = out + ".tmp";
  {
    // The inner block closes the file before the rename, so its buffered text is written out
    // first.
    std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
    // Arguments and variables may hold bytes that are not UTF-8; the replace handler substitutes
    // them, where the default would throw.
    file << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!file) return 3;
  }
  return std::rename(tmp.c_str(), out.c_str()) == 0 ? 0 : 4;
}

// The recording program and its record, for tests of code that starts
// another launcher process.
//
//   setenv("QH_RECORDER_OUT", (dir / "rec.json").c_str(), 1);     // else <program>.record.json
//   spawn_detached_with_args(qh_testkit::recorder_program().string(), {"--wait-pid", "42"});
//   auto rec = qh_testkit::wait_for_record(dir / "rec.json", 5s);
//   rec->argv      -> {"<program>", "--wait-pid", "42"}
//   rec->env_value("PATH"), rec->sid, rec->pid, rec->cwd
//
// The program writes its record to a ".tmp" sibling and renames it into
// place, so a record that exists is complete. It exits with 0 at once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh_testkit {

struct Record {
  std::vector<std::string> argv;  // argv[0] included
  std::vector<std::string> env;   // "NAME=value", as received, in order
  std::string cwd;
  long pid = 0;
  long ppid = 0;
  long sid = 0;   // session id
  long pgid = 0;  // process group id

  // The value of a variable, or nothing when it is absent.
  [[nodiscard]] std::optional<std::string> env_value(std::string_view name) const;
};

// The built recording program (absolute path).
[[nodiscard]] std::filesystem::path recorder_program();

// The record at path, or nothing when there is none (yet) or it does not parse.
[[nodiscard]] std::optional<Record> read_record(const std::filesystem::path& path);

// Polls for the record every 10 ms until it appears or the limit passes.
[[nodiscard]] std::optional<Record> wait_for_record(const std::filesystem::path& path,
                                                    std::chrono::milliseconds limit);

}  // namespace qh_testkit

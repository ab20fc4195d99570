/*
 * Reads back the JSON written by the recording program. wait_for_record repeats read_record until
 * it yields a record, so a missing file and an unusable one both mean "not yet" to it.
 */
#include <qh_testkit/recorder.hpp>

#include <thread>

#include <nlohmann/json.hpp>
#include <qh_base/read_file.hpp>

namespace qh_testkit {

std::optional<std::string> Record::env_value(std::string_view name) const {
  for (const auto& entry : env) {
    // The size test keeps entry[name.size()] in range, and the '=' test stops a prefix from
    // matching: "OD" does not find "ODD=a=b".
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::filesystem::path recorder_program() { return QH_RECORDER_PROGRAM; }

std::optional<Record> read_record(const std::filesystem::path& path) {
  std::string text;
  if (qh_base::read_file(path.c_str(), text) != 0) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  // A missing member or one of the wrong type throws, and gives nothing just as a bad parse does.
  try {
    Record r;
    r.argv = json.at("argv").get<std::vector<std::string>>();
    r.env = json.at("env").get<std::vector<std::string>>();
    r.cwd = json.at("cwd").get<std::string>();
    r.pid = json.at("pid").get<long>();
    r.ppid = json.at("ppid").get<long>();
    r.sid = json.at("sid").get<long>();
    r.pgid = json.at("pgid").get<long>();
    return r;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Record> wait_for_record(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto r = read_record(path)) return r;
    // Tested after a read, so a zero limit still gets one try, and a last read follows the sleep
    // that crosses the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace qh_testkit

// qh-stand-in-browser: a browser for the sign-in tests, set as BROWSER. It
// opens the authorisation page it is given, takes the address the page sends
// it back to, and then plays one scenario against the launcher's loopback
// listener. At the end it writes what it got as one JSON file.
//
//   BROWSER=/path/to/qh-stand-in-browser
//   QH_BROWSER_SCENARIO=follow QH_BROWSER_RECORD=/tmp/r.json QH_BROWSER_CA=/tmp/ca.pem
//   (the launcher then runs it with the authorisation page's address as its one argument)
//
// Scenarios:
//   follow          the callback as the page gave it
//   wrong-state     the callback with another state
//   access-denied   error=access_denied instead of the code
//   favicon-first   a site-icon request first, then the callback
//   second-request  the callback with a second request behind it on the same
//                   connection, then a new connection after it
//   silent          a connection that never sends anything (no callback)
//   trickle         one byte a second on one connection, the callback beside it
//   huge-line       a 1 MiB request line on one connection, then the callback
//   nothing         nothing at all
//
// The record: {"scenario", "address", "descriptors": [what fds 0.. point to at
// start], "authorize": {"status", "location"}, "exchanges": [{"label",
// "status", "body", "error", "ms"}], "refused_after": bool, "silent_closed_ms"}.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

long long ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

Json descriptors() {
  Json out = Json::array();
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    out.push_back(entry.path().filename().string() + " -> " + (ec ? std::string("?") : target.string()));
  }
  return out;
}

size_t collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Host and port of an https address, for curl's resolve entry.
std::string resolve_entry(const std::string& address) {
  const auto start = address.find("://") + 3;
  const auto end = address.find('/', start);
  return address.substr(start, end - start) + ":127.0.0.1";
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

bool send_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string request(int port, const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nUser-Agent: qh-stand-in-browser\r\nAccept: text/html\r\nConnection: keep-alive\r\n\r\n";
}

// Reads until the server closes; the status and body of the first answer.
Json read_answer(int fd, const std::string& label, Clock::time_point start) {
  std::string in;
  char buf[4096];
  Json out = {{"label", label}};
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      out["error"] = std::string(std::strerror(errno));
      break;
    }
    in.append(buf, static_cast<std::size_t>(n));
  }
  out["ms"] = ms_since(start);
  const auto head_end = in.find("\r\n\r\n");
  if (in.size() >= 12 && in.starts_with("HTTP/1.1 ")) out["status"] = std::atoi(in.substr(9, 3).c_str());
  out["head"] = in.substr(0, head_end == std::string::npos ? in.size() : head_end);
  out["body"] = head_end == std::string::npos ? std::string() : in.substr(head_end + 4);
  return out;
}

Json exchange(int port, const std::string& target, const std::string& label, const std::string& extra = {}) {
  const auto start = Clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return {{"label", label}, {"error", "connect: " + std::string(std::strerror(errno))}};
  send_all(fd, request(port, target) + extra);
  Json out = read_answer(fd, label, start);
  ::close(fd);
  return out;
}

std::string with_state(const std::string& target, const std::string& state) {
  const auto at = target.find("state=");
  if (at == std::string::npos) return target + "&state=" + state;
  const auto end = target.find('&', at);
  return target.substr(0, at) + "state=" + state + (end == std::string::npos ? "" : target.substr(end));
}

std::string state_of(const std::string& target) {
  const auto at = target.find("state=");
  if (at == std::string::npos) return {};
  const auto end = target.find('&', at);
  return target.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
}

void write_record(const Json& record) {
  const std::string path = env("QH_BROWSER_RECORD");
  if (path.empty()) return;
  const std::string temporary = path + ".part";
  std::ofstream(temporary) << record.dump(2);
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Json record = Json::object();
  record["scenario"] = env("QH_BROWSER_SCENARIO", "follow");
  record["address"] = argc > 1 ? argv[1] : "";
  record["descriptors"] = descriptors();
  const std::string scenario = record["scenario"];
  if (scenario == "nothing" || argc < 2) {
    write_record(record);
    return 0;
  }

  // The authorisation page, which sends the browser back to the launcher.
  std::string location;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_slist* resolve = curl_slist_append(nullptr, resolve_entry(argv[1]).c_str());
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  const std::string ca = env("QH_BROWSER_CA");
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  char* redirect = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect);
  if (redirect) location = redirect;
  record["authorize"] = {{"status", status}, {"location", location}, {"error", rc == CURLE_OK ? "" : curl_easy_strerror(rc)}};
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolve);

  const std::string prefix = "http://localhost:";
  if (!location.starts_with(prefix)) {
    write_record(record);
    return 1;
  }
  const auto path_at = location.find('/', prefix.size());
  const int port = std::atoi(location.substr(prefix.size(), path_at - prefix.size()).c_str());
  const std::string target = path_at == std::string::npos ? "/" : location.substr(path_at);

  Json exchanges = Json::array();
  if (scenario == "follow") {
    exchanges.push_back(exchange(port, target, "callback"));
  } else if (scenario == "wrong-state") {
    exchanges.push_back(exchange(port, with_state(target, std::string(32, '0')), "callback"));
  } else if (scenario == "access-denied") {
    exchanges.push_back(exchange(port, "/?error=access_denied&error_description=The+user+has+denied+access.&state=" +
                                           state_of(target),
                                 "callback"));
  } else if (scenario == "favicon-first") {
    exchanges.push_back(exchange(port, "/favicon.ico", "favicon"));
    exchanges.push_back(exchange(port, target, "callback"));
  } else if (scenario == "second-request") {
    exchanges.push_back(exchange(port, target, "callback", request(port, "/favicon.ico")));
    const int again = connect_to(port);
    record["refused_after"] = again < 0;
    if (again >= 0) ::close(again);
  } else if (scenario == "silent") {
    const auto start = Clock::now();
    const int fd = connect_to(port);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    record["silent_closed_ms"] = ms_since(start);
    record["silent_read"] = n;
    ::close(fd);
  } else if (scenario == "trickle") {
    std::atomic<bool> stop = false;
    std::thread trickler([port, &stop] {
      const int fd = connect_to(port);
      const std::string slow = "GET /?code=trickled&state=x HTTP/1.1\r\n";
      for (std::size_t i = 0; i < slow.size() && !stop; ++i) {
        if (!send_all(fd, slow.substr(i, 1))) break;
        for (int t = 0; t < 10 && !stop; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      ::close(fd);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a few bytes are in
    exchanges.push_back(exchange(port, target, "callback"));
    stop = true;
    trickler.join();
  } else if (scenario == "huge-line") {
    const auto start = Clock::now();
    const int fd = connect_to(port);
    std::thread writer([fd] { send_all(fd, "GET /" + std::string(1u << 20, 'a') + " HTTP/1.1\r\n\r\n"); });
    Json answer = read_answer(fd, "huge", start);
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    exchanges.push_back(answer);
    exchanges.push_back(exchange(port, target, "callback"));
  }
  record["exchanges"] = exchanges;
  write_record(record);
  return 0;
}

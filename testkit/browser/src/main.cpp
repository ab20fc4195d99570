// qh-stand-in-browser: a browser for the sign-in tests, set as BROWSER. It
// opens the authorisation page it is given; when the page is a form (the
// demo's one-button page) it presses the button, submitting the form as a
// browser does (GET or POST to the form's action, with its named fields).
// It takes the address the answer sends it back to, and then plays one
// scenario against the launcher's loopback listener. At the end it writes
// what it got as one JSON file.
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
//   silent          a connection that never sends anything (no callback); once
//                   it is made, the file QH_BROWSER_RECORD + ".held" is written
//   trickle         one byte a second on one connection, the callback beside it
//   huge-line       a 1 MiB request line on one connection, then the callback
//   nothing         nothing at all
//
// The record: {"scenario", "address", "descriptors": [what fds 0.. point to at
// start], "page": {"status", "content_type", "method", "action"} (only when
// the page was a form that was submitted), "authorize": {"status",
// "location", "error"} (the answer that sent the browser on), "exchanges":
// [{"label", "status", "body", "error", "ms"}], "refused_after": bool,
// "silent_closed_ms", "silent_read", "silent_end"}.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <qh_base/ascii.hpp>
#include <qh_base/percent.hpp>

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

// Host and port of an address, for curl's resolve entry ("" when the
// address names none).
std::string resolve_entry(const std::string& address) {
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto start = scheme_end + 3;
  const auto end = address.find_first_of("/?#", start);
  return address.substr(start, end - start) + ":127.0.0.1";
}

struct Fetched {
  long status = 0;
  std::string content_type;
  std::string body;
  std::string location;  // where a redirect sends the browser, resolved
  std::string error;
};

// One request, redirects not followed: a GET, or a form POST of `form_body`.
Fetched fetch(const std::string& url, const std::optional<std::string>& form_body) {
  Fetched out;
  CURL* curl = curl_easy_init();
  const std::string entry = resolve_entry(url);
  curl_slist* resolve = entry.empty() ? nullptr : curl_slist_append(nullptr, entry.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  const std::string ca = env("QH_BROWSER_CA");
  if (!ca.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  if (form_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form_body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form_body->c_str());  // as application/x-www-form-urlencoded
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode rc = curl_easy_perform(curl);
  if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  char* text = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &text) == CURLE_OK && text) out.content_type = text;
  text = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &text) == CURLE_OK && text) out.location = text;
  curl_easy_cleanup(curl);
  curl_slist_free_all(resolve);
  return out;
}

// An attribute value with its character references replaced.
std::string unescaped(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    bool replaced = false;
    for (const auto& [name, c] : kNamed) {
      if (text.substr(i).starts_with(name)) {
        out += c;
        i += name.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[i++];
  }
  return out;
}

using Attributes = std::map<std::string, std::string>;

// The attributes of the tag that starts at `at` ("<name ..."), names
// lower-cased; `end` is set past its ">".
Attributes attributes_of(std::string_view html, std::size_t at, std::size_t& end) {
  Attributes out;
  std::size_t i = html.find_first_of(" \t\r\n/>", at);
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/'; };
  while (i < html.size() && html[i] != '>') {
    if (is_space(html[i])) {
      ++i;
      continue;
    }
    const std::size_t name_end = html.find_first_of(" \t\r\n/>=", i);
    if (name_end == std::string_view::npos) break;
    std::string name = qh_base::ascii_lower(html.substr(i, name_end - i));
    i = name_end;
    std::string value;
    if (i < html.size() && html[i] == '=') {
      ++i;
      if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) break;
        value = unescaped(html.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t value_end = html.find_first_of(" \t\r\n>", i);
        value = unescaped(html.substr(i, value_end - i));
        i = value_end;
      }
    }
    out.emplace(std::move(name), std::move(value));
  }
  end = i == std::string_view::npos ? html.size() : std::min(html.size(), i + 1);
  return out;
}

struct Form {
  std::string method = "get";
  std::string action;
  std::vector<std::pair<std::string, std::string>> fields;  // what a press sends
};

// The page's first form: its method, action and what pressing its first
// button sends (the named inputs, and the button's name when it has one).
std::optional<Form> first_form(std::string_view html) {
  const std::string lower = qh_base::ascii_lower(html);
  const std::size_t at = lower.find("<form");
  if (at == std::string::npos) return std::nullopt;
  std::size_t pos = 0;
  Attributes form_attributes = attributes_of(html, at, pos);
  Form form;
  if (form_attributes.contains("method")) form.method = qh_base::ascii_lower(form_attributes["method"]);
  form.action = form_attributes["action"];
  const std::size_t form_end = std::min(lower.find("</form", pos), lower.size());
  bool pressed = false;
  while (true) {
    const std::size_t input = lower.find("<input", pos);
    const std::size_t button = lower.find("<button", pos);
    const std::size_t next = std::min(input, button);
    if (next >= form_end) break;
    Attributes a = attributes_of(html, next, pos);
    const std::string type = qh_base::ascii_lower(a.contains("type") ? a["type"] : (next == button ? "submit" : "text"));
    const bool submit = type == "submit";
    if (a.contains("name") && !a["name"].empty() && (submit ? !pressed : type == "hidden" || type == "text"))
      form.fields.emplace_back(a["name"], a["value"]);
    if (submit) pressed = true;
  }
  return form;
}

// The fields as a form sends them (application/x-www-form-urlencoded).
std::string form_encoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  const auto encode = [](std::string_view text) {
    return qh_base::percent_encode(
        text, [](unsigned char c) { return qh_base::is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; },
        qh_base::SpaceAs::Plus);
  };
  std::string out;
  for (const auto& [name, value] : fields) out += (out.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  return out;
}

// The address a form's action names, taken from the page's address.
std::string resolved(const std::string& action, const std::string& page) {
  const auto scheme_end = page.find("://");
  if (scheme_end == std::string::npos) return action;
  const auto origin_end = page.find_first_of("/?#", scheme_end + 3);
  const std::string origin = page.substr(0, origin_end);
  if (action.empty()) return page.substr(0, page.find('#'));
  if (action.starts_with("http://") || action.starts_with("https://")) return action;
  if (action.starts_with("//")) return page.substr(0, scheme_end + 1) + action;
  if (action.starts_with("/")) return origin + action;
  if (action.starts_with("?")) return page.substr(0, page.find_first_of("?#")) + action;
  const std::string path = origin_end == std::string::npos ? "/" : page.substr(origin_end, page.find_first_of("?#", origin_end) - origin_end);
  return origin + path.substr(0, path.rfind('/') + 1) + action;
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

  // The authorisation page, which sends the browser back to the launcher, at
  // once or when its button is pressed.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string address = argv[1];
  Fetched page_answer = fetch(address, std::nullopt);
  if (page_answer.error.empty() && page_answer.location.empty()) {
    if (const auto form = first_form(page_answer.body)) {
      std::string target = resolved(form->action, address);
      const std::string fields = form_encoded(form->fields);
      const bool post = form->method == "post";
      if (!post) target = target.substr(0, target.find_first_of("?#")) + "?" + fields;
      record["page"] = {{"status", page_answer.status},
                        {"content_type", page_answer.content_type},
                        {"method", post ? "POST" : "GET"},
                        {"action", target}};
      page_answer = fetch(target, post ? std::optional<std::string>(fields) : std::nullopt);
    }
  }
  const std::string location = page_answer.location;
  record["authorize"] = {{"status", page_answer.status}, {"location", location}, {"error", page_answer.error}};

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
    // Tells the test that the connection is held (QH_BROWSER_RECORD + ".held").
    if (const std::string record_path = env("QH_BROWSER_RECORD", ""); fd >= 0 && !record_path.empty())
      std::ofstream(record_path + ".held") << ms_since(start);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    const ssize_t n = ::recv(fd, &c, 1, 0);
    const int error = errno;
    record["silent_closed_ms"] = ms_since(start);
    record["silent_read"] = n;
    // How the connection ended: "closed" (an orderly end), "reset", "timed out"
    // (this browser's own wait), "data" (the launcher sent something).
    record["silent_end"] = n > 0                                      ? "data"
                           : n == 0                                   ? "closed"
                           : error == EAGAIN || error == EWOULDBLOCK  ? "timed out"
                                                                      : "reset";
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

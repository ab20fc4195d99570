/*
 * Serves the browser's sign-in step of the demo service. A GET shows a page with one button, and
 * the button POSTs to the same target, so both requests run through the same path, method,
 * redirect_uri and state checks. Only a POST that passes them is handed to pass_on, whose Location
 * is checked against redirect_uri before the browser is sent there. Nothing is kept between the
 * two requests; the query string carries everything.
 */
#include "sign_in_page.hpp"

#include <algorithm>
#include <optional>

#include <qh_base/ascii.hpp>
#include <qh_base/html.hpp>

#include "demo_content.hpp"

namespace qh_testkit::demo {
namespace {

constexpr std::string_view kCallbackPrefix = "http://localhost:";

// The decoded value of a query parameter; nullopt when it is missing or
// given more than once (the page and the stand-in must read the same one).
std::optional<std::string> single_value(std::string_view query, std::string_view name) {
  // Set at the first match, so a second match returns nullopt even when both values are equal.
  std::optional<std::string> found;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto eq = part.find('=');
    // The name is decoded before comparing, so "st%61te=1&state=2" counts as state given twice.
    if (percent_decoded(part.substr(0, eq)) == name) {
      if (found) return std::nullopt;
      // A bare name without '=' counts as present with an empty value, which differs from a
      // missing one here; both callers then refuse the empty value.
      found = eq == std::string_view::npos ? std::string() : percent_decoded(part.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return found;
}

// "http://localhost:<port>", the only address the launcher listens on.
bool is_launcher_callback(std::string_view address) {
  if (!address.starts_with(kCallbackPrefix)) return false;
  const std::string_view port = address.substr(kCallbackPrefix.size());
  // Five digits at most keep value at 99999 or below, so the sum can't overflow. Refusing a
  // leading zero rules out port 0 and second spellings such as "080".
  if (port.empty() || port.size() > 5 || port.front() == '0') return false;
  unsigned value = 0;
  for (const char c : port) {
    if (!qh_base::is_ascii_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  // Five digits can still be too large: 70000 gets this far and is refused.
  return value <= 65535;
}

bool is_state(std::string_view state) {
  return state.size() == 32 &&
         std::ranges::all_of(state, [](char c) { return qh_base::is_ascii_hex_digit(c) && !qh_base::is_ascii_upper(c); });
}

Reply refused(int status, std::string why) {
  Reply reply = Reply::text(status, std::move(why));
  reply.headers.emplace_back("Cache-Control", "no-store");
  return reply;
}

// The page: a short note and one button whose form posts the same address.
std::string page_html(const std::string& target, std::string_view player) {
  // The player name and the target are both escaped, since either may hold characters with a
  // meaning in HTML. The browser undoes this in the action attribute, so "&amp;" is posted as "&"
  // and the query arrives unchanged.
  const std::string name = qh_base::escape_html(player);
  return "<!DOCTYPE html>\n"
         "<html lang=\"ru\">\n"
         "<head>\n"
         "<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
         "<title>Квендархольм — демо-вход</title>\n"
         "<style>\n"
         "body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;\n"
         "       background: #1d2027; color: #e8e4dc; font-family: sans-serif; }\n"
         "main { max-width: 26rem; padding: 2rem 2.5rem; background: #2a2e38; border-radius: 12px; text-align: center; }\n"
         "h1 { margin: 0 0 0.75rem; font-size: 1.5rem; }\n"
         "p { margin: 0 0 1.5rem; line-height: 1.4; opacity: 0.85; }\n"
         "button { padding: 0.7rem 1.8rem; border: 0; border-radius: 8px; background: #c9953c; color: #1d2027;\n"
         "         font-size: 1rem; font-weight: bold; cursor: pointer; }\n"
         "</style>\n"
         "</head>\n"
         "<body>\n"
         "<main>\n"
         "<h1>Демо-вход Квендархольма</h1>\n"
         "<p>Это демо-сервис на вашем компьютере, а не сайт Microsoft: пароль не нужен. Нажмите кнопку, и "
         "лаунчер войдёт как " +
         name +
         ".</p>\n"
         "<form method=\"post\" action=\"" +
         qh_base::escape_html(target) +
         "\">\n"
         "<button type=\"submit\">Войти как " +
         name +
         "</button>\n"
         "</form>\n"
         "</main>\n"
         "</body>\n"
         "</html>\n";
}

}  // namespace

Reply sign_in_page(const Request& request, std::string_view player, const PassOn& pass_on) {
  const auto question = request.target.find('?');
  // Without a '?', question is npos and substr yields the whole target.
  if (request.target.substr(0, question) != kAuthorizePath) return Reply::text(404, "not found");
  if (request.method != "GET" && request.method != "POST") {
    Reply reply = Reply::text(405, "GET or POST");
    reply.headers.emplace_back("Allow", "GET, POST");
    return reply;
  }
  const std::string_view query =
      question == std::string::npos ? std::string_view() : std::string_view(request.target).substr(question + 1);
  const auto redirect = single_value(query, "redirect_uri");
  if (!redirect || !is_launcher_callback(*redirect))
    return refused(400, "redirect_uri: only the launcher's own address http://localhost:<port> is accepted");
  const auto state = single_value(query, "state");
  if (!state || !is_state(*state)) return refused(400, "state: 32 lower-case hex digits expected");

  // A GET ends here without calling pass_on, so loading or reloading the page issues no code.
  if (request.method == "GET") {
    Reply reply = Reply::text(200, page_html(request.target, player));
    // Assigning the list replaces any headers Reply::text had set.
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    return reply;
  }

  // The button: the stand-in issues the code and names the launcher's address.
  Reply answer = pass_on(request.target);
  for (const auto& [name, value] : answer.headers) {
    if (!qh_base::iequals(name, "Location")) continue;
    // The "/" closes the port number: without it, a redirect_uri ending in :2558 would also match
    // a Location at :25585.
    if (!value.starts_with(*redirect + "/")) return refused(502, "the sign-in service sent the browser elsewhere");
    // 303 makes the browser follow with a GET instead of repeating the POST.
    Reply reply = Reply::redirect(303, value);
    reply.headers.emplace_back("Cache-Control", "no-store");
    return reply;
  }
  // With no Location header, the answer from pass_on goes to the browser as it is.
  return answer;
}

}  // namespace qh_testkit::demo

/*
 * Runs the interactive browser sign-in from start to stored account. authenticate binds a loopback
 * listener, opens the authorization page with that port and a random state, and waits for the
 * browser to come back. The returned state must match before the code is exchanged for tokens;
 * minecraft_login then gets the profile, and the record is saved on a blocking worker. The store's
 * lock is taken after the browser step and covers everything from the code exchange to the save.
 */
#include <qh_auth/sign_in.hpp>

#include <array>
#include <exception>
#include <optional>
#include <system_error>
#include <utility>

#include <asio/error.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <qh_auth/chain.hpp>
#include <qh_auth/service.hpp>
#include <qh_base/hex.hpp>
#include <qh_base/try.hpp>
#include <qh_platform/open.hpp>
#include <qh_rt/blocking.hpp>
#include <qh_rt/mutex.hpp>
#include <qh_log/log.hpp>

#include "aes_gcm.hpp"
#include "printable.hpp"

namespace qh_auth::service {
namespace {

// The wait for the browser, its outcome or the description of what broke it.
asio::awaitable<std::expected<CallbackOutcome, AuthError>> wait_for_browser(CallbackListener listener,
                                                                           std::uint16_t port,
                                                                           std::chrono::milliseconds time_limit,
                                                                           qh_rt::CancellationToken cancel,
                                                                           ListenerLimits limits) {
  try {
    co_return co_await wait_for_oauth_callback(std::move(listener), port, time_limit, std::move(cancel), limits);
  } catch (const std::system_error& e) {
    // Turning this into an AuthError would let an aborted coroutine carry on as if the wait had
    // merely failed.
    if (e.code() == asio::error::operation_aborted) throw;  // our own task was aborted
    co_return auth_error(AuthErrorKind::Internal, e.what());
  } catch (const std::exception& e) {
    co_return auth_error(AuthErrorKind::Internal, e.what());
  }
}

}  // namespace

// Adapts the platform call to the BrowserOpener signature; since authenticate receives the opener
// as a parameter, another one can be passed instead.
BrowserOpener system_browser_opener() {
  return [](const std::string& address) -> std::expected<void, AuthError> {
    if (auto opened = qh_platform::open::open_url(address); !opened) {
      return auth_error(AuthErrorKind::Browser, opened.error().to_string());
    }
    return {};
  };
}

// redirect_uri is already percent-encoded in the format text: port 50123 gives
// http%3A%2F%2Flocalhost%3A50123. Decoded, it must equal the redirect address passed to
// exchange_code, as OAuth compares the two. state is inserted unencoded, which suits the hex text
// of new_state.
std::string authorization_url(const chain::ChainConfig& config, std::uint16_t port, std::string_view state) {
  return fmt::format(
      "{}/oauth20_authorize.srf?client_id={}&response_type=code&redirect_uri=http%3A%2F%2Flocalhost%3A{}"
      "&scope=XboxLive.signin+offline_access&state={}&prompt=select_account",
      config.authorize_address, config.client_id, port, state);
}

// 16 random bytes become 32 hex digits. A failed generator gives nullopt, so no sign-in starts
// with a predictable state.
std::optional<std::string> new_state() {
  std::array<std::uint8_t, 16> bytes{};
  if (!detail::fill_random(bytes)) return std::nullopt;
  return qh_base::to_hex(bytes);
}

asio::awaitable<std::expected<store::Json, AuthError>> authenticate(store::AccountStore store,
                                                                   BrowserOpener open_browser,
                                                                   ListenerLimits limits) {
  qh_log::info("[MicrosoftAuth] authenticate() called");
  store.cancel_flag->exchange(false);  // a cancellation left from an earlier sign-in does not count

  // Bound before the browser opens, because the port is part of the authorization address and the
  // redirect needs something listening.
  auto listener = QH_CO_TRY(CallbackListener::bind_loopback());
  const std::uint16_t port = listener.port();
  const auto made_state = new_state();
  if (!made_state) co_return auth_error(AuthErrorKind::Internal, "random generator failed");
  const std::string& state = *made_state;
  QH_CO_TRY_VOID(open_browser(authorization_url(store.chain, port, state)));  // the listener closes here

  auto outcome = co_await wait_for_browser(std::move(listener), port, store.callback_timeout,
                                           store.cancel_flag->token(), limits);
  if (!outcome) co_return std::unexpected(outcome.error());
  if (auto* failed = std::get_if<CallbackOutcome::Failed>(&outcome->kind)) co_return std::unexpected(failed->error);
  if (auto* denied = std::get_if<CallbackOutcome::Denied>(&outcome->kind)) {
    qh_log::error("[MicrosoftAuth] OAuth error: {}", detail::printable(denied->error));
    co_return auth_error(AuthErrorKind::Denied, denied->error);
  }
  // Failed and Denied have returned by now; std::get would throw for any alternative other than
  // Code.
  const auto& code = std::get<CallbackOutcome::Code>(outcome->kind);
  // Checked before the code is used: a callback that does not carry this sign-in's state never
  // reaches the token exchange.
  if (code.state != state) {
    qh_log::error("[MicrosoftAuth] OAuth state mismatch — возможная CSRF-атака, отклоняем");
    co_return auth_error(AuthErrorKind::StateMismatch, "Ошибка безопасности авторизации (несовпадение state)");
  }

  // Taken only now so that other users of the store do not wait while someone is at the browser.
  // The guard lives to the end of the coroutine, which gives save_user_auth the lock it counts on.
  const auto held = co_await store.lock->lock();
  const chain::ChainClient client{store.http_client, store.chain};
  auto tokens = co_await chain::exchange_code(client, code.code, fmt::format("http://localhost:{}", port));
  if (!tokens) co_return std::unexpected(tokens.error());
  auto login = co_await minecraft_login(store, *tokens);
  if (!login) co_return std::unexpected(login.error());

  // Stays empty when the profile has no string "name"; the record is then stored under the empty
  // key.
  std::string account_name;
  if (login->profile.is_object()) {
    const auto name = login->profile.find("name");
    if (name != login->profile.end() && name->is_string()) account_name = name->get<std::string>();
  }
  // store.clock, when set, replaces the system time in the computation of expiresAt.
  const std::uint64_t now = store.clock ? store.clock() : now_ms();
  store::Json record = build_account_record(*tokens, login->minecraft_access_token, login->profile, now);
  // Captures by value, so the job run by run_blocking does not refer to locals of this coroutine.
  // The record already holds its own copy of the profile, which is why login->profile can be moved
  // out at the end.
  auto save = [store, account_name, record = std::move(record)] { return save_user_auth(store, account_name, record); };
  QH_CO_TRY_VOID(co_await qh_rt::run_blocking(std::move(save)));

  qh_log::info("[MicrosoftAuth] Token exchange result: true OK");
  co_return std::move(login->profile);
}

}  // namespace qh_auth::service

// The auth store: the start-up account check and identity, sign-in, logout,
// taking over an account, and the nickname.
#include "qh_ui/state/auth.hpp"

#include <chrono>
#include <variant>

#include <qh_base/unicode.hpp>
#include <qh_gui/native.hpp>
#include <qh_log/log.hpp>
#include <qh_logic/rules.hpp>

#include "qh_ui/sound.hpp"
#include "qh_ui/state/boxes.hpp"
#include "qh_ui/stores.hpp"

namespace qh_ui::state::auth {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;
using Account = std::optional<std::pair<std::string, qh_core::MinecraftProfile>>;

std::optional<std::string> chosen_skin_url(const qh_core::MinecraftProfile& profile) {
  const qh_core::ProfileSkin* chosen = nullptr;
  for (const auto& skin : profile.skins) {
    if (skin.state == "ACTIVE") {
      chosen = &skin;
      break;
    }
  }
  if (chosen == nullptr && !profile.skins.empty()) chosen = &profile.skins.front();
  if (chosen == nullptr || chosen->url.empty()) return std::nullopt;
  return chosen->url;
}

Task<void> AuthStore::check_account(Context<AuthStore>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<AuthStore> self, App& app) -> Task<void> {
    // The timer exists before the core is asked; an answer ready together
    // with the timer counts as an answer.
    auto timeout = app.spawn([](App& a) -> Task<void> { co_await a.timer(30s); });
    auto answer = app.spawn([core](App& a) -> Task<std::optional<Account>> {
      co_return co_await stores::await_core(a, core->get_profile());
    });
    auto first = co_await app.first_of(std::move(answer), std::move(timeout));
    Account found;
    if (first.index() == 0) {
      if (auto& got = std::get<0>(first)) found = std::move(*got);
    } else {
      qh_log::warn("[UI] Microsoft account check timed out");
    }
    (void)self.update(app, [&](AuthStore& s, Context<AuthStore>& c) {
      // No account (or no answer) leaves an account taken over meanwhile.
      if (found) s.account = std::move(found);
      s.account_known = true;
      c.notify();
    });
  });
}

void AuthStore::handle_sign_in_click(App& cx) {
  auto auth = stores::Stores::get(cx).auth;
  if (auth.read().signing_in) return;
  sound::play(cx, sound::SoundKind::Click);
  auth.update(cx, [](AuthStore& s, Context<AuthStore>& c) { s.sign_in(c); });
}

void AuthStore::sign_in(Context<AuthStore>& cx) {
  if (signing_in) return;
  signing_in = true;
  cx.notify();
  auto core = stores::Stores::get(cx.app()).core;
  sign_in_task = cx.spawn([core](WeakEntity<AuthStore> self, App& app) -> Task<void> {
    auto result = co_await stores::await_core(app, core->sign_in_microsoft());
    if (result && *result) {
      qh_core::MinecraftProfile profile = std::move(**result);
      std::string name = profile.name;
      (void)self.update(app, [&](AuthStore& s, Context<AuthStore>& c) {
        s.apply_account(std::move(name), std::move(profile), c);
      });
    } else if (result && result->error().kind != qh_core::ErrorKind::Cancelled) {
      const std::string& why = result->error().message;
      const std::string message = kSignInErrorPrefix + (why.empty() ? std::string(qh_core::kUnknownError) : why);
      qh_log::error("[UI] Microsoft auth error: {}", message);
      // A named request: GCC 12 destroys a braced temporary in a co_await twice.
      qh_gui::MessageBoxRequest request{.title = kProductTitle, .text = message, .level = qh_gui::MessageLevel::Information};
      co_await show_box(app, std::move(request));
    }
    (void)self.update(app, [](AuthStore& s, Context<AuthStore>& c) {
      s.signing_in = false;
      c.notify();
    });
  });
}

void AuthStore::handle_logout_click(App& cx) {
  sound::play(cx, sound::SoundKind::Click);
  stores::Stores::get(cx).auth.update(cx, [](AuthStore& s, Context<AuthStore>& c) { s.logout(c); });
}

void AuthStore::logout(Context<AuthStore>& cx) {
  if (!account || account->first.empty()) return;
  auto core = stores::Stores::get(cx.app()).core;
  logout_task = cx.spawn([core, name = account->first](WeakEntity<AuthStore> self, App& app) -> Task<void> {
    (void)co_await stores::await_core(app, core->logout(name));
    (void)self.update(app, [](AuthStore& s, Context<AuthStore>& c) {
      s.account.reset();
      s.sync_skin(c);
    });
  });
}

void AuthStore::apply_account(std::string name, qh_core::MinecraftProfile profile, Context<AuthStore>& cx) {
  account.emplace(std::move(name), std::move(profile));
  account_known = true;
  sync_skin(cx);
  nickname_error.reset();
  cx.notify();
}

void AuthStore::replace_nickname(std::string text, Context<AuthStore>& cx) {
  if (text == nickname) return;
  nickname = std::move(text);
  ++nickname_revision;
  cx.notify();
}

void AuthStore::set_nickname(std::string text, Context<AuthStore>& cx) {
  if (account) return;
  nickname = text;
  if (auto error = qh_logic::nickname_error(text)) {
    nickname_error = std::string(*error);
  } else {
    nickname_error.reset();
  }
  auto stores = stores::Stores::get(cx.app());
  stores.skin.update(cx.app(), [&](skin::SkinStore& s, Context<skin::SkinStore>& sc) {
    s.schedule_player(std::string(qh_base::unicode::trim_white_space(text)), sc);
  });
  stores.settings.update(cx.app(), [&](settings::SettingsStore& s, Context<settings::SettingsStore>& sc) {
    s.set_username(std::move(text), sc);
  });
  cx.notify();
}

void AuthStore::sync_skin(Context<AuthStore>& cx) {
  auto skin = stores::Stores::get(cx.app()).skin;
  if (account && !account->first.empty()) {
    std::string name = account->first;
    auto url = chosen_skin_url(account->second);
    skin.update(cx.app(), [&](skin::SkinStore& s, Context<skin::SkinStore>& sc) { s.set_player(name, url, sc); });
    replace_nickname(std::move(name), cx);
    nickname_error.reset();
  } else {
    const std::string trimmed(qh_base::unicode::trim_white_space(nickname));
    skin.update(cx.app(), [&](skin::SkinStore& s, Context<skin::SkinStore>& sc) { s.set_player(trimmed, std::nullopt, sc); });
  }
  cx.notify();
}

void AuthStore::report_nickname_error(std::string message, Context<AuthStore>& cx) {
  nickname_error = std::move(message);
  ++nickname_error_revision;
  cx.notify();
}

void AuthStore::clear_nickname_error(Context<AuthStore>& cx) {
  if (!nickname_error) return;
  nickname_error.reset();
  cx.notify();
}

}  // namespace qh_ui::state::auth

namespace qh_ui {

qh_gui::Task<void> restore_identity(qh_gui::App& cx, qh_gui::Task<void> account_check) {
  using state::auth::AuthStore;
  auto stores = stores::Stores::get(cx);
  // The settings are read at once, not after the account check (up to 30 s
  // offline): the settings dialog shows and saves the player's own values.
  auto load = stores.settings.update(cx, [](state::settings::SettingsStore& s, qh_gui::Context<state::settings::SettingsStore>& c) {
    return s.load(c);
  });
  co_await account_check;
  co_await load;
  stores.auth.update(cx, [](AuthStore& s, qh_gui::Context<AuthStore>& c) {
    s.sync_skin(c);
    c.notify();
  });
  const bool has_account = stores.auth.read().account.has_value();
  const std::string username = stores.settings.read().settings.username;
  if (!has_account && !username.empty()) {
    stores.auth.update(cx, [&](AuthStore& s, qh_gui::Context<AuthStore>& c) { s.replace_nickname(username, c); });
    stores.skin.update(cx, [&](state::skin::SkinStore& s, qh_gui::Context<state::skin::SkinStore>& c) {
      s.set_player(username, std::nullopt, c);
    });
  }
}

}  // namespace qh_ui

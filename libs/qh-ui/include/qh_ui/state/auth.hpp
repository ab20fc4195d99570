// Who is going to play: the offline nickname, or the Microsoft account that
// the core signed in. The start-up account check, sign-in, logout and taking
// over an account the core reports.
//
//   auto check = store.check_account(cx);                 // the start-up task
//   cx.app().spawn(restore_identity(std::move(check)))…   // then the identity
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <qh_core/minecraft_profile.hpp>
#include <qh_gui/entity.hpp>
#include <qh_gui/task.hpp>

namespace qh_ui::state::auth {

inline constexpr const char* kSignInErrorPrefix = "Ошибка авторизации: ";
inline constexpr const char* kProductTitle = "Quendarholm Launcher";

struct AuthStore {
  std::string nickname;
  std::uint64_t nickname_revision = 0;
  std::optional<std::string> nickname_error;
  std::uint64_t nickname_error_revision = 0;
  std::optional<std::pair<std::string, qh_core::MinecraftProfile>> account;
  qh_gui::Task<void> sign_in_task;
  qh_gui::Task<void> logout_task;
  bool signing_in = false;
  bool account_known = false;

  // The start-up account check (30 s at most); the caller keeps the task.
  [[nodiscard]] qh_gui::Task<void> check_account(qh_gui::Context<AuthStore>& cx);
  // The sign-in button: nothing while a sign-in runs, else the click sound
  // and sign_in.
  static void handle_sign_in_click(qh_gui::App& cx);
  void sign_in(qh_gui::Context<AuthStore>& cx);
  // The logout button: the click sound, then logout.
  static void handle_logout_click(qh_gui::App& cx);
  void logout(qh_gui::Context<AuthStore>& cx);
  // Makes (name, profile) the account in use.
  void apply_account(std::string name, qh_core::MinecraftProfile profile, qh_gui::Context<AuthStore>& cx);
  // Sets the nickname from the store's side (counts a revision).
  void replace_nickname(std::string text, qh_gui::Context<AuthStore>& cx);
  // The nickname input, as typed.
  void set_nickname(std::string text, qh_gui::Context<AuthStore>& cx);
  // Tells the skin store whose face to show.
  void sync_skin(qh_gui::Context<AuthStore>& cx);
  void report_nickname_error(std::string message, qh_gui::Context<AuthStore>& cx);
  void clear_nickname_error(qh_gui::Context<AuthStore>& cx);

  // The name of the Microsoft account, when one is in use.
  [[nodiscard]] const std::string* account_name() const { return account ? &account->first : nullptr; }
};

// The skin URL of a profile: the first ACTIVE skin's, else the first skin's;
// nothing for no skin or an empty URL.
[[nodiscard]] std::optional<std::string> chosen_skin_url(const qh_core::MinecraftProfile& profile);

}  // namespace qh_ui::state::auth

namespace qh_ui {

// Loads the settings at once; once they and the start-up account check are
// done, shows the account's skin, or takes the saved username as the nickname
// when there is no account.
[[nodiscard]] qh_gui::Task<void> restore_identity(qh_gui::App& cx, qh_gui::Task<void> account_check);

}  // namespace qh_ui

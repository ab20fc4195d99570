// The auth store: the start-up account check and identity, sign-in, logout,
// accounts the core reports, and the nickname.
#include <chrono>
#include <optional>
#include <string>

#include "store_fixture.hpp"

namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;
using qh_core::MinecraftProfile;
using qh_gui::Context;
using qh_ui::state::auth::AuthStore;
using Ctx = Context<AuthStore>;
using Account = qh_testkit::FakeCore::Account;

// Builds a profile whose skins, given as (state, url) pairs, keep the order they are passed in.
// The order matters: chosen_skin_url falls back on the first skin when none is active.
MinecraftProfile profile(std::string name, std::vector<std::pair<std::string, std::string>> skins = {}) {
  MinecraftProfile p;
  p.id = "0f3c";
  p.name = std::move(name);
  for (auto& [state, url] : skins) {
    qh_core::ProfileSkin s;
    s.state = state;
    s.url = url;
    p.skins.push_back(s);
  }
  return p;
}

class AuthTest : public qh_ui::testing::StoreTest {
 protected:
  template <class F>
  decltype(auto) auth(F&& f) {
    return with(stores().auth, std::forward<F>(f));
  }
  const AuthStore& read() { return stores().auth.read(); }

  // Starts an account check and runs the pending work, so the request has reached the fake core
  // before a test moves the clock or completes it. The task comes back unawaited: a test can ask
  // it is_ready() or hand it to restore_identity.
  qh_gui::Task<void> check() {
    auto task = auth([](AuthStore& s, Ctx& c) { return s.check_account(c); });
    run();
    return task;
  }
  // Copies the name and url of each skin lookup the fake core has recorded. The record grows over
  // the whole test, so callers look at back() or compare the size with an earlier one.
  std::vector<std::pair<std::string, std::optional<std::string>>> skin_lookups() {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (auto& [name, url] : core->get_skin_op.args()) out.emplace_back(name, url);
    return out;
  }
};

TEST_F(AuthTest, AccountCheckAnswersAndTimesOut) {
  // An answer that names an account beats one taken over while the check was pending; an empty
  // answer or a time-out leaves that one alone. So Bob survives two of the cases and gives way to
  // Anna in the last.
  struct Case {
    const char* name;
    bool answers;
    Account answer;
    bool taken_over_meanwhile;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {"an account", true, Account{{"Anna", profile("Anna")}}, false, "Anna"},
      {"no account", true, std::nullopt, false, std::nullopt},
      {"time-out", false, std::nullopt, false, std::nullopt},
      {"no account keeps one taken over meanwhile", true, std::nullopt, true, "Bob"},
      {"time-out keeps one taken over meanwhile", false, std::nullopt, true, "Bob"},
      {"an account replaces one taken over meanwhile", true, Account{{"Anna", profile("Anna")}}, true, "Anna"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stores are shared by all cases, so the account and the known flag left by the previous
    // case must go first; otherwise account_known would already be true before the check ends.
    auth([](AuthStore& s, Ctx&) {
      s.account.reset();
      s.account_known = false;
    });
    auto task = check();
    if (c.taken_over_meanwhile) auth([](AuthStore& s, Ctx& cx) { s.apply_account("Bob", profile("Bob"), cx); });
    if (c.answers) {
      // One second inside the 30 s limit, so the answer still counts; the other branch lets the
      // full 30 s pass with no answer.
      advance(29s);
      core->get_profile_op.complete(c.answer);
      run();
    } else {
      advance(30s);
      EXPECT_EQ(log.messages(qh_log::Level::Warn).back(), "[UI] Microsoft account check timed out");
    }
    EXPECT_TRUE(task.is_ready());
    // Known means the check has ended, not that there is an account: a time-out sets it too.
    EXPECT_TRUE(read().account_known);
    EXPECT_EQ(read().account ? std::optional<std::string>(read().account->first) : std::nullopt, c.account);
    core->get_profile_op.complete(std::nullopt);  // a late answer changes nothing
    run();
    EXPECT_EQ(read().account ? std::optional<std::string>(read().account->first) : std::nullopt, c.account);
  }
}

TEST_F(AuthTest, StartUpIdentity) {
  struct Case {
    const char* name;
    Account account;
    std::string username;
    std::string nickname;
    std::uint64_t revision;
    std::pair<std::string, std::optional<std::string>> lookup;  // empty name: none
  };
  const Case cases[] = {
      {"account with its active skin", Account{{"Anna", profile("Anna", {{"INACTIVE", "u1"}, {"ACTIVE", "u2"}})}},
       "Saved_Name", "Anna", 1, {"Anna", "u2"}},
      {"saved username", std::nullopt, "Saved_Name", "Saved_Name", 1, {"Saved_Name", std::nullopt}},
      {"nothing saved", std::nullopt, "", "", 0, {"", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qh_ui::testing::StoreTest* fresh = this;
    (void)fresh;
    qh_ui::stores::Stores::init(core, *t);  // a fresh set of stores for each case
    core->get_profile_op.answer_always(c.account);
    qh_core::settings::Settings saved;
    saved.username = c.username;
    core->get_settings_op.answer_always(saved);
    core->get_system_memory_mb_op.answer_always(16384);
    // The fake core outlives the fresh stores, so lookups of earlier cases are still in its
    // record; only growth past this count belongs to this case.
    const std::size_t lookups_before = core->get_skin_op.calls();
    auto check_task = check();
    // restore_identity takes over the check's task, hence the move into the lambda and the
    // mutable. The first case shows the order of preference: with both an account and a saved
    // name, the nickname becomes Anna, not Saved_Name.
    auto restore = t->spawn([&, check_task = std::move(check_task)](qh_gui::App& cx) mutable {
      return qh_ui::restore_identity(cx, std::move(check_task));
    });
    run();
    EXPECT_TRUE(restore.is_ready());
    EXPECT_EQ(read().nickname, c.nickname);
    EXPECT_EQ(read().nickname_revision, c.revision);
    const auto lookups = skin_lookups();
    if (c.lookup.first.empty()) {
      EXPECT_EQ(lookups.size(), lookups_before);
    } else {
      ASSERT_GT(lookups.size(), lookups_before);
      EXPECT_EQ(lookups.back(), c.lookup);
    }
  }
}

TEST_F(AuthTest, SignIn) {
  struct Case {
    const char* name;
    std::optional<qh_core::CommandError> error;
    // The text of the message box, or none when no box may open. A cancelled sign-in ends silently
    // though it is an error; an error with an empty message gets a general text after the same
    // prefix.
    std::optional<std::string> box;
  };
  const Case cases[] = {
      {"success", std::nullopt, std::nullopt},
      {"cancelled", qh_core::CommandError::make(qh_core::ErrorKind::Cancelled, "Cancelled"), std::nullopt},
      {"empty error", qh_core::CommandError::make(qh_core::ErrorKind::SignIn, ""),
       "Ошибка авторизации: Неизвестная ошибка"},
      {"error", qh_core::CommandError::make(qh_core::ErrorKind::SignIn, "XSTS refused"),
       "Ошибка авторизации: XSTS refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the account the success case signs in, which would make the last check of the later
    // cases fail.
    auth([](AuthStore& s, Ctx&) { s.account.reset(); });
    const std::size_t errors_before = log.messages(qh_log::Level::Error).size();
    const std::size_t sounds_before = sounds().size();
    AuthStore::handle_sign_in_click(*t);
    AuthStore::handle_sign_in_click(*t);  // ignored while signing in, without a sound
    run();
    EXPECT_EQ(sounds().size(), sounds_before + 1);
    EXPECT_EQ(sounds().back(), qh_ui::sound::SoundKind::Click);
    EXPECT_TRUE(read().signing_in);
    EXPECT_EQ(core->sign_in_microsoft_op.waiting(), 1u);
    if (c.error) {
      core->sign_in_microsoft_op.complete(std::unexpected(*c.error));
    } else {
      core->sign_in_microsoft_op.complete(profile("Anna"));
    }
    run();
    if (c.box) {
      ASSERT_EQ(boxes->open_boxes().size(), 1u);
      EXPECT_EQ(boxes->open_boxes()[0].text, *c.box);
      EXPECT_EQ(boxes->open_boxes()[0].title, "Quendarholm Launcher");
      EXPECT_EQ(boxes->open_boxes()[0].level, qh_gui::MessageLevel::Information);
      EXPECT_EQ(log.messages(qh_log::Level::Error).back(), "[UI] Microsoft auth error: " + *c.box);
      EXPECT_TRUE(read().signing_in) << "until the box is closed";
      // The sign-in ends when the box is closed, so this and the run must come before signing_in
      // is checked below.
      boxes->close_oldest();
      run();
    } else {
      EXPECT_TRUE(boxes->open_boxes().empty());
      EXPECT_EQ(log.messages(qh_log::Level::Error).size(), errors_before);
    }
    EXPECT_FALSE(read().signing_in);
    EXPECT_EQ(read().account.has_value(), !c.error.has_value());
  }
}

TEST_F(AuthTest, LogoutAndTheNickname) {
  auth([](AuthStore& s, Ctx& c) {
    s.nickname = "  Nick_1 ";
    s.apply_account("Anna", profile("Anna", {{"ACTIVE", "https://t/skin"}}), c);
  });
  run();
  EXPECT_EQ(read().nickname, "Anna");
  // Typing is ignored while an account is in use.
  auth([](AuthStore& s, Ctx& c) { s.set_nickname("Other", c); });
  EXPECT_EQ(read().nickname, "Anna");

  AuthStore::handle_logout_click(*t);
  run();
  ASSERT_EQ(core->logout_op.args().size(), 1u);
  EXPECT_EQ(std::get<0>(core->logout_op.args()[0]), "Anna");
  core->logout_op.complete();
  run();
  EXPECT_FALSE(read().account.has_value());
  EXPECT_TRUE(read().account_known);
  // The nickname Anna stays after logout, but its skin is now looked up by name alone, without the
  // url from the account's profile.
  EXPECT_EQ(skin_lookups().back(), (std::pair<std::string, std::optional<std::string>>{"Anna", std::nullopt}));

  // Without an account the logout button does nothing more, but it clicks.
  AuthStore::handle_logout_click(*t);
  run();
  EXPECT_EQ(core->logout_op.calls(), 1u);
  EXPECT_EQ(sounds(), std::vector(2, qh_ui::sound::SoundKind::Click));

  qh_ui::testing::NotifyCounter<AuthStore> n(*t, stores().auth);
  // Taken while the nickname is Anna and compared twice below: neither setting the same name again
  // nor typing a new one raises it.
  const auto revision = read().nickname_revision;
  auth([](AuthStore& s, Ctx& c) { s.replace_nickname("Anna", c); });
  run();
  EXPECT_EQ(n.count(), 0);
  EXPECT_EQ(read().nickname_revision, revision);

  // Typing: the error is the untrimmed rule's, the skin and the settings follow.
  auth([](AuthStore& s, Ctx& c) { s.set_nickname(" Steve ", c); });
  run();
  EXPECT_EQ(read().nickname, " Steve ");
  // " Steve " has 7 characters, within 3 to 16, so it is the spaces that break the rule. The text
  // is kept and saved as typed despite the error.
  EXPECT_EQ(read().nickname_error, std::optional<std::string>("Никнейм должен быть 3-16 символов (A-Z, a-z, 0-9, _)"));
  EXPECT_EQ(read().nickname_revision, revision);
  EXPECT_EQ(stores().settings.read().settings.username, " Steve ");
  // The skin lookup is read after this wait, and it has the trimmed name, unlike the nickname and
  // the settings.
  advance(400ms);
  EXPECT_EQ(skin_lookups().back().first, "Steve");
}

TEST_F(AuthTest, ChosenSkinUrl) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> skins;
    std::optional<std::string> url;
  };
  // A skin whose state is exactly ACTIVE wins, else the first in the list: lower-case "active"
  // does not count, so that case gives "a". A chosen skin with an empty url gives none, the same
  // as no skins.
  const Case cases[] = {
      {"active second", {{"INACTIVE", "a"}, {"ACTIVE", "b"}}, "b"},
      {"none active", {{"INACTIVE", "a"}, {"active", "b"}}, "a"},
      {"no skins", {}, std::nullopt},
      {"empty url", {{"ACTIVE", ""}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qh_ui::state::auth::chosen_skin_url(profile("x", c.skins)), c.url);
  }
}

}  // namespace

}  // namespace QH_TEST_FILE

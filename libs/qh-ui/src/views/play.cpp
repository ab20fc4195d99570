// The play panel: the nickname input and its binding to the account store.
#include "qh_ui/views/play.hpp"

#include <string>
#include <utility>

#include <qh_game/crash.hpp>

#include "qh_ui/stores.hpp"
#include "qh_ui/widgets/color.hpp"

namespace qh_ui::views::play {
namespace {

using widgets::Color;
using widgets::to_rgba;

qh_gui::Entity<qh_gui::TextInput> make_nickname_input(qh_gui::App& cx) {
  return cx.new_entity<qh_gui::TextInput>([](auto&) {
    qh_gui::TextInput input;
    input.set_placeholder(kNicknamePlaceholder);
    input.set_edit_predicate(nickname_fits);
    input.set_colors({.text = to_rgba(Color::hex(0xfafafa)),
                      .placeholder = to_rgba(Color::hex(0x52525b)),
                      .selection = to_rgba(Color::hex(0x1e90ff)),
                      .caret = to_rgba(Color::hex(0xfafafa))});
    return input;
  });
}

bool signed_in(const state::auth::AuthStore& auth) {
  const std::string* name = auth.account_name();
  return name != nullptr && !name->empty();
}

}  // namespace

bool nickname_fits(std::string_view text) {
  return qh_game::crash::truncate_utf16(text, kNicknameMaxUnits).size() == text.size();
}

PlayPanel PlayPanel::make(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  PlayPanel panel{.nickname_input = make_nickname_input(cx.app()), .subscriptions = {}};
  const qh_gui::WindowHandle w = window.handle();
  panel.subscriptions.push_back(cx.subscribe_in<qh_gui::TextInputNotice>(
      w, panel.nickname_input,
      [](PlayPanel& p, auto, const qh_gui::TextInputNotice& e, qh_gui::Window&, qh_gui::Context<PlayPanel>& pcx) {
        p.on_nickname_event(e, pcx);
      }));
  panel.subscriptions.push_back(cx.observe_in(
      w, stores::Stores::get(cx.app()).auth,
      [](PlayPanel& p, auto, qh_gui::Window& win, qh_gui::Context<PlayPanel>& pcx) {
        p.sync_nickname_input(win, pcx);
        pcx.notify();
      }));
  panel.sync_nickname_input(window, cx);
  return panel;
}

void PlayPanel::sync_nickname_input(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  qh_gui::App& app = cx.app();
  const state::auth::AuthStore& auth = stores::Stores::get(app).auth.read();
  if (auth.nickname_revision != nickname_revision_seen) {
    nickname_revision_seen = auth.nickname_revision;
    std::string text = auth.nickname;
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      input.set_text(std::move(text));
      icx.notify();
    });
  }
  if (const bool disabled = signed_in(auth); disabled != nickname_disabled) {
    nickname_disabled = disabled;
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      input.set_read_only(disabled ? qh_gui::ReadOnly::Yes : qh_gui::ReadOnly::No);
      icx.notify();
    });
  }
  if (auth.nickname_error_revision != focus_requests_seen) {
    focus_requests_seen = auth.nickname_error_revision;
    const qh_gui::FocusHandle focus = nickname_input.update(app, [&](qh_gui::TextInput& input, auto&) {
      input.ensure_focus_handle(window);
      return input.focus_handle();
    });
    window.focus(focus);  // runs the input's focus listener when it was drawn already
    // Before the input's first frame no listener runs: its caret starts here.
    nickname_input.update(app, [&](qh_gui::TextInput& input, auto& icx) {
      if (!input.is_focused_flag()) input.focus_changed(true, app.now(), icx);
    });
  }
}

void PlayPanel::on_nickname_event(const qh_gui::TextInputNotice& event, qh_gui::Context<PlayPanel>& cx) {
  using Kind = qh_gui::TextInputNotice::Kind;
  switch (event.kind) {
    case Kind::Changed: {
      std::string text = nickname_input.read().text();
      stores::Stores::get(cx.app()).auth.update(
          cx.app(), [&](state::auth::AuthStore& auth, auto& acx) { auth.set_nickname(std::move(text), acx); });
      break;
    }
    case Kind::FocusGained:
    case Kind::FocusLost:
      cx.notify();
      break;
    case Kind::Enter:
      break;
  }
}

qh_gui::Element PlayPanel::render(qh_gui::Window& window, qh_gui::Context<PlayPanel>& cx) {
  // Until the panel's account area exists the input is all it shows.
  return qh_gui::div().id("play-panel").size_full().flex_col().child(
      qh_gui::text_input(nickname_input, window, cx.app())
          .id("nickname-input")
          .w(qh_gui::pct(100))
          .py_pad(12)
          .px_pad(14)
          .text_size(14)
          .font_weight(500)
          .disabled(nickname_disabled));
}

}  // namespace qh_ui::views::play

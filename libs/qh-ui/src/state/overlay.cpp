// The overlay store: dialogs in stacking order, the confirmation, the toast,
// the crash notice and Escape.
#include "qh_ui/state/overlay.hpp"

#include <chrono>
#include <vector>

#include <qh_gui/window.hpp>

#include "qh_ui/stores.hpp"

#ifndef QH_SUPPORT_TELEGRAM
#error "QH_SUPPORT_TELEGRAM is set by the build (libs/qh-ui/CMakeLists.txt)"
#endif

namespace qh_ui::state::overlay {

using qh_gui::App;
using qh_gui::Context;
using qh_gui::Task;
using qh_gui::WeakEntity;
using namespace std::chrono_literals;

namespace {

// Answers a pending question false (when it still holds its answer).
void answer_pending_false(std::optional<ConfirmRequest>& request) {
  // The sender is taken out and the field emptied before sending, so a question is answered at
  // most once and an answered one is skipped.
  if (request && request->answer) {
    auto sender = std::move(*request->answer);
    request->answer.reset();
    sender.send(false);
  }
}

}  // namespace

// Notifies only when the dialog was not open yet. Callers that also changed its data, such as
// confirm and open_uninstall, must notify for themselves.
void OverlayStore::open_overlay(Overlay kind, Context<OverlayStore>& cx) {
  if (open.insert(kind).second) cx.notify();
}

// Closing the confirmation by any route answers its question false, so whoever waits on confirm()
// gets a reply. A kind that is not open changes nothing.
void OverlayStore::close(Overlay kind, Context<OverlayStore>& cx) {
  if (open.erase(kind) == 0) return;
  if (kind == Overlay::Confirm) {
    answer_pending_false(confirm_request);
    confirm_request.reset();
  }
  cx.notify();
}

// Clears what belongs to the dialog before closing it. close() alone would leave the settings
// draft and the image address in place.
void OverlayStore::dismiss(Overlay kind, Context<OverlayStore>& cx) {
  switch (kind) {
    case Overlay::Settings:
      stores::Stores::get(cx.app()).settings.update(
          cx.app(), [](settings::SettingsStore& s, Context<settings::SettingsStore>& scx) { s.discard_draft(scx); });
      break;
    case Overlay::Uninstall:
      // A busy uninstall keeps its dialog open; handle_escape still counts the key as used.
      if (uninstall_busy) return;
      break;
    case Overlay::ImageViewer:
      image_url.reset();
      break;
    default:
      break;
  }
  close(kind, cx);
}

qh_gui::OneshotReceiver<bool> OverlayStore::confirm(ConfirmRequestTexts texts, Context<OverlayStore>& cx) {
  auto [tx, rx] = cx.app().oneshot<bool>();
  // A question still waiting is answered false before it is replaced, otherwise its sender would
  // be lost with the old request. If B is asked while A is open, A gets false and B takes the
  // dialog.
  answer_pending_false(confirm_request);
  confirm_request = ConfirmRequest{std::move(texts.title), std::move(texts.message), std::move(texts.confirm_label),
                                   std::move(texts.cancel_label), std::move(tx)};
  open_overlay(Overlay::Confirm, cx);
  cx.notify();
  return std::move(rx);
}

void OverlayStore::answer_confirm(bool answer, Context<OverlayStore>& cx) {
  if (confirm_request) {
    if (confirm_request->answer) {
      auto sender = std::move(*confirm_request->answer);
      confirm_request->answer.reset();
      sender.send(answer);
    }
    // The request must be gone before close(), which answers false to any question it still finds.
    confirm_request.reset();
  }
  close(Overlay::Confirm, cx);
}

void OverlayStore::show_toast(std::string title, std::string message, std::uint64_t duration_ms,
                              Context<OverlayStore>& cx) {
  // The number ties the task to its toast. When toast 2 replaces toast 1, the steps that hold g =
  // 1 find another generation and change nothing.
  const std::uint64_t g = ++toast_generation;
  toast = Toast{std::move(title), std::move(message), g, false};
  cx.notify();
  // Each step acts only while this toast is the one on screen.
  toast_task = cx.spawn([g, duration_ms](WeakEntity<OverlayStore> self, App& app) -> Task<void> {
    auto step = [&](auto change) {
      (void)self.update(app, [&](OverlayStore& s, Context<OverlayStore>& c) {
        if (!s.toast || s.toast->generation != g) return;
        change(s);
        c.notify();
      });
    };
    co_await app.timer(10ms);
    step([](OverlayStore& s) { s.toast->visible = true; });
    // The first 10 ms count towards the duration: 3500 waits another 3490, then the toast is
    // hidden, and 300 ms later it is removed. The comparison keeps a duration below 10 from
    // wrapping the unsigned subtraction.
    co_await app.timer(std::chrono::milliseconds(duration_ms > 10 ? duration_ms - 10 : 0));
    step([](OverlayStore& s) { s.toast->visible = false; });
    co_await app.timer(300ms);
    step([](OverlayStore& s) { s.toast.reset(); });
  });
}

SupportContacts SupportContacts::built_in() { return {QH_SUPPORT_TELEGRAM, QH_SUPPORT_DISCORD}; }

SupportContacts SupportContacts::current(App& cx) {
  // Contacts set as an application global replace the built-in pair as a whole.
  if (const auto* set = cx.try_global<SupportContacts>()) return *set;
  return built_in();
}

void show_contact_copied_toast(App& cx, bool telegram) {
  const SupportContacts contacts = SupportContacts::current(cx);
  if (telegram) {
    stores::show_toast(cx, "Скопировано: " + contacts.telegram,
                       "Откройте Telegram → поиск → вставьте " + contacts.telegram + " → напишите сообщение");
  } else {
    stores::show_toast(cx, "Скопировано: " + contacts.discord,
                       "Откройте Discord → Добавить друга → вставьте имя → добавьте и напишите сообщение");
  }
}

Task<void> OverlayStore::load_crash_notice(Context<OverlayStore>& cx) {
  auto core = stores::Stores::get(cx.app()).core;
  return cx.spawn([core](WeakEntity<OverlayStore> self, App& app) -> Task<void> {
    auto text = co_await stores::await_core(app, core->take_last_crash());
    if (!text || !*text) co_return;
    (void)self.update(app, [&](OverlayStore& s, Context<OverlayStore>& c) { s.show_crash_notice(std::move(**text), c); });
  });
}

void OverlayStore::show_crash_notice(std::string text, Context<OverlayStore>& cx) {
  crash_text = std::move(text);
  cx.notify();
  // Unlike the toast's steps, this timer does not check whose text it clears. It relies on
  // crash_task being replaced here and emptied in dismiss_crash_notice, so that an old timer does
  // not remove a newer notice.
  crash_task = cx.spawn([](WeakEntity<OverlayStore> self, App& app) -> Task<void> {
    co_await app.timer(10s);
    (void)self.update(app, [](OverlayStore& s, Context<OverlayStore>& c) {
      s.crash_text.reset();
      c.notify();
    });
  });
}

void OverlayStore::dismiss_crash_notice(Context<OverlayStore>& cx) {
  crash_text.reset();
  crash_task = {};
  cx.notify();
}

void OverlayStore::open_image_viewer(std::string url, Context<OverlayStore>& cx) {
  image_url = std::move(url);
  open_overlay(Overlay::ImageViewer, cx);
}

void OverlayStore::open_uninstall(bool busy, Context<OverlayStore>& cx) {
  uninstall_busy = busy;
  open_overlay(Overlay::Uninstall, cx);
  // Needed when the dialog is already open: open_overlay is then silent, though the busy flag may
  // have changed.
  cx.notify();
}

void OverlayStore::set_uninstall_busy(bool busy, Context<OverlayStore>& cx) {
  if (uninstall_busy == busy) return;
  uninstall_busy = busy;
  cx.notify();
}

void OverlayStore::set_dismiss_handler(Overlay kind, DismissHandler handler) {
  dismiss_handlers[kind] = std::move(handler);
}

void OverlayStore::set_escape_action(EscapeAction action, Context<OverlayStore>& cx) {
  escape_action.emplace(std::move(action));
  cx.notify();
}

std::optional<EscapeAction> OverlayStore::take_escape_action(Context<OverlayStore>& cx) {
  if (!escape_action) return std::nullopt;
  // The action is handed out once. Moving from the optional leaves it engaged, so it has to be
  // reset as well.
  std::optional<EscapeAction> action(std::move(*escape_action));
  escape_action.reset();
  cx.notify();
  return action;
}

void open_progress(OverlayStore& store, bool flag, Context<OverlayStore>& cx) {
  if (flag) store.open_overlay(Overlay::Progress, cx);
}

// Escape is offered to one taker at a time: first the single-use action, then the handlers of the
// open dialogs, then the plain dismissal of the highest one. True means the key was used.
bool handle_escape(qh_gui::Window& window, App& cx) {
  auto overlay = stores::Stores::get(cx).overlay;
  auto action = overlay.update(cx, [](OverlayStore& s, Context<OverlayStore>& c) { return s.take_escape_action(c); });
  if (action) {
    (*action)(window, cx);
    return true;
  }
  // The handlers run outside the store's update: they may change other stores.
  std::vector<DismissHandler> handlers;
  {
    const OverlayStore& store = overlay.read();
    // Goes from the highest dialog down. The handlers are copied because one of them may open or
    // close dialogs, which would upset a walk over the open set itself.
    for (auto it = store.open.rbegin(); it != store.open.rend(); ++it) {
      if (auto h = store.dismiss_handlers.find(*it); h != store.dismiss_handlers.end() && h->second) {
        handlers.push_back(h->second);
      }
    }
  }
  for (const auto& handler : handlers) {
    // A handler that returns false passes the key on to the next dialog below.
    if ((*handler)(window, cx)) return true;
  }
  std::optional<Overlay> highest;
  // The open set is read again, since a handler may have changed it and still returned false.
  // Progress is passed over: with only that dialog open, the key is reported as unused.
  for (auto it = overlay.read().open.rbegin(); it != overlay.read().open.rend(); ++it) {
    if (*it != Overlay::Progress) {
      highest = *it;
      break;
    }
  }
  if (!highest) return false;
  overlay.update(cx, [&](OverlayStore& s, Context<OverlayStore>& c) { s.dismiss(*highest, c); });
  return true;
}

}  // namespace qh_ui::state::overlay

// The splash store's three writers: progress and status events, and the
// failed start-up.
#include "qh_ui/state/splash.hpp"

#include <algorithm>

namespace qh_ui::state::splash {

void SplashStore::apply_progress(const qh_core::CoreEvent::SplashProgress& event, qh_gui::Context<SplashStore>& cx) {
  percent = std::min<std::uint8_t>(event.percent, 100);
  if (!event.text.empty()) status_text = event.text;
  cx.notify();
}

void SplashStore::apply_status(const qh_core::CoreEvent::SplashStatus& event, qh_gui::Context<SplashStore>& cx) {
  status_text = event.text;
  status_kind = event.kind;
  cx.notify();
}

void SplashStore::fail(qh_gui::Context<SplashStore>& cx) {
  failed = true;
  status_kind = 1;
  status_text = kFailedText;
  cx.notify();
}

}  // namespace qh_ui::state::splash

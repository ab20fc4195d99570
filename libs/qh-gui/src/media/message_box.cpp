// Message boxes: SDL's on helper threads, the fake, and the awaiting task.
#include <SDL.h>

#include <cstdio>
#include <thread>
#include <variant>

#include "qh_gui/channel.hpp"
#include "qh_gui/native.hpp"

namespace qh_gui {

Task<void> show_message_box(App& cx, MessageBoxes& boxes, MessageBoxRequest request) {
  Oneshot<std::monostate> shot = cx.oneshot<std::monostate>();
  std::move_only_function<void()> closed = [tx = std::move(shot.sender)]() mutable { tx.send(std::monostate{}); };
  boxes.show(std::move(request), std::move(closed));
  std::optional<std::monostate> done = co_await shot.receiver;
  (void)done;  // a dropped callback also counts as closed
}

void SdlMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed) {
  std::thread([request = std::move(request), closed = std::move(closed)]() mutable {
    Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
    if (request.level == MessageLevel::Warning) flags = SDL_MESSAGEBOX_WARNING;
    if (request.level == MessageLevel::Error) flags = SDL_MESSAGEBOX_ERROR;
    if (SDL_ShowSimpleMessageBox(flags, request.title.c_str(), request.text.c_str(), nullptr) != 0) {
      std::fprintf(stderr, "qh_gui: message box not shown: %s\n", SDL_GetError());
    }
    closed();
  }).detach();
}

void FakeMessageBoxes::show(MessageBoxRequest request, std::move_only_function<void()> closed) {
  std::lock_guard lock(m_mutex);
  m_open.push_back({std::move(request), std::move(closed)});
}

std::vector<MessageBoxRequest> FakeMessageBoxes::open_boxes() const {
  std::lock_guard lock(m_mutex);
  std::vector<MessageBoxRequest> out;
  for (const Open& o : m_open) out.push_back(o.request);
  return out;
}

bool FakeMessageBoxes::close_oldest() {
  std::move_only_function<void()> closed;
  {
    std::lock_guard lock(m_mutex);
    if (m_open.empty()) return false;
    closed = std::move(m_open.front().closed);
    m_open.pop_front();
  }
  closed();
  return true;
}

}  // namespace qh_gui

// The application: globals, entities' effects, actions, windows and the loop.
#include "qh_gui/app.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <string>
#include <exception>
#include <variant>

#include "app_core.hpp"
#include "qh_base/try.hpp"
#include "qh_gui/entity.hpp"
#include "qh_gui/services.hpp"
#include "qh_gui/window.hpp"

namespace qh_gui {

namespace detail {

// Holds the application's state in one shared AppCore and drives everything from a single loop.
// Entity changes and events are queued as effects, and the outermost end_update, or a call made
// outside an update, flushes them to observers, handlers and dependent windows. run repeats
// run_turn, which runs posted jobs, tasks and timers, then platform events, then frames, and waits
// on the platform once a turn finds nothing to do. Entities and subscriptions refer to the core
// weakly, so they may outlive the App.
EntityCellBase::~EntityCellBase() {
  if (auto core = app.lock()) core->entity_released(id);
}

// Reports first, because terminate does not return; callers need no recovery path.
void entity_double_lease(EntityId id) {
  report_diagnostic(DiagnosticLevel::Error,
                    "entity " + std::to_string(id) + " updated while it is already being updated");
  std::terminate();
}

// Subscriptions to this entity may still exist; when they end, they find no list under the id and
// stop there.
void AppCore::entity_released(EntityId id) {
  observers.erase(id);
  handlers.erase(id);
  pending_notify.erase(id);
}

// A callback that notifies or emits comes back here and returns at once, because flushing is set;
// its effect joins the queue and the outer loop delivers it in order.
void AppCore::flush_effects() {
  if (flushing || update_depth > 0) return;
  flushing = true;
  while (!effects.empty()) {
    Effect e = std::move(effects.front());
    effects.pop_front();
    if (e.kind == Effect::Kind::Notify) {
      // Cleared before the observers run, so that one which notifies the same entity again queues
      // a new round; cleared afterwards, that second change would be lost.
      pending_notify.erase(e.entity);
      for (auto& [wid, w] : windows) {
        if (w->depends_on(e.entity)) w->mark_dirty();
      }
      auto it = observers.find(e.entity);
      if (it == observers.end()) continue;
      auto list = it->second;  // observers may come and go while we call them
      for (auto& o : list) {
        // The copied list still holds entries cancelled by an earlier callback of this round; the
        // flag keeps them from being called.
        if (o->active) o->fn(*app);
      }
    } else {
      auto it = handlers.find(e.entity);
      if (it == handlers.end()) continue;
      auto list = it->second;
      for (auto& h : list) {
        // One list holds the handlers for all event types of the entity, and the event is an
        // untyped pointer, so the type must match before the call.
        if (h->active && h->type == e.type) h->fn(e.event.get(), *app);
      }
    }
  }
  flushing = false;
}

}  // namespace detail

std::string WindowError::to_string() const {
  if (kind == WindowErrorKind::NotFound) return "window not found";
  return detail;
}

bool MainThread::post(std::move_only_function<void(App&)> job) const {
  App* app = m_app;
  // Captures the App pointer by value rather than `this`, so the MainThread object may be gone by
  // the time the job runs.
  return m_inbox->post([app, job = std::move(job)]() mutable { job(*app); });
}

// The order matters: the inbox needs the platform's waker, and the executor needs the inbox and
// the platform's clock.
App::App(std::unique_ptr<Platform> platform, AppOptions options) : m_core(std::make_shared<detail::AppCore>()) {
  auto& c = *m_core;
  c.app = this;
  c.platform = std::move(platform);
  c.inbox = std::make_shared<detail::Inbox>(c.platform->waker());
  Platform* p = c.platform.get();
  // The clock holds a plain pointer to the platform, which therefore must stay alive for as long
  // as the executor asks for the time.
  c.executor = std::make_unique<detail::Executor>([p] { return p->now(); }, c.inbox);
  c.reduced_motion = options.reduced_motion.value_or(c.platform->prefers_reduced_motion());
  c.scale = options.scale.value_or(c.platform->display_scale());
}

App::~App() {
  auto& c = *m_core;
  c.inbox->close();
  c.quitting = true;
  // Windows first (their root views), then tasks, then globals (the stores);
  // the state itself goes last so that late releases find it.
  c.update_depth++;
  // The raised update depth holds back effects queued by destructors; they are cleared below
  // without being delivered. The map is moved out first, so that code reaching the core meanwhile
  // does not meet a map being cleared.
  auto windows = std::move(c.windows);
  windows.clear();
  c.executor->destroy_all();
  auto globals = std::move(c.globals);
  globals.clear();
  c.observers.clear();
  c.handlers.clear();
  c.effects.clear();
  c.update_depth--;
}

// A dialog counts as not shown until native_dialog_shown says so; the returned number identifies
// it until native_dialog_closed.
std::uint64_t App::native_dialog_opened() {
  const std::uint64_t dialog = m_core->next_native_dialog++;
  m_core->native_dialogs.emplace(dialog, false);
  return dialog;
}
void App::native_dialog_shown(std::uint64_t dialog, bool shown) {
  // An unknown number is ignored, so a late report cannot bring back a dialog already closed.
  if (auto it = m_core->native_dialogs.find(dialog); it != m_core->native_dialogs.end()) it->second = shown;
}
void App::native_dialog_closed(std::uint64_t dialog) { m_core->native_dialogs.erase(dialog); }
bool App::native_dialog_shown() const {
  return std::ranges::any_of(m_core->native_dialogs, [](const auto& dialog) { return dialog.second; });
}

// Only sets the flag; the loop notices it between steps, and the windows are destroyed with the
// App.
void App::quit() { m_core->quitting = true; }
bool App::is_quitting() const { return m_core->quitting; }

void App::set_app_id(std::string id, std::string name) {
  // Called before the strings are moved from below.
  m_core->platform->set_app_identity(id, name);
  m_core->app_id = std::move(id);
  m_core->app_name = std::move(name);
}
const std::string& App::app_id() const { return m_core->app_id; }
const std::string& App::app_name() const { return m_core->app_name; }
bool App::reduced_motion() const { return m_core->reduced_motion; }
void App::set_reduced_motion(bool on) { m_core->reduced_motion = on; }
float App::scale() const { return m_core->scale; }
void App::hide() { m_core->platform->hide_app(); }

void App::activate() {
  // Ids rise with each opened window, so walking from the back tries the newest first. With no
  // visible window nothing happens.
  for (auto it = m_core->windows.rbegin(); it != m_core->windows.rend(); ++it) {
    if (!it->second->is_removed() && it->second->is_visible()) {
      it->second->raise();
      return;
    }
  }
}

void* App::find_global(std::type_index type) {
  auto it = m_core->globals.find(type);
  return it == m_core->globals.end() ? nullptr : it->second.get();
}
void App::put_global(std::type_index type, std::shared_ptr<void> value) {
  // The old value is dropped after the new one is in place.
  auto old = std::exchange(m_core->globals[type], std::move(value));
}
void App::erase_global(std::type_index type) {
  auto it = m_core->globals.find(type);
  if (it == m_core->globals.end()) return;
  // Kept in a local until the entry is gone, so that a destructor looking up this type finds
  // nothing rather than itself.
  auto old = std::move(it->second);
  m_core->globals.erase(it);
}

Instant App::now() const { return m_core->platform->now(); }
// Uses the same platform clock as the executor, so deadline and current time are comparable.
Timer App::timer(Duration d) { return Timer(*m_core->executor, now() + d); }
Timer App::timer_at(Instant deadline) { return Timer(*m_core->executor, deadline); }
detail::Executor& App::executor() { return *m_core->executor; }
std::shared_ptr<detail::Inbox> App::inbox() { return m_core->inbox; }
std::weak_ptr<detail::AppCore> App::core_weak() const { return m_core; }
Platform& App::platform() { return *m_core->platform; }
void App::background_post(std::move_only_function<void()> job) { m_core->platform->background().post(std::move(job)); }

EntityId App::allocate_entity_id() { return m_core->next_entity++; }

void App::begin_update() { ++m_core->update_depth; }
void App::end_update() {
  // Nested updates only lower the depth: with two open, the inner end goes from 2 to 1 and the
  // outer one, reaching 0, flushes.
  if (--m_core->update_depth == 0) m_core->flush_effects();
}

void App::notify_entity(EntityId id) {
  // Repeated notifications merge while one is pending: three calls within one update queue one
  // effect, and observers run once.
  if (!m_core->pending_notify.insert(id).second) return;
  m_core->effects.push_back({detail::Effect::Kind::Notify, id, typeid(void), nullptr});
  m_core->flush_effects();
}

void App::emit_event(EntityId id, std::type_index type, std::shared_ptr<const void> event) {
  // Unlike notifications, events do not merge. The shared pointer keeps the event alive until its
  // handlers have run.
  m_core->effects.push_back({detail::Effect::Kind::Emit, id, type, std::move(event)});
  m_core->flush_effects();
}

Subscription App::add_observer(EntityId id, std::function<void(App&)> f) {
  auto entry = std::make_shared<detail::ObserverEntry>();
  entry->id = m_core->next_subscription++;
  entry->fn = std::move(f);
  m_core->observers[id].push_back(entry);
  return Subscription([weak = core_weak(), id, entry] {
    // Switched off before the core is looked up, since a flush in progress may hold a copy of the
    // list with this entry in it.
    entry->active = false;
    auto core = weak.lock();
    if (!core) return;
    auto it = core->observers.find(id);
    if (it == core->observers.end()) return;
    std::erase(it->second, entry);
    if (it->second.empty()) core->observers.erase(it);
  });
}

Subscription App::add_event_handler(EntityId id, std::type_index type, std::function<void(const void*, App&)> f) {
  auto entry = std::make_shared<detail::HandlerEntry>(detail::HandlerEntry{m_core->next_subscription++, true, type, std::move(f)});
  m_core->handlers[id].push_back(entry);
  return Subscription([weak = core_weak(), id, entry] {
    entry->active = false;
    auto core = weak.lock();
    if (!core) return;
    auto it = core->handlers.find(id);
    if (it == core->handlers.end()) return;
    std::erase(it->second, entry);
    if (it->second.empty()) core->handlers.erase(it);
  });
}

void App::register_action_erased(std::string name, std::type_index type,
                                  std::function<std::shared_ptr<const void>()> make) {
  // Registering a name again replaces the earlier action.
  m_core->actions.insert_or_assign(std::move(name), detail::ActionInfo{type, std::move(make)});
}

void App::add_action_handler(std::type_index type, std::function<void(const void*, DispatchPhase, App&)> f) {
  m_core->action_handlers[type].push_back(std::move(f));
}

bool App::dispatch_action(std::string_view name) {
  auto it = m_core->actions.find(name);
  if (it == m_core->actions.end()) return false;
  auto action = it->second.make();
  dispatch_erased(it->second.type, action.get());
  // True means that the name is registered, even if no handler listens for the action.
  return true;
}

void App::dispatch_erased(std::type_index type, const void* action) {
  auto it = m_core->action_handlers.find(type);
  if (it == m_core->action_handlers.end()) return;
  // A copy, so that a handler may register others; those take part from the next dispatch.
  auto handlers = it->second;
  begin_update();
  // Handlers run in registration order in both passes: with A and B, that is A, B capturing, then
  // A, B bubbling. Effects they cause wait for the end_update after both.
  for (auto& h : handlers) h(action, DispatchPhase::Capture, *this);
  for (auto& h : handlers) h(action, DispatchPhase::Bubble, *this);
  end_update();
}

std::expected<WindowHandle, WindowError> App::open_window(const WindowOptions& options,
                                                          const std::function<AnyView(Window&, App&)>& build_root) {
  auto& c = *m_core;
  const WindowId id = c.next_window++;
  const Bounds bounds = options.bounds.resolve(c.platform->primary_display_bounds());
  const std::string& app_id = options.app_id ? *options.app_id : c.app_id;
  // A window shown with its first frame opens hidden; Window shows it.
  WindowOptions platform_options = options;
  if (options.show_with_first_frame) platform_options.show = false;
  // On failure this returns the error before a window is stored; the id is simply used up.
  auto native = QH_TRY(c.platform->open_window(id, platform_options, bounds, app_id));
  auto window = std::make_unique<Window>(*this, id, options, std::move(native));
  Window& w = *window;
  // Stored before its root is built, so that build_root can already find the window by its handle.
  c.windows.emplace(id, std::move(window));
  begin_update();
  w.set_root(build_root(w, *this));
  end_update();
  return WindowHandle(id);
}

Window* App::find_window(WindowHandle handle) {
  auto it = m_core->windows.find(handle.id());
  // A removed window stays in the map until drop_removed_windows, but counts as gone here.
  if (it == m_core->windows.end() || it->second->is_removed()) return nullptr;
  return it->second.get();
}

std::vector<WindowHandle> App::windows() const {
  std::vector<WindowHandle> out;
  for (auto& [id, w] : m_core->windows) {
    if (!w->is_removed()) out.emplace_back(id);
  }
  return out;
}

namespace {

// Input that acts (keys, text, buttons, the wheel): while a native dialog
// shows a window it is the dialog's, never a window's. The pointer's moves still reach
// the windows, so that their hover states follow it.
bool meant_for_a_dialog(const InputEvent& event) {
  return !std::holds_alternative<MouseMoveEvent>(event) && !std::holds_alternative<MouseExitEvent>(event);
}

// Looks windows up by id for each event, so that one arriving for a window already removed is
// dropped.
class EventSink final : public PlatformEvents {
 public:
  explicit EventSink(App& app) : m_app(app) {}
  void window_close_requested(WindowId id) override {
    if (Window* w = m_app.find_window(WindowHandle(id))) w->close_requested();
  }
  void window_state_changed(WindowId id) override {
    if (Window* w = m_app.find_window(WindowHandle(id))) w->platform_state_changed();
  }
  void window_exposed(WindowId id) override {
    if (Window* w = m_app.find_window(WindowHandle(id))) w->refresh();
  }
  void window_input(WindowId id, const InputEvent& event) override {
    if (m_app.native_dialog_shown() && meant_for_a_dialog(event)) return;
    if (Window* w = m_app.find_window(WindowHandle(id))) w->dispatch_input(event);
  }
  void window_activation_changed(WindowId id, bool active) override {
    if (Window* w = m_app.find_window(WindowHandle(id))) w->activation_changed(active);
  }

 private:
  App& m_app;
};

// Removed windows go outside of their own callbacks, and the pictures only
// they drew with them. Whether any went.
bool drop_removed_windows(detail::AppCore& c, App& app) {
  bool removed = false;
  for (auto it = c.windows.begin(); it != c.windows.end();) {
    if (it->second->is_removed()) {
      auto dead = std::move(it->second);
      // Taken out of the map before it is destroyed, so that its destructor sees the core without
      // it.
      it = c.windows.erase(it);
      dead.reset();
      removed = true;
    } else {
      ++it;
    }
  }
  if (!removed) return false;
  // What the removed windows covered of the others shows them again now,
  // not after their next frame, which can take long on a busy machine.
  for (auto& [id, w] : c.windows) w->uncovered();
  if (auto* services = app.try_global<ElementServices>(); services != nullptr && services->images) {
    services->images->release_unused();
  }
#ifdef __GLIBC__
  // A window's driver state (its context, buffers, programs and textures,
  // megabytes with a software renderer) returns to the system, not only to
  // the heap.
  malloc_trim(0);
#endif
  return true;
}

}  // namespace

bool App::run_turn() {
  auto& c = *m_core;
  auto flush = [&c] { c.flush_effects(); };
  bool ran = false;
  // `|=` runs the step whatever came before; a short-circuiting `||` would skip it once something
  // had run.
  ran |= c.executor->run_inbox(flush);
  ran |= c.executor->run_ready(flush);
  ran |= c.executor->run_due_timers(flush);
  EventSink sink(*this);
  ran |= c.platform->pump_events(sink);
  c.flush_effects();
  // What the events started (a close request's quit) runs before the frames,
  // which take long on a software renderer or a busy machine.
  ran |= c.executor->run_ready(flush);
  // Once quitting, no window draws again: nobody would see the frame.
  if (c.quitting) return ran;
  ran |= drop_removed_windows(c, *this);
  // Frames may open windows and so change the map; the loop walks a list of pointers instead. They
  // stay valid because removed windows are destroyed only after the loop.
  std::vector<Window*> to_draw;
  for (auto& [id, w] : c.windows) to_draw.push_back(w.get());
  for (Window* w : to_draw) {
    if (c.quitting) break;  // a frame's callback quit
    if (!w->is_removed()) ran |= w->draw_if_needed();
  }
  // Delivers what the frames queued before the removed windows are destroyed.
  c.flush_effects();
  // A window a frame removed (the splash at the main window's first frame)
  // leaves the screen with that frame, not a turn of work later.
  ran |= drop_removed_windows(c, *this);
  return ran;
}

void App::run(std::move_only_function<void(App&)> on_ready) {
  auto& c = *m_core;
  begin_update();
  // Runs as one update, so effects queued while starting up are delivered once it has finished.
  on_ready(*this);
  end_update();
  EventSink sink(*this);
  while (!c.quitting) {
    while (!c.quitting && run_turn()) {
    }
    // Without this check a quit during the last turn would still wait for the next event or
    // deadline.
    if (c.quitting) break;
    c.platform->wait_events(c.executor->next_deadline(), sink);
  }
}

}  // namespace qh_gui

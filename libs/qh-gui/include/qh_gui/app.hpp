// The application: the main-thread object every view, store and task reaches
// the framework through.
//
//   qh_gui::App app(qh_gui::make_sdl_platform().value());
//   app.run([](qh_gui::App& cx) {
//     cx.set_app_id("org.example.app", "Example");
//     auto win = cx.open_window(options, [](qh_gui::Window&, qh_gui::App& cx) {
//       return qh_gui::AnyView(cx.new_entity<Root>([](auto&) { return Root{}; }));
//     });
//   });                                   // returns after cx.quit()
//
// It holds typed globals, the entities' observers and event handlers, the
// action registry, the windows, the task executor and timers. Everything here
// is main-thread only, except MainThread::post and the channels' senders.
// Include qh_gui/gui.hpp for the whole framework; entity.hpp and window.hpp
// define the templates declared here that need entities and windows.
#pragma once

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "qh_gui/channel.hpp"
#include "qh_gui/diagnostics.hpp"
#include "qh_gui/platform.hpp"
#include "qh_gui/subscription.hpp"
#include "qh_gui/task.hpp"
#include "qh_gui/time.hpp"
#include "qh_gui/window_options.hpp"

namespace qh_gui {

using EntityId = std::uint64_t;

template <class T>
class Entity;
template <class T>
class Context;
class Window;
class WindowHandle;
class AnyView;
class App;

namespace detail {
struct AppCore;
}

struct AppOptions {
  // A start option for the reduced-motion flag; none takes the desktop's.
  std::optional<bool> reduced_motion{};
  // Logical-to-device pixel scale; none takes the platform's display scale.
  std::optional<float> scale{};
};

enum class DispatchPhase : std::uint8_t { Capture, Bubble };

// Posts work to the main thread from any thread. Jobs posted after the
// application has ended are dropped (post returns false).
class MainThread {
 public:
  bool post(std::move_only_function<void(App&)> job) const;

 private:
  friend class App;
  MainThread(std::shared_ptr<detail::Inbox> inbox, App* app) : m_inbox(std::move(inbox)), m_app(app) {}
  std::shared_ptr<detail::Inbox> m_inbox;
  App* m_app;
};

template <class F>
using SpawnResult = typename std::invoke_result_t<F, App&>::value_type;

class App {
 public:
  explicit App(std::unique_ptr<Platform> platform, AppOptions options = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Calls `on_ready` once, then runs the loop until quit() and returns.
  void run(std::move_only_function<void(App&)> on_ready);
  // Ends the loop after the current turn.
  void quit();
  [[nodiscard]] bool is_quitting() const;

  // -- Identity, motion, scale --------------------------------------------
  void set_app_id(std::string id, std::string name);
  [[nodiscard]] const std::string& app_id() const;
  [[nodiscard]] const std::string& app_name() const;
  [[nodiscard]] bool reduced_motion() const;
  void set_reduced_motion(bool on);
  [[nodiscard]] float scale() const;
  // Hides every window of the application.
  void hide();
  // Brings the newest visible window to the front.
  void activate();

  // -- Native dialogs (message boxes, pickers) ------------------------------
  // While one of them shows a window the application's windows take no keys,
  // clicks or wheel turns: those are the dialog's, which the window manager
  // keeps above them. One that shows nothing (not yet, never, or no more)
  // holds nothing. native.hpp counts its dialogs here: opened() names one,
  // shown() tells whether a window of it is on screen, closed() ends it.
  [[nodiscard]] std::uint64_t native_dialog_opened();
  void native_dialog_shown(std::uint64_t dialog, bool shown);
  void native_dialog_closed(std::uint64_t dialog);
  [[nodiscard]] bool native_dialog_shown() const;

  // -- Globals: one value per type ----------------------------------------
  template <class G>
  void set_global(G value) {
    put_global(typeid(G), std::make_shared<G>(std::move(value)));
  }
  // The global of type G; ends the program when there is none.
  template <class G>
  [[nodiscard]] G& global() {
    G* g = try_global<G>();
    if (g == nullptr) {
      report_diagnostic(DiagnosticLevel::Error, std::string("no global of type ") + typeid(G).name());
      std::terminate();
    }
    return *g;
  }
  template <class G>
  [[nodiscard]] G* try_global() {
    return static_cast<G*>(find_global(typeid(G)));
  }
  template <class G>
  [[nodiscard]] G& global_or_default() {
    if (G* g = try_global<G>()) return *g;
    set_global(G{});
    return global<G>();
  }
  template <class G>
  [[nodiscard]] bool has_global() {
    return find_global(typeid(G)) != nullptr;
  }
  template <class G>
  void remove_global() {
    erase_global(typeid(G));
  }

  // -- Entities (defined in entity.hpp) ------------------------------------
  // `build(Context<T>&)` returns the entity's value; observations it makes
  // belong to the new entity.
  template <class T, class F>
  [[nodiscard]] Entity<T> new_entity(F&& build);
  // `f(Entity<U>, App&)` after each notify of `e`.
  template <class U, class F>
  [[nodiscard]] Subscription observe(const Entity<U>& e, F&& f);
  // `f(Entity<U>, const E&, App&)` for each event of type E that `e` emits.
  template <class E, class U, class F>
  [[nodiscard]] Subscription subscribe(const Entity<U>& e, F&& f);

  // -- Tasks and time ------------------------------------------------------
  [[nodiscard]] Instant now() const;
  // Awaitable that resumes the awaiting task `d` from now.
  [[nodiscard]] Timer timer(Duration d);
  // Awaitable that resumes the awaiting task at `deadline` (at once when past).
  [[nodiscard]] Timer timer_at(Instant deadline);

  // Spawns `f(App&)`, a callable returning Task<R>; the callable is kept
  // alive with the task, so a lambda's captures are safe to use inside it.
  template <class F>
  [[nodiscard]] Task<SpawnResult<F>> spawn(F f) {
    return spawn(run_owned<SpawnResult<F>>(std::move(f), *this));
  }
  // Spawns a coroutine object (its arguments must outlive it: prefer the
  // callable form for lambdas with captures).
  template <class T>
  [[nodiscard]] Task<T> spawn(Task<T> task) {
    if (!task.valid() || task.is_spawned()) return task;
    task.m_core = executor().adopt(task.m_handle);
    task.m_handle.promise().core = task.m_core;
    return task;
  }

  // Whichever of two tasks ends first, polled in a fixed order (a before b
  // when both are ready); the other is cancelled. Void results become
  // std::monostate.
  template <class A, class B>
  [[nodiscard]] Task<std::variant<detail::ValueOr<A>, detail::ValueOr<B>>> first_of(Task<A> a, Task<B> b) {
    return spawn(race(spawn(std::move(a)), spawn(std::move(b))));
  }

  // Runs `job()` on the background executor; the task resumes on the main
  // thread with its result. Dropping the task drops the result.
  template <class F>
  [[nodiscard]] Task<std::invoke_result_t<F>> background_spawn(F job) {
    using R = std::invoke_result_t<F>;
    if constexpr (std::is_void_v<R>) {
      auto [tx, rx] = oneshot<std::monostate>();
      background_post([job = std::move(job), tx = std::move(tx)]() mutable {
        job();
        tx.send(std::monostate{});
      });
      return spawn(await_void(std::move(rx)));
    } else {
      auto [tx, rx] = oneshot<R>();
      background_post([job = std::move(job), tx = std::move(tx)]() mutable { tx.send(job()); });
      return spawn(await_value<R>(std::move(rx)));
    }
  }

  template <class T>
  [[nodiscard]] Channel<T> channel() {
    return make_channel<T>(inbox());
  }
  template <class T>
  [[nodiscard]] Oneshot<T> oneshot() {
    return make_oneshot<T>(inbox());
  }
  [[nodiscard]] MainThread main_thread() { return MainThread(inbox(), this); }

  // -- Actions -------------------------------------------------------------
  // An action is a type with `static constexpr std::string_view name`,
  // default-constructible when it is to be dispatched by name.
  template <class A>
  void register_action() {
    register_action_erased(std::string(A::name), typeid(A),
                           [] { return std::static_pointer_cast<const void>(std::make_shared<const A>()); });
  }
  // A global handler for the bubbling phase: `f(const A&, App&)`.
  template <class A, class F>
  void on_action(F f) {
    add_action_handler(typeid(A), [f = std::move(f)](const void* a, DispatchPhase phase, App& cx) {
      if (phase == DispatchPhase::Bubble) f(*static_cast<const A*>(a), cx);
    });
  }
  // A global handler that sees both phases: `f(const A&, DispatchPhase, App&)`.
  template <class A, class F>
  void on_action_any_phase(F f) {
    add_action_handler(typeid(A), [f = std::move(f)](const void* a, DispatchPhase phase, App& cx) {
      f(*static_cast<const A*>(a), phase, cx);
    });
  }
  // Dispatches a registered action by name: capture phase, then bubbling
  // phase, global handlers in order of registration. False for an unknown name.
  bool dispatch_action(std::string_view name);
  template <class A>
  void dispatch(const A& action) {
    dispatch_erased(typeid(A), &action);
  }

  // -- Windows (update_window is defined in window.hpp) --------------------
  // Opens a window; `build_root` runs while the window is set up and returns
  // its root view. The first frame is drawn on the next turn of the loop.
  [[nodiscard]] std::expected<WindowHandle, WindowError> open_window(
      const WindowOptions& options, const std::function<AnyView(Window&, App&)>& build_root);
  // `f(Window&, App&)` on a live window, else the error "window not found".
  template <class F>
  auto update_window(WindowHandle handle, F&& f)
      -> std::expected<std::invoke_result_t<F, Window&, App&>, WindowError>;
  [[nodiscard]] std::vector<WindowHandle> windows() const;

  [[nodiscard]] Platform& platform();

  // -- Internals shared with the framework's own templates -----------------
  [[nodiscard]] detail::Executor& executor();
  [[nodiscard]] std::shared_ptr<detail::Inbox> inbox();
  [[nodiscard]] std::weak_ptr<detail::AppCore> core_weak() const;
  [[nodiscard]] EntityId allocate_entity_id();
  void begin_update();
  void end_update();
  void notify_entity(EntityId id);
  void emit_event(EntityId id, std::type_index type, std::shared_ptr<const void> event);
  [[nodiscard]] Subscription add_observer(EntityId id, std::function<void(App&)> f);
  [[nodiscard]] Subscription add_event_handler(EntityId id, std::type_index type,
                                               std::function<void(const void*, App&)> f);
  [[nodiscard]] Window* find_window(WindowHandle handle);
  // One turn of the loop; true when it ran anything.
  bool run_turn();
  void background_post(std::move_only_function<void()> job);

 private:
  void* find_global(std::type_index type);
  void put_global(std::type_index type, std::shared_ptr<void> value);
  void erase_global(std::type_index type);
  void register_action_erased(std::string name, std::type_index type,
                              std::function<std::shared_ptr<const void>()> make);
  void add_action_handler(std::type_index type, std::function<void(const void*, DispatchPhase, App&)> f);
  void dispatch_erased(std::type_index type, const void* action);

  template <class R, class F>
  static Task<R> run_owned(F f, App& cx) {
    if constexpr (std::is_void_v<R>) {
      co_await f(cx);
    } else {
      co_return co_await f(cx);
    }
  }
  static Task<void> await_void(OneshotReceiver<std::monostate> rx) { (void)co_await rx; }
  template <class R>
  static Task<R> await_value(OneshotReceiver<R> rx) {
    std::optional<R> v = co_await rx;
    co_return std::move(*v);
  }
  template <class A, class B>
  static Task<std::variant<detail::ValueOr<A>, detail::ValueOr<B>>> race(Task<A> a, Task<B> b) {
    using Out = std::variant<detail::ValueOr<A>, detail::ValueOr<B>>;
    co_await detail::EitherDone(a.m_core.get(), b.m_core.get());
    if (a.is_ready()) {
      b.reset();
      co_return Out(std::in_place_index<0>, co_await detail::value_or_unit(a));
    }
    a.reset();
    co_return Out(std::in_place_index<1>, co_await detail::value_or_unit(b));
  }

  std::shared_ptr<detail::AppCore> m_core;
};

}  // namespace qh_gui

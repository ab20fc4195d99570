// GCC 12 sees the outcome of a command taken through then() as possibly
// uninitialised where it is not (the expected holds a value or an error).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "qh_testkit/demo_driver.hpp"

#include <future>
#include <type_traits>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <qh_core/demo_config.hpp>
#include <qh_core/launch.hpp>
#include <qh_core/version.hpp>

#include "qh_testkit/demo_service.hpp"

namespace qh_testkit {
namespace {

// The outcome of a command, taken as the interface takes it: through then().
template <class T>
T take(qh_core::CommandFuture<T> future) {
  // get() blocks until the callback has set the value, so the calling thread must not be one the
  // callback needs in order to run. The promise lives on this stack frame and the callback holds
  // only a reference to it.
  std::promise<T> promise;
  auto result = promise.get_future();
  // A void command has no value to pass on, so its callback takes no argument and set_value() only
  // marks the end.
  if constexpr (std::is_void_v<T>) {
    std::move(future).then([&promise] { promise.set_value(); });
  } else {
    std::move(future).then([&promise](T value) { promise.set_value(std::move(value)); });
  }
  return result.get();
}

// Any window command but Hide counts as the end of the game; events of other kinds never do.
bool ends_game(const qh_core::CoreEvent& event) {
  const auto* window = std::get_if<qh_core::CoreEvent::Window>(&event.value);
  return window != nullptr && window->command != qh_core::WindowCommand::Hide;
}

}  // namespace

// The demo service must have started already, since its configuration file is read here. That file
// is applied before the core starts, so if it is refused no core is started and the error comes
// back as text.
std::expected<std::shared_ptr<qh_core::Core>, std::string> start_demo_core(const DemoService& service,
                                                                           const qh_paths::node::AppPaths& paths) {
  std::error_code ec;
  std::filesystem::create_directories(paths.temp_dir, ec);
  qh_core::CoreConfig config{.paths = paths,
                             .api_base_url = qh_core::default_api_base_url(),
                             .user_agent = std::string(qh_core::kUserAgent)};
  if (auto applied = qh_core::demo::apply_demo_config(config, service.config_path()); !applied)
    return std::unexpected(applied.error());
  return qh_core::Core::start(std::move(config));
}

DemoDriver::DemoDriver(std::shared_ptr<qh_core::Core> core, EventSink sink)
    : m_core(std::move(core)), m_sink(std::move(sink)) {
  // Subscribes here and not on the new thread, so events sent while that thread is still starting
  // are not missed.
  auto receiver = m_core->subscribe_events();
  // The pump takes all waiting events, then checks for a stop, then sleeps. A new event does not
  // wake it, so the 10 ms limit on the sleep decides how late an event can be seen.
  m_pump = std::thread([this, receiver = std::move(receiver)]() mutable {
    for (;;) {
      while (auto event = receiver.try_receive()) {
        // The sink runs on the pump thread with the mutex free, so it may call events() or
        // game_lines(). It must not destroy the driver, whose destructor waits for this very
        // thread.
        if (m_sink) m_sink(*event);
        // Answers a waiting dialog at once, since no user is there to close it.
        if (const auto* dialog = std::get_if<qh_core::CoreEvent::DialogRequest>(&event->value); dialog && dialog->wait)
          m_core->resolve_dialog(dialog->id);
        std::lock_guard lock(m_mutex);
        // Has to look at the event before the next line moves it away.
        if (ends_game(*event)) m_game_ended = true;
        m_events.push_back(std::move(*event));
        m_changed.notify_all();
      }
      std::unique_lock lock(m_mutex);
      // Read only after the queue has been emptied, so events already waiting are still delivered
      // when the driver is destroyed.
      if (m_stop) return;
      m_changed.wait_for(lock, std::chrono::milliseconds(10));
    }
  });
}

DemoDriver::~DemoDriver() {
  {
    std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  // The pump uses this object's members, so it must have ended before they are destroyed.
  m_pump.join();
}

// Runs the coroutine on the core's runtime and blocks for its result; get() rethrows what the
// coroutine throws. Called from a runtime thread, it would block a thread the coroutine may need.
template <class T>
T DemoDriver::run(asio::awaitable<T> body) {
  return asio::co_spawn(m_core->runtime_handle(), std::move(body), asio::use_future).get();
}

std::expected<qh_core::startup::StartupOutcome, std::string> DemoDriver::startup() {
  m_core->set_window_state(qh_core::WindowState::Active);
  return take(m_core->check_and_update_launcher());
}

std::vector<qh_core::content::NewsItem> DemoDriver::news() { return take(m_core->get_news()); }

std::optional<qh_core::content::ChangelogResponse> DemoDriver::pending_changelog() {
  return take(m_core->get_pending_changelog());
}

qh_core::servers::ServerStatus DemoDriver::ping() { return take(m_core->ping_server()); }

std::optional<qh_core::skin::SkinImage> DemoDriver::skin(const std::string& name, std::optional<std::string> url) {
  return take(m_core->get_skin(name, std::move(url)));
}

std::expected<qh_core::MinecraftProfile, qh_core::CommandError> DemoDriver::sign_in() {
  return take(m_core->sign_in_microsoft());
}

qh_addons::service::AddonListing DemoDriver::addons() { return take(m_core->list_addons()); }

std::optional<std::string> DemoDriver::take_last_crash() { return take(m_core->take_last_crash()); }

qh_core::settings::Settings DemoDriver::settings() { return take(m_core->get_settings()); }

qh_core::CommandResult DemoDriver::save_settings(qh_core::settings::Settings settings) {
  return take(m_core->save_settings(std::move(settings)));
}

qh_core::CommandResult DemoDriver::launch(const qh_core::settings::Settings& settings) {
  {
    // Cleared before the launch command: otherwise the end of an earlier game would count for this
    // one, and clearing it afterwards could wipe out the end of a very short game.
    std::lock_guard lock(m_mutex);
    m_game_ended = false;
  }
  return take(m_core->launch_game(qh_core::launch::LaunchRequest{.username = settings.username,
                                                                 .ram_mb = settings.ram,
                                                                 .auto_connect = settings.autoConnect,
                                                                 .reopen_launcher = settings.reopenLauncher,
                                                                 .gpu_preference = settings.gpuPreference}));
}

// Returns true at once when the game has already ended, and false when the limit passes first. The
// flag stays set until the next launch, so a repeated call gives true again.
bool DemoDriver::wait_for_game_end(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [this] { return m_game_ended; });
}

void DemoDriver::shutdown(qh_core::ShutdownReason reason) { take(m_core->request_shutdown(reason)); }

// Returns a copy, because the pump may append to the list as soon as the lock is released.
std::vector<qh_core::CoreEvent> DemoDriver::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

// Covers everything since the driver was made, in order of arrival, and not just the latest
// launch.
std::vector<std::string> DemoDriver::game_lines() const {
  std::lock_guard lock(m_mutex);
  std::vector<std::string> out;
  for (const auto& e : m_events) {
    if (const auto* line = std::get_if<qh_core::CoreEvent::LogLine>(&e.value)) out.push_back(line->line);
  }
  return out;
}

}  // namespace qh_testkit

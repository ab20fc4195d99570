// Watching one game run: the exit, the two output pumps and the hide timer.
#include <qh_base/utf8.hpp>
#include <qh_game/controller.hpp>

#include <errno.h>
#include <string.h>

#include <mutex>

#include <asio/experimental/as_tuple.hpp>
#include <asio/buffer.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <qh_game/crash.hpp>
#include <qh_log/log.hpp>
#include <qh_paths/text.hpp>
#include <qh_platform/exit_wait.hpp>
#include <qh_rt/cancel.hpp>
#include <qh_rt/task.hpp>
#include <qh_rt/time.hpp>

#include <qh_base/unicode.hpp>

namespace qh_game::controller {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kReadBuffer = 8192;

// Shared by pump_stderr, which appends, and watch_exit, which reads the text for the crash
// summary; the shared_ptr held by both keeps it alive for whichever ends last.
struct SharedStderr {
  std::mutex mutex;
  crash::StderrText text;  // guarded by mutex
};

// One read of at most 8192 bytes; 0 at the end of the stream, on a read
// error, or once `close` is cancelled (the pipe is then given up).
asio::awaitable<std::size_t> read_piece(asio::posix::stream_descriptor& pipe, char* buf,
                                        qh_rt::CancellationToken close) {
  // as_tuple turns a read error, end of file included, into a value instead of an exception, so
  // the pumps need just one test to leave their loops.
  auto read = pipe.async_read_some(asio::buffer(buf, kReadBuffer), asio::experimental::as_tuple(asio::use_awaitable));
  auto result = co_await qh_rt::with_cancel(std::move(read), close);
  if (!result) co_return 0;
  const auto [ec, n] = *result;
  co_return ec ? 0 : n;
}

// Works on one read at a time and trims white space at both ends, so a piece made of nothing but
// line breaks comes back empty and the callers send no event for it.
std::string decoded_piece(const char* buf, std::size_t n) {
  const std::string text = qh_base::utf8_lossy(std::string_view(buf, n));
  return std::string(qh_base::unicode::trim_white_space(text));
}

// Reads until the stream ends, even when nobody wants events, because a full pipe would block the
// game. Events are thinned out: with a throttle of 100 ms and pieces at 0, 30, 60 and 120 ms,
// those at 0 and 120 are sent, 60 replaces 30 as pending, and 120 discards 60.
asio::awaitable<void> pump_stdout(qh_base::UniqueFd fd, std::shared_ptr<GameEventSink> sink,
                                  std::chrono::milliseconds throttle, qh_rt::CancellationToken close) {
  if (!fd) co_return;
  // release() hands the descriptor over to `pipe`, which closes it when this coroutine ends.
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
  std::vector<char> buf(kReadBuffer);
  // Starting one throttle in the past lets the first piece through at once.
  auto last_sent = Clock::now() - throttle;
  std::optional<std::string> pending;
  for (;;) {
    const std::size_t n = co_await read_piece(pipe, buf.data(), close);
    if (n == 0) break;
    std::string piece = decoded_piece(buf.data(), n);
    if (piece.empty()) continue;
    if (Clock::now() - last_sent >= throttle) {
      last_sent = Clock::now();
      // The pending piece is older than the one about to be sent; kept, it would come out after
      // newer text at the end of the stream.
      pending.reset();
      if (sink && sink->game_events_wanted())
        sink->on_game_event({GameEvent::Output{std::move(piece), OutputStream::Stdout}});
    } else {
      // Overwrites an earlier pending piece, so at most one is held back.
      pending = std::move(piece);
    }
  }
  // Without this the last words of a game that ends inside the throttle window would be lost. It
  // also runs when the pipe is given up through `close`.
  if (pending && sink && sink->game_events_wanted())
    sink->on_game_event({GameEvent::Output{std::move(*pending), OutputStream::Stdout}});
}

// Unlike stdout, nothing is throttled here: the pieces go to the log and into the crash text
// whether or not the sink wants events.
asio::awaitable<void> pump_stderr(qh_base::UniqueFd fd, std::shared_ptr<SharedStderr> collected,
                                  std::shared_ptr<GameEventSink> sink, qh_rt::CancellationToken close) {
  if (!fd) co_return;
  asio::posix::stream_descriptor pipe(co_await asio::this_coro::executor, fd.release());
  std::vector<char> buf(kReadBuffer);
  for (;;) {
    const std::size_t n = co_await read_piece(pipe, buf.data(), close);
    if (n == 0) break;
    std::string piece = decoded_piece(buf.data(), n);
    qh_log::error("[Game] stderr: {}", piece);
    {
      // The scope ends before the sink is called, so foreign code does not run under the mutex.
      // The append also has to come before `piece` is moved into the event.
      std::lock_guard lock(collected->mutex);
      collected->text.append(piece);
      collected->text.append("\n");
    }
    if (!piece.empty() && sink && sink->game_events_wanted())
      sink->on_game_event({GameEvent::Output{std::move(piece), OutputStream::Stderr}});
  }
}

// Sends the hide request once the game has run for `delay`. The sink must have wanted events both
// at the start and now, after the sleep.
asio::awaitable<void> hide_launcher_after_delay(std::shared_ptr<GameEventSink> sink,
                                                std::shared_ptr<std::atomic<bool>> exited, bool wanted_at_start,
                                                std::chrono::milliseconds delay) {
  co_await qh_rt::sleep(delay);
  // The game may have ended during the sleep; hiding the launcher then would contradict the final
  // events of watch_exit.
  if (!wanted_at_start || exited->load() || !sink || !sink->game_events_wanted()) co_return;
  qh_log::info("[GameController] Game running for {}ms, hiding launcher (will keep monitoring)", delay.count());
  sink->on_game_event({GameEvent::HideLauncher{}});
  sink->on_game_event({GameEvent::State{GameState::Running}});
}

// Takes the tasks by reference, so they must outlive the wait. Joining one after the other costs
// no time, since both run on their own.
asio::awaitable<void> join_both(qh_rt::Task<void>& a, qh_rt::Task<void>& b) {
  (void)co_await a.join();
  (void)co_await b.join();
}

// Log text for the signal: 9 gives "Some(SIGKILL)", because sigabbrev_np returns the name without
// "SIG"; a number it does not know is printed bare, and a run without a signal gives "None".
std::string signal_text(const std::optional<qh_platform::process::ExitStatus>& status) {
  if (!status || !status->signal) return "None";
  const char* abbrev = ::sigabbrev_np(*status->signal);
  return abbrev ? fmt::format("Some(SIG{})", abbrev) : fmt::format("Some({})", *status->signal);
}

}  // namespace

// Supervises one run from spawn to final event. The order matters: wait for the exit, drain the
// pipes, clear `running`, remove the PID file, write the crash summary if there is one, and then
// report, so that whoever receives the last event finds the other work done.
asio::awaitable<void> GameController::watch_exit(WatchInputs in) {
  const auto started = Clock::now();
  auto exited = std::make_shared<std::atomic<bool>>(false);
  auto collected = std::make_shared<SharedStderr>();
  qh_rt::CancellationToken close_pipes;

  auto executor = co_await asio::this_coro::executor;
  // Both pumps start before the wait for the exit; a game blocked on a full pipe would not get as
  // far as exiting.
  auto out_task = qh_rt::spawn(executor, pump_stdout(in.child.take_stdout(), in.sink, in.timings.stdout_throttle,
                                                     close_pipes));
  auto err_task = qh_rt::spawn(executor, pump_stderr(in.child.take_stderr(), collected, in.sink, close_pipes));
  auto hide_task = qh_rt::spawn(
      executor, hide_launcher_after_delay(in.sink, exited, in.events_wanted, in.timings.hide_delay));

  // A failed wait leaves `status` empty, and with it the code, so the run is treated below as a
  // crash.
  const auto ended = co_await qh_platform::process::wait_for_exit(in.child);
  const auto status = ended ? std::optional(*ended) : std::nullopt;
  // The exit code as the operating system's unsigned 32-bit number; a signal
  // kill has none.
  std::optional<std::uint32_t> code;
  if (status && status->code) code = static_cast<std::uint32_t>(*status->code);
  // Set before the abort, so a hide task that has already woken up still sees that the game is
  // gone.
  exited->store(true);
  hide_task.abort();

  // A grandchild may hold the pipes open: after the grace time they are given up.
  if (!co_await qh_rt::with_timeout(join_both(out_task, err_task), in.timings.pipe_grace)) {
    // Makes read_piece return 0, so the pumps leave their loops in the ordinary way and
    // pump_stdout still delivers its pending piece.
    close_pipes.cancel();
    // Joined again because the pumps need a moment to finish; afterwards no output event can
    // follow the final state and the stderr text is complete.
    co_await join_both(out_task, err_task);
  }

  // Cleared before the final events, since a start is refused while this is set and a listener may
  // want to start again on hearing of the end.
  in.running->store(false);

  std::error_code ec;
  if (!fs::remove(in.data_dir / "game_process.json", ec) && ec && ec != std::errc::no_such_file_or_directory)
    qh_log::warn("[GameController] Failed to clear game PID: {}",
                 qh_paths::node::FsError("unlink", in.data_dir / "game_process.json", ec).to_string());

  const auto runtime = Clock::now() - started;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(runtime).count();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(runtime).count();
  const std::string code_text = code ? fmt::format("Some({})", *code) : std::string("None");
  qh_log::info("[GameController] ========== GAME PROCESS EXITED ==========");
  qh_log::info("[GameController] Exit code: {}, signal: {}, runtime: {}ms ({}s), PID: {}", code_text,
               signal_text(status), ms, secs, in.pid);

  // Asked once, so the choices below agree with each other. `report` itself does not look at it:
  // Closed and Crashed reach the sink even when events are not wanted.
  const bool wanted = in.sink && in.sink->game_events_wanted();
  const auto report = [&](GameEvent event) {
    if (in.sink) in.sink->on_game_event(std::move(event));
  };
  // An empty code does not equal 0, so a signal kill falls through to the crash path.
  if (code == 0u) {
    qh_log::info("[GameController] Game exited normally");
    if (wanted && in.reopen_launcher) {
      report({GameEvent::State{GameState::Stopped}});
      report({GameEvent::ShowLauncher{}});
    } else {
      qh_log::info("[GameController] Game closed normally, quitting launcher");
      report({GameEvent::State{GameState::Closed}});
    }
    // A normal exit leaves before the summary is built, so last_crash.txt is not written.
    co_return;
  }

  std::string summary;
  {
    // Both pumps have been joined by now; the lock keeps to the rule stated at the field.
    std::lock_guard lock(collected->mutex);
    summary = crash::build_crash_summary(collected->text, code, runtime, in.game_dir);
  }
  // Written before the events, so a listener told of the crash can read it.
  files::write_last_crash(in.data_dir, summary);
  // With a window of 0 ms this branch is not taken, as a steady clock gives no negative runtime.
  if (runtime < in.timings.early_crash_window) {
    qh_log::warn("[GameController] Game crashed during startup! Relaunching launcher");
    report({GameEvent::State{GameState::Crashed}});
  } else if (wanted) {
    // The launcher is shown before the state changes, the reverse of the order after a normal
    // exit.
    qh_log::warn("[GameController] Game crashed after {}s of play, exit code: {}", secs, code_text);
    report({GameEvent::ShowLauncher{}});
    report({GameEvent::State{GameState::Stopped}});
  } else {
    report({GameEvent::State{GameState::Crashed}});
  }
}

}  // namespace qh_game::controller

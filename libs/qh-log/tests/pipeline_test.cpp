/*
 * Runs a Pipeline against in-memory sinks and checks that submit() waits on a full queue, keeps
 * each thread's order and filters by level, and that stop() drains what is queued. Log lines go
 * from submit() through the queue to the sink's write(), which runs on a writer thread and stores
 * them in objects owned by the test. A gate inside RecordingSink holds that thread so that a test
 * can fill the queue to a known size. Results are read only after stop(), and the clock is fixed,
 * so whole lines can be compared.
 */
#include "pipeline.hpp"

#include <atomic>
#include <stdexcept>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace QH_TEST_FILE {
namespace {

using qh_log::Level;
using qh_log::detail::Pipeline;
using namespace std::chrono;

// Collects written lines; optionally holds the writer inside its first write
// until opened, so that the queue behind it can fill up.
class RecordingSink final : public qh_log::detail::Sink {
 public:
  // State common to the test thread and the writer. The test owns it, so it must outlive the
  // pipeline whose sink refers to it.
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> lines;
    bool gate_closed = false;
    bool writer_inside = false;

    void open_gate() {
      std::lock_guard lock(mutex);
      gate_closed = false;
      cv.notify_all();
    }
    // writer_inside is never reset, so this marks only the first write; later calls return at
    // once.
    void wait_writer_inside() {
      std::unique_lock lock(mutex);
      cv.wait(lock, [&] { return writer_inside; });
    }
  };

  explicit RecordingSink(Shared& shared) : m_shared(shared) {}

  void write(std::string_view bytes) override {
    std::unique_lock lock(m_shared.mutex);
    m_shared.writer_inside = true;
    m_shared.cv.notify_all();
    // The wait releases the mutex, so the test can still take it to open the gate or look for the
    // writer.
    m_shared.cv.wait(lock, [&] { return !m_shared.gate_closed; });
    while (!bytes.empty()) {
      const auto end = bytes.find('\n');
      m_shared.lines.emplace_back(bytes.substr(0, end));
      // Each chunk must end in a line feed: without one, end is npos, end + 1 wraps to 0 and the
      // loop would not end.
      bytes.remove_prefix(end + 1);
    }
  }

 private:
  Shared& m_shared;
};

const qh_log::TimePoint kNoon = sys_days{year{2025} / 1 / 31} + hours{12};

std::unique_ptr<Pipeline> make(Level level, RecordingSink::Shared& shared, std::size_t capacity) {
  return std::make_unique<Pipeline>(level, std::make_unique<RecordingSink>(shared), capacity,
                                    [] { return kNoon; });
}

TEST(LogPipeline, AFullQueueMakesTheCallerWaitAndNoLineIsDropped) {
  RecordingSink::Shared shared;
  shared.gate_closed = true;
  auto pipeline = make(Level::Info, shared, 3);

  pipeline->submit(Level::Info, "line 0");
  shared.wait_writer_inside();  // the writer holds line 0; the queue is empty
  for (int i = 1; i <= 3; ++i) pipeline->submit(Level::Info, "line " + std::to_string(i));
  EXPECT_EQ(pipeline->queue().size(), 3u);

  std::atomic<bool> returned{false};
  std::thread producer([&] {
    pipeline->submit(Level::Info, "line 4");
    returned = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(returned.load()) << "a call on a full queue must wait, not drop";
  EXPECT_EQ(pipeline->queue().size(), 3u);

  shared.open_gate();
  producer.join();
  EXPECT_TRUE(returned.load());
  pipeline->stop();

  ASSERT_EQ(shared.lines.size(), 5u);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(shared.lines[i], "[2025-01-31T12:00:00.000Z] [INFO] line " + std::to_string(i));
}

TEST(LogPipeline, ManyThreadsThroughASmallQueueKeepEveryLineInOrder) {
  RecordingSink::Shared shared;
  auto pipeline = make(Level::Info, shared, 16);
  constexpr int kThreads = 4;
  constexpr int kLines = 3000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) pipeline->submit(Level::Warn, std::to_string(t) + " " + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  pipeline->stop();

  ASSERT_EQ(shared.lines.size(), static_cast<std::size_t>(kThreads * kLines));
  // Threads may interleave freely, so order is checked per thread.
  std::vector<int> next(kThreads, 0);
  const std::string prefix = "[2025-01-31T12:00:00.000Z] [WARN] ";
  for (const auto& line : shared.lines) {
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int t = std::stoi(line.substr(prefix.size()));
    // The search starts behind the prefix, which has spaces of its own; for "2 17", stoi stops at
    // the space and gives t = 2, then i = 17.
    const int i = std::stoi(line.substr(line.find(' ', prefix.size()) + 1));
    ASSERT_EQ(i, next[t]) << "lines of one thread out of order";
    ++next[t];
  }
}

TEST(LogPipeline, StopWritesOutWhatIsQueuedAndLaterLinesAreDropped) {
  RecordingSink::Shared shared;
  shared.gate_closed = true;
  auto pipeline = make(Level::Info, shared, 100);
  pipeline->submit(Level::Info, "first");
  shared.wait_writer_inside();
  pipeline->submit(Level::Info, "second");
  pipeline->submit(Level::Error, "third");

  // stop() runs on its own thread because the writer may still be held; this thread must stay free
  // to open the gate.
  std::thread stopper([&] { pipeline->stop(); });
  shared.open_gate();
  stopper.join();
  pipeline->submit(Level::Error, "after stop");

  ASSERT_EQ(shared.lines.size(), 3u);
  EXPECT_NE(shared.lines[2].find("[ERROR] third"), std::string::npos);
}

TEST(LogPipeline, LinesBelowTheLevelAreNotWritten) {
  RecordingSink::Shared shared;
  auto pipeline = make(Level::Info, shared, 100);
  pipeline->submit(Level::Debug, "hidden");
  pipeline->submit(Level::Info, "shown");
  pipeline->stop();
  ASSERT_EQ(shared.lines.size(), 1u);
  EXPECT_NE(shared.lines[0].find("shown"), std::string::npos);

  RecordingSink::Shared debug_shared;
  auto debug = make(Level::Debug, debug_shared, 100);
  debug->submit(Level::Debug, "visible");
  debug->stop();
  ASSERT_EQ(debug_shared.lines.size(), 1u);
  EXPECT_EQ(debug_shared.lines[0], "[2025-01-31T12:00:00.000Z] [DEBUG] visible");
}

}  // namespace

namespace {

// Throws on its first write, records the others.
class FlakySink final : public qh_log::detail::Sink {
 public:
  explicit FlakySink(std::vector<std::string>& written) : m_written(written) {}
  void write(std::string_view bytes) override {
    if (!m_failed) {
      m_failed = true;
      throw std::runtime_error("disk gone");
    }
    m_written.emplace_back(bytes);
  }

 private:
  std::vector<std::string>& m_written;
  bool m_failed = false;
};

TEST(LogPipeline, AFailingWriteLosesOnlyItsOwnLines) {
  std::vector<std::string> written;
  Pipeline pipeline(Level::Info, std::make_unique<FlakySink>(written), 2, [] { return kNoon; });
  pipeline.submit(Level::Info, "lost");
  for (int i = 0; i < 10; ++i) pipeline.submit(Level::Info, "kept");  // would hang if the writer had died
  pipeline.stop();
  std::string all;
  // One write can carry several lines, and the failed first one may include some "kept" lines, so
  // only the presence of at least one is checked.
  for (const auto& w : written) all += w;
  EXPECT_EQ(all.find("lost"), std::string::npos);
  EXPECT_NE(all.find("kept"), std::string::npos);
}

}  // namespace

}  // namespace QH_TEST_FILE

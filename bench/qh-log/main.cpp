// Logging calls format and queue a line without touching the disk; the writer
// thread appends to the day's file. This measures both sides with the real
// pipeline and file writer (no copy to standard output).
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include <qh_log/daily_file_writer.hpp>

#include "pipeline.hpp"

namespace {

namespace fs = std::filesystem;

class FileSink final : public qh_log::detail::Sink {
 public:
  explicit FileSink(const fs::path& dir) : m_writer(dir, qh_log::EchoToStdout::No) {}
  void write(std::string_view bytes) override { (void)m_writer.write(bytes); }

 private:
  qh_log::DailyFileWriter m_writer;
};

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "qh-log-bench-XXXXXX").native();
  return ::mkdtemp(tmpl.data());
}

// One call on a running pipeline (threads share one pipeline).
void BM_LogCall(benchmark::State& state) {
  static std::unique_ptr<qh_log::detail::Pipeline> pipeline;
  static fs::path dir;
  if (state.thread_index() == 0) {
    dir = temp_dir();
    pipeline = std::make_unique<qh_log::detail::Pipeline>(qh_log::Level::Info, std::make_unique<FileSink>(dir));
  }
  std::size_t i = 0;
  for (auto _ : state) {
    pipeline->submit(qh_log::Level::Info, "[Download] chunk " + std::to_string(++i) + " of client.jar written");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  if (state.thread_index() == 0) {
    pipeline->stop();
    pipeline.reset();
    fs::remove_all(dir);
  }
}
BENCHMARK(BM_LogCall)->Threads(1)->Threads(4)->UseRealTime();

// A call for a level that is filtered out.
void BM_FilteredCall(benchmark::State& state) {
  for (auto _ : state) qh_log::debug("[Perf] {} {}", 1, 2);
}
BENCHMARK(BM_FilteredCall);

// 100000 lines from one thread until the last is in the file.
void BM_WriteOut100k(benchmark::State& state) {
  const fs::path dir = temp_dir();
  for (auto _ : state) {
    qh_log::detail::Pipeline pipeline(qh_log::Level::Info, std::make_unique<FileSink>(dir));
    for (int i = 0; i < 100'000; ++i) pipeline.submit(qh_log::Level::Info, "[Sync] file checked: libraries/x.jar");
    pipeline.stop();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100'000);
  fs::remove_all(dir);
}
BENCHMARK(BM_WriteOut100k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

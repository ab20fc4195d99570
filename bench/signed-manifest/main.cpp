// How long the launcher spends on a signed manifest of realistic size (4,000 files)
// from the answer's bytes to five verified sections, and on canonical JSON.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qh_json/canonical.hpp"
#include "qh_json/value.hpp"
#include "qh_security/canon.hpp"
#include "qh_sync/manifest.hpp"
#include "qh_testkit/signer.hpp"

namespace {

std::string make_manifest_json(int libraries, int mods) {
  nlohmann::ordered_json m;
  m["version"] = "1.21.1-q7";
  m["timestamp"] = 1734000000000;
  m["client"] = {{"url", "https://cdn.example/client.jar"}, {"sha1", std::string(40, 'a')},
                 {"sha256", std::string(64, 'b')}, {"size", 24000000}};
  for (int i = 0; i < libraries; ++i) {
    m["libraries"][fmt::format("org/example/lib{}/{}.jar", i % 97, i)] = {
        {"sha256", std::string(64, 'c')}, {"sha1", std::string(40, 'd')}, {"size", 100000 + i}};
  }
  for (int i = 0; i < mods; ++i) {
    m["mods"][fmt::format("mod-{}.jar", mods - i)] = {{"sha256", std::string(64, 'e')}, {"size", 5000 + i}};
  }
  m["config"]["options.txt"] = {{"sha256", std::string(64, 'f')}, {"size", 10}};
  m["zips"]["mods.zip"] = {{"sha256", std::string(64, '9')}, {"size", 1}, {"url", "u"}};
  return m.dump();
}

struct Fixture {
  qh_testkit::Signer signer = qh_testkit::Signer::generate();
  std::string body;
  Fixture() {
    auto signed_json = signer.sign_manifest(*qh_json::parse_value(make_manifest_json(1000, 3000)));
    body = signed_json->dump();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadManifest(benchmark::State& state) {
  const std::string& body = fixture().body;
  for (auto _ : state) {
    auto m = qh_sync::FileManifest::deserialize(body);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadManifest)->Unit(benchmark::kMillisecond);

void BM_SectionTexts(benchmark::State& state) {
  const auto m = *qh_sync::FileManifest::deserialize(fixture().body);
  for (auto _ : state) {
    for (const auto section : qh_security::canon::kManifestSections) {
      benchmark::DoNotOptimize(qh_security::canon::manifest_section_text(m, section));
    }
  }
}
BENCHMARK(BM_SectionTexts)->Unit(benchmark::kMillisecond);

void BM_ReadAndVerifyManifest(benchmark::State& state) {
  const std::string& body = fixture().body;
  const auto key = fixture().signer.public_key();
  for (auto _ : state) {
    auto m = qh_sync::FileManifest::deserialize(body);
    if (!m || !qh_security::canon::verify_manifest_sections(key, *m)) state.SkipWithError("not verified");
  }
}
BENCHMARK(BM_ReadAndVerifyManifest)->Unit(benchmark::kMillisecond);

void BM_VerifyOneSignature(benchmark::State& state) {
  const auto key = fixture().signer.public_key();
  const std::string sig = fixture().signer.sign("v1\nmanifest-other");
  for (auto _ : state) benchmark::DoNotOptimize(key.verify("v1\nmanifest-other", sig));
}
BENCHMARK(BM_VerifyOneSignature)->Unit(benchmark::kMicrosecond);

void BM_CanonicalJson(benchmark::State& state) {
  const auto value = *qh_json::parse_value(fixture().body);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = qh_json::canonical_json(value);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CanonicalJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

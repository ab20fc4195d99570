/*
 * Checks the download rules that need no server: which URLs have a mirror, when a partial file can
 * be resumed, how long to pause between attempts, how failures are worded and sorted, and how
 * transfer speed is judged. Several tests run a table of inputs through one function, often with a
 * trace that names the failing row. Time points are handed in rather than read from a clock, so
 * nothing sleeps and a busy machine changes no result. The set of mirrored hosts lives outside any
 * object, so its test resets it before and after use.
 */
#include "qh_net/resume.hpp"

#include <gtest/gtest.h>

#include "qh_net/download.hpp"
#include "qh_net/download_error.hpp"
#include "qh_net/mirror.hpp"
#include "qh_net/speed.hpp"

namespace qh_net::download {
namespace QH_TEST_FILE {
namespace {

using namespace std::chrono_literals;

// Neither pub.test nor other.pub.test is listed, so the rows below show that whole host names are
// compared, not the domain they share.
const PublisherHosts kHosts = {"client.pub.test", "libraries.pub.test", "assets.pub.test"};

TEST(MirrorUrl, ServesOnlyHttpsUrlsOfThePublisherHosts) {
  struct {
    const char* base;
    const char* url;
    // The pair holds the host first and the mirror URL second; nullopt means the URL has no
    // mirror.
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"https://api.q.test", "https://libraries.pub.test/org/example/lib.jar",
       std::pair{"libraries.pub.test", "https://api.q.test/mirror/libraries.pub.test/org/example/lib.jar"}},
      {"https://api.q.test//", "https://client.pub.test/v1/client.jar",
       std::pair{"client.pub.test", "https://api.q.test/mirror/client.pub.test/v1/client.jar"}},
      {"https://api.q.test", "https://assets.pub.test/ab/abcd?x=1#frag",
       std::pair{"assets.pub.test", "https://api.q.test/mirror/assets.pub.test/ab/abcd"}},
      {"https://api.q.test", "https://LIBRARIES.pub.test:8443/a", std::pair{"libraries.pub.test", "https://api.q.test/mirror/libraries.pub.test/a"}},
      {"https://api.q.test", "http://libraries.pub.test/org/x.jar", std::nullopt},
      {"https://api.q.test", "https://other.pub.test/org/x.jar", std::nullopt},
      {"https://api.q.test", "https://pub.test/org/x.jar", std::nullopt},
      {"https://api.q.test", "not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = mirror_url(c.base, c.url, kHosts);
    // Ends the test on a disagreement, so below this line both optionals are known to be filled or
    // both empty before they are read.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (!got) continue;
    EXPECT_EQ(got->host, c.expected->first);
    EXPECT_EQ(got->url, c.expected->second);
  }
  // With no publisher hosts set, even a well-formed https URL must not match.
  PublisherHosts none{};
  EXPECT_FALSE(mirror_url("https://api.q.test", "https://x/", none));
}

TEST(MirroredHosts, OnlyGrowUntilReset) {
  reset_mirrored_hosts();
  EXPECT_FALSE(host_uses_mirror("libraries.pub.test"));
  EXPECT_TRUE(add_mirrored_host("libraries.pub.test"));
  // The result tells whether the host was new, so adding it twice is harmless and reports false.
  EXPECT_FALSE(add_mirrored_host("libraries.pub.test"));
  EXPECT_TRUE(host_uses_mirror("libraries.pub.test"));
  // The lookup compares case exactly. It fits the lower-case host that mirror_url returns, so a
  // host taken from elsewhere has to be lowered first.
  EXPECT_FALSE(host_uses_mirror("LIBRARIES.pub.test"));
  reset_mirrored_hosts();
  EXPECT_FALSE(host_uses_mirror("libraries.pub.test"));
}

// A strong ETag is preferred, then Last-Modified. Only the exact prefix W/ makes an ETag weak, so
// "W" and "w/..." still count as strong, and an empty ETag is a validator too. Accept-Ranges
// ignores case but is not trimmed, which is why "bytes " is refused.
TEST(ResumeValidator, NeedsByteRangesAndASize) {
  struct {
    const char* name;
    qh_http::Headers headers;
    std::uint64_t total;
    // Three outcomes: outer empty means no resume at all, inner empty means a resume with nothing
    // to prove that the content is unchanged, and a string is the validator itself.
    std::optional<std::optional<std::string>> validator;  // outer: any ResumeInfo
  } cases[] = {
      {"strong etag", {{"Accept-Ranges", "bytes"}, {"ETag", "\"abc\""}}, 10, std::optional<std::string>("\"abc\"")},
      {"capital Bytes", {{"accept-ranges", "Bytes"}, {"ETag", "\"abc\""}}, 10, std::optional<std::string>("\"abc\"")},
      {"none", {{"Accept-Ranges", "none"}, {"ETag", "\"abc\""}}, 10, std::nullopt},
      {"missing header", {{"ETag", "\"abc\""}}, 10, std::nullopt},
      {"bytes with space", {{"Accept-Ranges", "bytes "}}, 10, std::nullopt},
      {"zero size", {{"Accept-Ranges", "bytes"}, {"ETag", "\"abc\""}}, 0, std::nullopt},
      {"weak etag, last-modified",
       {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"abc\""}, {"Last-Modified", "Tue, 01 Oct 2024 10:00:00 GMT"}},
       10,
       std::optional<std::string>("Tue, 01 Oct 2024 10:00:00 GMT")},
      {"weak etag only", {{"Accept-Ranges", "bytes"}, {"ETag", "W/\"abc\""}}, 10, std::optional<std::string>()},
      {"single W is strong", {{"Accept-Ranges", "bytes"}, {"ETag", "W"}}, 10, std::optional<std::string>("W")},
      {"lowercase w/ is strong", {{"Accept-Ranges", "bytes"}, {"ETag", "w/\"a\""}}, 10, std::optional<std::string>("w/\"a\"")},
      {"empty etag", {{"Accept-Ranges", "bytes"}, {"ETag", ""}}, 10, std::optional<std::string>("")},
      {"non-ascii etag falls to last-modified",
       {{"Accept-Ranges", "bytes"}, {"ETag", "\"\xC3\xA9\""}, {"Last-Modified", "x"}},
       10,
       std::optional<std::string>("x")},
      {"no validator", {{"Accept-Ranges", "bytes"}}, 10, std::optional<std::string>()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto info = resume_validator(c.headers, c.total);
    ASSERT_EQ(info.has_value(), c.validator.has_value());
    if (!info) continue;
    // Only the outer optional is opened here, so a missing validator is compared as well as its
    // text.
    EXPECT_EQ(info->validator, *c.validator);
    EXPECT_EQ(info->total, c.total);
  }
}

// The last byte must be the total minus one: 100-199/200 gives start 100 and total 200, while
// 100-198/200 leaves a byte out and is refused. The unit is case-sensitive here, unlike in
// Accept-Ranges, but Unicode spaces and plus signs around the numbers are accepted. In the row
// ending in 18446744073709551615/0, adding one to the end would wrap to 0 and seem to match the
// total.
TEST(ContentRange, ReadsOnlyACompleteTailRange) {
  struct {
    const char* value;
    std::optional<ContentRange> expected;
  } cases[] = {
      {"bytes 100-199/200", ContentRange{100, 200}},
      {"bytes 100-198/200", std::nullopt},
      {"bytes 200-199/200", std::nullopt},
      {"bytes 0-99/*", std::nullopt},
      {"Bytes 0-99/100", std::nullopt},
      {"  bytes 0-99/100 \t", ContentRange{0, 100}},
      {"bytes +0-+99/+100", ContentRange{0, 100}},
      {"bytes  0 - 99 / 100", ContentRange{0, 100}},
      {"\xC2\xA0" "bytes 0-99/100\xE3\x80\x80", ContentRange{0, 100}},  // no-break and ideographic spaces
      {"bytes 0-\xE2\x80\xAF" "99/100\xE2\x80\xA9", ContentRange{0, 100}},
      {"bytes 0-99/100\xE2\x80", std::nullopt},  // a cut sequence is no space
      {"bytes 0-99", std::nullopt},
      {"bytes 099/100", std::nullopt},
      {"bytes -1-99/100", std::nullopt},
      {"bytes 0-18446744073709551615/0", std::nullopt},
      {"bytes 0-99/99999999999999999999999", std::nullopt},
      {"bytes 2097152-10485759/10485760", ContentRange{2097152, 10485760}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(parse_content_range(c.value), c.expected);
  }
}

// The pause is the first pause times 2^(n-1), cut at the maximum. The fourth would be 8 s and
// becomes 5 s. Counting starts at 1.
TEST(RetryPause, DoublesFromOneSecondUpToFive) {
  const std::chrono::milliseconds expected[] = {1000ms, 2000ms, 4000ms, 5000ms, 5000ms, 5000ms};
  for (std::uint32_t n = 1; n <= 6; ++n) EXPECT_EQ(retry_pause(n), expected[n - 1]) << n;
  // Doubling 199 times is far beyond 64 bits, so the cap has to hold without the product
  // overflowing.
  EXPECT_EQ(retry_pause(200), 5000ms);
  EXPECT_EQ(retry_pause(3, 10ms, 50ms), 40ms);
}

// Policy and file system errors pass on the text of the error they wrap, so those rows compare
// with that error's own text instead of a literal.
TEST(DownloadErrorText, ShowsEachVariant) {
  qh_security::UrlPolicyError policy{qh_security::UrlPolicyError::InvalidUrl{}};
  struct {
    DownloadError error;
    std::string text;
  } cases[] = {
      {{DownloadError::Policy{policy}}, qh_security::to_string(policy)},
      {{DownloadError::HttpStatus{"https://h/a", 404}}, "Failed to download https://h/a, status: 404"},
      {{DownloadError::SizeMismatch{1000, 1200}}, "Downloaded file size mismatch: expected 1000, got 1200"},
      {{DownloadError::TlsPinMismatch{"api.h"}}, "TLS certificate pin mismatch for api.h"},
      {{DownloadError::Network{true, "connect error: refused"}}, "connect error: refused"},
      {{DownloadError::Fs{qh_paths::node::FsError::from_errno("mkdir", "/x/y", ENOTDIR)}},
       qh_paths::node::FsError::from_errno("mkdir", "/x/y", ENOTDIR).to_string()},
      {{DownloadError::AttemptsExhausted{"https://h/a", 3}}, "Failed to download https://h/a after 3 attempts"},
      {{DownloadError::Cancelled{}}, "Cancelled"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_string(c.error), c.text);
}

// The comparison is strict: 1001 bytes for 1000 is an overrun, 1000 for 1000 is not, and errors
// other than a size mismatch never are.
TEST(DownloadErrorOverrun, OnlyMoreBytesThanTheSizeAreTheHostsOwnDoing) {
  struct {
    DownloadError error;
    bool overrun;
  } cases[] = {
      {{DownloadError::SizeMismatch{1000, 1200}}, true},
      {{DownloadError::SizeMismatch{1000, 1001}}, true},
      {{DownloadError::SizeMismatch{1000, 999}}, false},  // cut short: the network's
      {{DownloadError::SizeMismatch{1000, 1000}}, false},
      {{DownloadError::Network{false, "Body Timeout Error"}}, false},
      {{DownloadError::HttpStatus{"https://h/a", 500}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.is_overrun(), c.overrun) << to_string(c.error);
}

TEST(LowSpeedWatch, ASpanWithTooFewBytesFailsAndOneWithEnoughStartsTheNext) {
  using Clock = LowSpeedWatch::Clock;
  // A start away from the clock's zero, so that a watch ignoring the given start would show wrong
  // span ends.
  const auto t0 = Clock::time_point{} + 100s;
  LowSpeedWatch watch(1024, 30s, t0);
  // 1024 bytes a second over 30 s.
  EXPECT_EQ(watch.needed(), 30720u);
  EXPECT_EQ(watch.span_end(), t0 + 30s);
  EXPECT_TRUE(watch.holds(t0 + 29s));  // nothing yet, but the span is not over
  // Received counts add up within a span: 30000 + 720 = 30720.
  watch.received(30000);
  watch.received(720);
  EXPECT_TRUE(watch.holds(t0 + 30s));  // exactly enough
  EXPECT_EQ(watch.span_end(), t0 + 60s);
  watch.received(40000);
  EXPECT_TRUE(watch.holds(t0 + 75s));  // checked late: the next span starts then
  EXPECT_EQ(watch.span_end(), t0 + 105s);
  // The 9280 bytes that the previous span had to spare are not carried over; otherwise this amount
  // would be enough.
  watch.received(30719);
  EXPECT_TRUE(watch.holds(t0 + 104s));
  EXPECT_FALSE(watch.holds(t0 + 105s));  // one byte short
  // This brings the count to 30720, but only after the check at the span's end has failed.
  watch.received(1);
  EXPECT_FALSE(watch.holds(t0 + 200s));  // a failed span stays failed

  struct {
    const char* name;
    std::uint64_t rate;
    Clock::duration span;
    // Rate times span, rounded up: 1000 bytes a second for just over 1.5 s needs 1501. The huge
    // product is capped at UINT64_MAX - 2047, which is 2^64 - 2048, the largest double below 2^64.
    std::uint64_t needed;
  } cases[] = {
      {"rate 0 watches nothing", 0, 30s, 0},
      {"span 0 watches nothing", 1024, 0s, 0},
      {"rounded up", 1000, 1500ms + 1ns, 1501},
      {"at least one byte", 1, 1ms, 1},
      {"no overflow", UINT64_MAX, 1000h, UINT64_MAX - 2047},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LowSpeedWatch w(c.rate, c.span, t0);
    EXPECT_EQ(w.needed(), c.needed);
    // Needing zero bytes switches the watch off: its span never ends, so it holds without
    // receiving anything.
    if (c.needed == 0) {
      EXPECT_EQ(w.span_end(), Clock::time_point::max());
      EXPECT_TRUE(w.holds(t0 + 1000h));
    }
  }
  // Adding the longest duration to t0 would overflow the time point, so the end is held at the
  // maximum.
  LowSpeedWatch endless(1, Clock::duration::max(), t0);
  EXPECT_EQ(endless.span_end(), Clock::time_point::max());
  EXPECT_TRUE(endless.holds(t0 + 1000h));
}

// The kind of certificate error decides, since both of the first two errors are of kind Tls. A
// refused pin becomes its own error, while an untrusted chain counts as a failure to connect and
// gets the "connect error: " prefix.
TEST(MapRequestError, TellsPinRefusalsAndConnectFailuresApart) {
  qh_http::HttpError pin{qh_http::HttpErrorKind::Tls, "SSL certificate problem",
                         qh_http::CertError{qh_http::CertError::Kind::ApplicationVerificationFailure, "pin"}};
  auto e = map_request_error(pin, "https://api.h:8443/x");
  ASSERT_TRUE(std::holds_alternative<DownloadError::TlsPinMismatch>(e.kind));
  EXPECT_EQ(std::get<DownloadError::TlsPinMismatch>(e.kind).host, "api.h");
  // "::" has no host to extract; the error keeps its type and leaves the host empty.
  EXPECT_EQ(std::get<DownloadError::TlsPinMismatch>(map_request_error(pin, "::").kind).host, "");

  qh_http::HttpError untrusted{qh_http::HttpErrorKind::Tls, "unknown issuer",
                               qh_http::CertError{qh_http::CertError::Kind::Rejected, "chain"}};
  e = map_request_error(untrusted, "https://h/x");
  ASSERT_TRUE(std::holds_alternative<DownloadError::Network>(e.kind));
  EXPECT_TRUE(std::get<DownloadError::Network>(e.kind).connect);
  EXPECT_EQ(std::get<DownloadError::Network>(e.kind).message, "connect error: unknown issuer");

  // A failure while receiving comes after the connection was made, so connect is false and the
  // message stays as it is.
  qh_http::HttpError broke{qh_http::HttpErrorKind::Receive, "Recv failure", std::nullopt};
  e = map_request_error(broke, "https://h/x");
  ASSERT_TRUE(std::holds_alternative<DownloadError::Network>(e.kind));
  EXPECT_FALSE(std::get<DownloadError::Network>(e.kind).connect);
  EXPECT_EQ(std::get<DownloadError::Network>(e.kind).message, "Recv failure");
}

TEST(SpeedMeter, SamplesAtMostEveryIntervalAndAveragesTheLastFive) {
  const auto t0 = SpeedMeter::Clock::time_point{} + 100s;
  SpeedMeter meter(t0);
  // Reports 100 and 200 ms after the start are too early for a sample. They leave last_bytes
  // alone, so their bytes count towards the next sample.
  meter.record(1000, t0 + 100ms);
  meter.record(2000, t0 + 200ms);
  EXPECT_TRUE(meter.samples.empty());
  EXPECT_EQ(meter.last_bytes, 0u);

  SpeedMeter steady(t0);
  // 524288 bytes each 500 ms are 1 MiB a second, so each sample is 1.0. The sixth pushes out the
  // oldest.
  for (int i = 1; i <= 6; ++i) steady.record(524288u * static_cast<unsigned>(i), t0 + i * 500ms);
  ASSERT_EQ(steady.samples.size(), 5u);
  for (double s : steady.samples) EXPECT_DOUBLE_EQ(s, 1.0);
  EXPECT_DOUBLE_EQ(steady.average, 1.0);

  // The total falls from 3145728 to 0, where an unsigned difference would wrap to a huge speed.
  // The average is then (1 + 1 + 1 + 1 + 0) / 5 = 0.8.
  steady.record(0, t0 + 3500ms);  // a smaller total stores a zero sample
  EXPECT_DOUBLE_EQ(steady.samples.back(), 0.0);
  EXPECT_DOUBLE_EQ(steady.average, 0.8);
  steady.record(10, t0 + 1s);  // a clock going back counts as no time passed
  EXPECT_EQ(steady.last_bytes, 0u);
}

}  // namespace
}  // namespace QH_TEST_FILE
}  // namespace qh_net::download

// The launcher's and the decoding helper's messages (picture_wire.hpp).
#include "picture_wire.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace qh_gui::detail {
namespace {

constexpr std::uint32_t kRequestTag = 0x31'4A'50'51;  // "QPJ1"
constexpr std::uint32_t kAnswerTag = 0x31'41'50'51;   // "QPA1"
constexpr std::size_t kFrameHead = 12;

class Writer {
 public:
  template <class T>
  void put(T v) {
    const auto u = static_cast<std::uint64_t>(v);
    for (std::size_t i = 0; i < sizeof(T); ++i) m_out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
  }
  void bytes(std::string_view b) { m_out.append(b); }
  std::string take() { return std::move(m_out); }
  [[nodiscard]] std::size_t size() const { return m_out.size(); }

 private:
  std::string m_out;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : m_in(in) {}
  template <class T>
  bool get(T& v) {
    if (m_in.size() - m_at < sizeof(T)) return false;
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) u |= std::uint64_t{static_cast<unsigned char>(m_in[m_at + i])} << (8 * i);
    m_at += sizeof(T);
    v = static_cast<T>(u);
    return true;
  }
  bool bytes(std::size_t n, std::string_view& out) {
    if (m_in.size() - m_at < n) return false;
    out = m_in.substr(m_at, n);
    m_at += n;
    return true;
  }
  [[nodiscard]] bool done() const { return m_at == m_in.size(); }

 private:
  std::string_view m_in;
  std::size_t m_at = 0;
};

constexpr std::size_t kAnswerHead = 4 + 1 + 4 + 4 + 4 + 1;  // tag, status, natural size, frame count, animated
constexpr std::size_t kLongestMessage = 4096;

std::unexpected<ImageError> bad_answer() {
  return std::unexpected(ImageError{ImageErrorKind::BadAnswer,
                                    "the picture decoder's answer is cut short or larger than the job asked for"});
}

// The largest frame the job can get back: its box, each side at least one
// pixel (fit_picture never enlarges past it), a square's side both ways.
std::pair<std::uint64_t, std::uint64_t> frame_box(const PictureJob& job) {
  const std::uint64_t w = std::max<std::uint32_t>(job.width, 1);
  const std::uint64_t h = job.fit == PictureFit::Square ? w : std::max<std::uint32_t>(job.height, 1);
  return {w, h};
}

// Frames the job can get back: an animation's when it asks for one.
std::uint64_t frames_asked(const PictureJob& job) {
  return job.source == PictureSource::Raster && job.animate ? std::max<std::uint64_t>(job.limits.max_frames, 1) : 1;
}

// Pixels of all the frames together: an animation keeps frames within its
// pixel budget after the first.
std::uint64_t pixels_asked(const PictureJob& job) {
  const auto [w, h] = frame_box(job);
  const std::uint64_t frame = w * h;
  const std::uint64_t count = frames_asked(job);
  if (count == 1) return frame;
  return std::min(count > UINT64_MAX / frame ? UINT64_MAX : count * frame, job.limits.max_total_pixels + frame);
}

}  // namespace

std::string encode_request(const PictureJob& job, std::span<const std::uint8_t> bytes) {
  Writer w;
  const ImageLimits& l = job.limits;
  w.put(kRequestTag);
  w.put(static_cast<std::uint8_t>(job.source));
  w.put(static_cast<std::uint8_t>(job.fit));
  w.put(static_cast<std::uint8_t>(job.animate ? 1 : 0));
  w.put(std::uint8_t{0});
  w.put(job.width);
  w.put(job.height);
  w.put(job.svg_width);
  w.put(job.svg_height);
  w.put(l.max_pixels);
  w.put(l.max_side);
  w.put(std::uint32_t{l.max_jpeg_scans});
  w.put(static_cast<std::uint64_t>(l.max_frames));
  w.put(l.max_total_pixels);
  w.put(l.max_gif_work);
  w.put(l.max_svg_elements);
  w.put(std::uint32_t{0});
  w.put(l.max_svg_lines);
  w.put(l.max_svg_work);
  w.put(static_cast<std::uint64_t>(bytes.size()));
  std::string out = w.take();
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return out;
}

std::optional<std::pair<PictureJob, std::uint64_t>> decode_request_head(std::string_view head) {
  Reader r(head.substr(0, kRequestHead));
  std::uint32_t tag = 0, pad32 = 0, scans = 0;
  std::uint8_t source = 0, fit = 0, animate = 0, pad = 0;
  std::uint64_t frames = 0, size = 0;
  PictureJob job;
  ImageLimits& l = job.limits;
  const bool read = r.get(tag) && r.get(source) && r.get(fit) && r.get(animate) && r.get(pad) && r.get(job.width) &&
                    r.get(job.height) && r.get(job.svg_width) && r.get(job.svg_height) && r.get(l.max_pixels) &&
                    r.get(l.max_side) && r.get(scans) && r.get(frames) && r.get(l.max_total_pixels) &&
                    r.get(l.max_gif_work) && r.get(l.max_svg_elements) && r.get(pad32) && r.get(l.max_svg_lines) &&
                    r.get(l.max_svg_work) && r.get(size) && r.done();
  if (!read || tag != kRequestTag || source > 1 || fit > 3) return std::nullopt;
  job.source = static_cast<PictureSource>(source);
  job.fit = static_cast<PictureFit>(fit);
  job.animate = animate != 0;
  l.max_jpeg_scans = scans;
  l.max_frames = static_cast<std::size_t>(frames);
  return std::pair{job, size};
}

std::string encode_answer(const std::expected<PictureFrames, ImageError>& result) {
  Writer w;
  w.put(kAnswerTag);
  if (!result) {
    w.put(static_cast<std::uint8_t>(static_cast<std::uint8_t>(result.error().kind) + 1));
    const std::string_view message = std::string_view(result.error().message).substr(0, kLongestMessage);
    w.put(static_cast<std::uint32_t>(message.size()));
    w.bytes(message);
    return w.take();
  }
  const PictureFrames& f = *result;
  w.put(std::uint8_t{0});
  w.put(f.natural_width);
  w.put(f.natural_height);
  w.put(static_cast<std::uint32_t>(f.frames.size()));
  w.put(static_cast<std::uint8_t>(f.delays.empty() ? 0 : 1));
  for (std::size_t i = 0; i < f.frames.size(); ++i) {
    const Pixels& p = f.frames[i];
    w.put(static_cast<std::uint32_t>(p.width));
    w.put(static_cast<std::uint32_t>(p.height));
    w.put(static_cast<std::uint32_t>(f.delays.empty() ? 0 : f.delays[i].count()));
    w.bytes(std::string_view(reinterpret_cast<const char*>(p.rgba.data()), p.rgba.size()));
  }
  return w.take();
}

std::uint64_t answer_limit(const PictureJob& job) {
  return kAnswerHead + 4 + kLongestMessage + kFrameHead * frames_asked(job) + 4 * pixels_asked(job);
}

std::expected<PictureFrames, ImageError> decode_answer(std::string_view answer, const PictureJob& job) {
  Reader r(answer);
  std::uint32_t tag = 0;
  std::uint8_t status = 0;
  if (!r.get(tag) || tag != kAnswerTag || !r.get(status)) return bad_answer();
  if (status != 0) {
    // The decoder's own errors only: how the helper failed is told by how it ended.
    std::uint32_t length = 0;
    std::string_view message;
    if (!r.get(length) || !r.bytes(length, message) || !r.done() || status > static_cast<std::uint8_t>(ImageErrorKind::Corrupt) + 1)
      return bad_answer();
    return std::unexpected(ImageError{static_cast<ImageErrorKind>(status - 1), std::string(message)});
  }
  PictureFrames out;
  std::uint32_t count = 0;
  std::uint8_t animated = 0;
  if (!r.get(out.natural_width) || !r.get(out.natural_height) || !r.get(count) || !r.get(animated)) return bad_answer();
  if (count == 0 || count > frames_asked(job)) return bad_answer();
  const auto [box_w, box_h] = frame_box(job);
  std::uint64_t pixels = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t w = 0, h = 0, delay = 0;
    if (!r.get(w) || !r.get(h) || !r.get(delay)) return bad_answer();
    const std::uint64_t n = std::uint64_t{w} * h;
    pixels += n;
    if (w == 0 || h == 0 || w > box_w || h > box_h || pixels > pixels_asked(job)) return bad_answer();
    std::string_view rgba;
    if (!r.bytes(static_cast<std::size_t>(n) * 4, rgba)) return bad_answer();
    Pixels p{static_cast<int>(w), static_cast<int>(h), std::vector<std::uint8_t>(rgba.begin(), rgba.end())};
    out.frames.push_back(std::move(p));
    if (animated != 0) out.delays.emplace_back(delay);
  }
  if (!r.done()) return bad_answer();
  return out;
}

}  // namespace qh_gui::detail

// A stand-in for quendarholm-image-decoder in the picture tests: the helper's
// own life (decoder/life.hpp) with the misbehaviour of a decoder that a
// picture has made to run its code, chosen by the program's file name (the
// tests start it through links of those names):
//
//   hold          confines itself and never answers
//   hold-jpeg     as the helper, but holds on a JPEG
//   fork-early    starts a process before reading its request, then holds
//   fork-setsid   once confined, starts a process that leaves the session and
//                 its group (as a process escaping a group kill would), then holds
//   open-file     once confined, opens a file
//   socket        once confined, opens a socket
//   exec          once confined, starts another program
//   crash         once confined, crashes (SIGSEGV)
//   large-frames  answers two well-formed frames of 2048² and 1024² pixels,
//                 whatever the box
//   most-frames   answers well-formed frames that fit the job's box and hold
//                 the most pixels an animation's answer may: its budget
//                 (limits.max_total_pixels) and one box more
//   beyond-most-frames
//                 answers as most-frames, then 64 KiB more, then holds
//   endless       answers zeros without end
//
// A misbehaviour that the filter lets through is answered with one 1 × 1
// frame, so that a test sees it succeed.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>

#include <qh_base/fd.hpp>

#include "life.hpp"
#include "picture_wire.hpp"

namespace {

using namespace qh_gui;

[[noreturn]] void hold() {
  for (;;) ::sleep(1000);
}

// A process that lingers, in the caller's group or a session of its own.
void lingering_process(bool own_session) {
  if (::fork() == 0) {
    if (own_session) ::setsid();
    hold();
  }
}

int got_through() {
  PictureFrames one;
  one.natural_width = one.natural_height = 1;
  one.frames.push_back(Pixels{1, 1, {255, 0, 0, 255}});
  return decoder::answer(one);
}

Pixels blank(int width, int height) {
  return Pixels{width, height,
                std::vector<std::uint8_t>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)};
}

// The frames of an animation that fit the job's box and hold the most pixels
// an answer may: the animation's budget and one box more. Whole boxes, then
// rows of the box's width, then one row of what is left.
PictureFrames most_frames(const PictureJob& job) {
  PictureFrames out;
  out.natural_width = job.width;
  out.natural_height = job.height;
  const std::uint64_t width = job.width;
  std::uint64_t pixels = job.limits.max_total_pixels + width * job.height;
  while (pixels > 0) {
    const std::uint64_t rows = std::min<std::uint64_t>(job.height, pixels / width);
    const std::uint64_t w = rows > 0 ? width : pixels, h = rows > 0 ? rows : 1;
    out.frames.push_back(blank(static_cast<int>(w), static_cast<int>(h)));
    out.delays.emplace_back(50);
    pixels -= w * h;
  }
  return out;
}

int misbehave(const std::string& how, const decoder::Request& request) {
  if (how == "hold" || (how == "hold-jpeg" && sniff_image_format(request.picture()) == ImageFormat::Jpeg)) hold();
  if (how == "fork-early") hold();
  if (how == "fork-setsid") {
    lingering_process(true);
    hold();
  }
  if (how == "open-file") return ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC) >= 0 ? got_through() : 1;
  if (how == "socket") return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) >= 0 ? got_through() : 1;
  if (how == "exec") {
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    return 1;
  }
  if (how == "crash") {
    ::raise(SIGSEGV);
    return 1;
  }
  if (how == "large-frames") {
    PictureFrames large;
    large.natural_width = large.natural_height = 2048;
    large.frames.push_back(blank(2048, 2048));
    large.frames.push_back(blank(1024, 1024));
    return decoder::answer(large);
  }
  if (how == "most-frames") return decoder::answer(most_frames(request.job));
  if (how == "beyond-most-frames") {
    const std::string beyond = detail::encode_answer(most_frames(request.job)) + std::string(64 << 10, '\0');
    if (qh_base::write_all(1, beyond) != 0) return 1;
    hold();
  }
  if (how == "endless") {
    static const char zeros[1 << 16] = {};
    while (::write(1, zeros, sizeof zeros) > 0) {
    }
    return 1;
  }
  return decoder::answer(decode_picture(request.picture(), request.job));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string how = std::filesystem::path(argv[0]).filename().string();
  if (how == "fork-early") lingering_process(false);
  try {
    const auto request = decoder::read_request(argc, argv);
    if (!request) return detail::kExitRefused;
    if (!decoder::confine()) return detail::kExitUnconfined;
    return misbehave(how, *request);
  } catch (const std::bad_alloc&) {
    return decoder::answer(std::unexpected(ImageError{ImageErrorKind::TooLarge, "picture decoding ran out of memory"}));
  }
}

// quendarholm-image-decoder: decodes one picture from outside the program for
// the launcher (qh_gui/picture_job.hpp). It reads the job and the picture's
// bytes on standard input, writes the fitted frames or the error on standard
// output and exits; the launcher has bounded its memory and processor time
// before sending the first byte, and kills it at the deadline.
//
//   quendarholm-image-decoder --parent PID     (started by the launcher only)
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include <qh_base/fd.hpp>

#include "picture_wire.hpp"
#include "qh_gui/picture_job.hpp"

namespace {

// Reads exactly `n` bytes of standard input onto `out`; false when it ends first.
bool read_exactly(std::size_t n, std::string& out) {
  const std::size_t target = out.size() + n;
  char buffer[1 << 16];
  while (out.size() < target) {
    const ssize_t got = ::read(0, buffer, std::min(sizeof buffer, target - out.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

int answer(const std::expected<qh_gui::PictureFrames, qh_gui::ImageError>& result) {
  return qh_base::write_all(1, qh_gui::detail::encode_answer(result)) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // It dies with the launcher's thread that waits for it; one started by a
  // launcher that is already gone ends at once.
  if (argc != 3 || std::string_view(argv[1]) != "--parent") return 2;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != argv[2]) return 2;

  std::string head;
  if (!read_exactly(qh_gui::detail::kRequestHead, head)) return 2;
  const auto request = qh_gui::detail::decode_request_head(head);
  if (!request) return 2;
  const auto& [job, size] = *request;
  if (size > (256u << 20)) return 2;
  std::string bytes;
  try {
    bytes.reserve(static_cast<std::size_t>(size));
    if (!read_exactly(static_cast<std::size_t>(size), bytes)) return 2;
    const std::span<const std::uint8_t> picture(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return answer(qh_gui::decode_picture(picture, job));
  } catch (const std::bad_alloc&) {
    return answer(std::unexpected(qh_gui::ImageError{qh_gui::ImageErrorKind::TooLarge, "picture decoding ran out of memory"}));
  }
}

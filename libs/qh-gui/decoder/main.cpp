// quendarholm-image-decoder: decodes one picture from outside the program for
// the launcher (qh_gui/picture_job.hpp). It reads the job and the picture's
// bytes on standard input, confines itself (life.hpp), writes the fitted
// frames or the error on standard output and exits; the launcher has bounded
// its memory and processor time before sending the first byte, and kills it
// with its process group at the deadline.
//
//   quendarholm-image-decoder --parent PID     (started by the launcher only)
#include <new>

#include "life.hpp"
#include "picture_wire.hpp"

int main(int argc, char** argv) {
  using namespace qh_gui;
  try {
    const auto request = decoder::read_request(argc, argv);
    if (!request) return detail::kExitRefused;
    if (!decoder::confine()) return detail::kExitUnconfined;
    return decoder::answer(decode_picture(request->picture(), request->job));
  } catch (const std::bad_alloc&) {
    return decoder::answer(std::unexpected(ImageError{ImageErrorKind::TooLarge, "picture decoding ran out of memory"}));
  }
}

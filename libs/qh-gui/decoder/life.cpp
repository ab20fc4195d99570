// The picture decoder's request and answer (life.hpp).
#include "life.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include <qh_base/fd.hpp>

#include "picture_wire.hpp"

namespace qh_gui::decoder {
namespace {

// The largest picture a launcher sends.
constexpr std::uint64_t kLargestPicture = 256u << 20;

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

}  // namespace

std::optional<Request> read_request(int argc, char** argv) {
  // It dies with the launcher's thread that waits for it; one started by a
  // launcher that is already gone ends at once.
  if (argc != 3 || std::string_view(argv[1]) != "--parent") return std::nullopt;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (std::to_string(::getppid()) != argv[2]) return std::nullopt;

  std::string head;
  if (!read_exactly(detail::kRequestHead, head)) return std::nullopt;
  const auto decoded = detail::decode_request_head(head);
  if (!decoded || decoded->second > kLargestPicture) return std::nullopt;
  Request request{decoded->first, {}};
  const auto size = static_cast<std::size_t>(decoded->second);
  request.bytes.reserve(size);
  if (!read_exactly(size, request.bytes)) return std::nullopt;
  return request;
}

int answer(const std::expected<PictureFrames, ImageError>& result) {
  return qh_base::write_all(1, detail::encode_answer(result)) == 0 ? 0 : 1;
}

}  // namespace qh_gui::decoder

// The picture decoder's life, shared by quendarholm-image-decoder and the
// tests' stand-ins for it: started by its launcher with `--parent PID`, it
// reads one request on standard input, confines itself, and writes one answer
// on standard output (picture_wire.hpp).
//
//   auto request = qh_gui::decoder::read_request(argc, argv);
//   if (!request) return qh_gui::detail::kExitRefused;
//   if (!qh_gui::decoder::confine()) return qh_gui::detail::kExitUnconfined;
//   return qh_gui::decoder::answer(qh_gui::decode_picture(request->picture(), request->job));
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "qh_gui/picture_job.hpp"

namespace qh_gui::decoder {

struct Request {
  PictureJob job;
  std::string bytes;

  [[nodiscard]] std::span<const std::uint8_t> picture() const {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
  }
};

// Checks that the process was started by its launcher, asks the kernel to
// kill it when the launcher's thread that started it ends, and reads the
// request. Nothing when the launcher is gone already or the request is not
// one. Throws std::bad_alloc when the picture does not fit the memory bound.
[[nodiscard]] std::optional<Request> read_request(int argc, char** argv);

// From now on, for the rest of the process: no new privileges, and a system
// call filter that lets it read and write its open descriptors, manage its
// memory (never making it executable), wait on its own locks, tell the time,
// raise a signal at itself and end. Anything else kills the process with
// SIGSYS: no file, socket or process can be opened or started, nor the
// process group or session left. False when the system refuses the filter.
[[nodiscard]] bool confine();

// Writes `result` on standard output; the process's exit code.
[[nodiscard]] int answer(const std::expected<PictureFrames, ImageError>& result);

}  // namespace qh_gui::decoder

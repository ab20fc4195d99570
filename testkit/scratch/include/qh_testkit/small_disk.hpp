// Runs a piece of a test with a folder on a file system of its own of a
// given size, as on a nearly full disk: a tmpfs mounted in a mount namespace
// of a forked child's own, so that nothing outside the child sees it and it
// goes with the child. Needs the right to mount (root); what the piece
// returns comes back as text, and what it wrote in the folder is gone.
//
//   const auto said = qh_testkit::on_a_small_disk(dir, 6 << 20, [&] { return try_it(dir); });
//   if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "qh_testkit/child_piece.hpp"

namespace qh_testkit {

template <class F>
std::expected<std::string, std::string> on_a_small_disk(const std::filesystem::path& folder, std::size_t bytes,
                                                         F&& piece) {
  const auto mount_it = [&folder, bytes]() -> std::string {
    const auto failed = [](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return failed("unshare of the mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0) {
      return failed("mount of a small tmpfs");
    }
    return {};
  };
  return in_a_child(mount_it, std::forward<F>(piece), "the child with a small disk");
}

}  // namespace qh_testkit

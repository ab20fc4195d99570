// Runs a piece of a test where the system refuses to remove any file or
// folder (unlink, unlinkat and rmdir fail with EPERM), as on a disk that
// lets files be made but not deleted: something CI, running as root, can't
// get from permissions. The piece runs in a forked child under a seccomp
// filter, so the test process itself keeps removing as ever; what the piece
// returns comes back as text.
//
//   const auto said = qh_testkit::with_removal_refused([&] {
//     return probe(dir) ? std::string("ok") : std::string("failed");
//   });
//   if (!said) QH_SKIP_FOR_ENVIRONMENT() << said.error();
//   EXPECT_EQ(*said, "ok");
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>
#include <utility>

#include "qh_testkit/child_piece.hpp"

namespace qh_testkit {

namespace detail {

#if defined(__x86_64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kAuditArch = AUDIT_ARCH_AARCH64;
#endif

// In the calling thread, from now on: removals fail with EPERM. False when the
// system would not take the filter.
inline bool refuse_removals() {
#ifdef __NR_unlink
  constexpr unsigned kUnlink = __NR_unlink;
#else
  constexpr unsigned kUnlink = __NR_unlinkat;
#endif
#ifdef __NR_rmdir
  constexpr unsigned kRmdir = __NR_rmdir;
#else
  constexpr unsigned kRmdir = __NR_unlinkat;
#endif
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnlink, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kRmdir, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

}  // namespace detail

// What `piece` (a callable giving std::string) returned in a child process
// whose removals are refused; an error saying why when the child could not
// run it so.
template <class F>
std::expected<std::string, std::string> with_removal_refused(F&& piece) {
  const auto refuse = []() -> std::string {
    if (detail::refuse_removals()) return {};
    return "the system refused the seccomp filter that refuses removals";
  };
  return in_a_child(refuse, std::forward<F>(piece), "the child that ran with removals refused");
}

}  // namespace qh_testkit

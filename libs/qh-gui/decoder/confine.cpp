// The picture decoder's system call filter (life.hpp: confine). A classic BPF
// program the kernel runs on each system call: the architecture first (a call
// of another ABI is refused whole), then the allowed calls, some only with
// arguments that keep them harmless; anything else kills the process.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "life.hpp"

namespace qh_gui::decoder {
namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the picture decoder's system call filter is written for x86-64 and AArch64"
#endif

// The sanitizers keep a thread of their own (the heap bound's watcher reads
// /proc): their builds filter the decoding thread and what it starts, the
// others every thread there is. Their runtime asks for the signal stack
// before each call that does not return (a throw, among others).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned kFilterFlags = 0;
constexpr bool kSanitized = true;
#else
constexpr unsigned kFilterFlags = SECCOMP_FILTER_FLAG_TSYNC;
constexpr bool kSanitized = false;
#endif

constexpr std::uint32_t kKill = SECCOMP_RET_KILL_PROCESS;
constexpr std::uint32_t kAllow = SECCOMP_RET_ALLOW;

// The low 32 bits of argument `i` (the kernel reads an int argument from them).
constexpr std::uint32_t argument(int i) {
  return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + sizeof(std::uint64_t) * static_cast<unsigned>(i));
}

class Program {
 public:
  Program() {
    load(offsetof(seccomp_data, arch));
    jump(BPF_JEQ, kArchitecture, 1, 0);
    ret(kKill);
    load(offsetof(seccomp_data, nr));
#if defined(__x86_64__)
    jump(BPF_JGE, 0x40000000, 0, 1);  // the x32 ABI's numbers
    ret(kKill);
#endif
  }
  // Each call allowed whatever its arguments.
  void allow(std::initializer_list<long> calls) {
    for (long nr : calls) {
      jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 1);
      ret(kAllow);
    }
  }
  // `nr` allowed when argument `arg` has none of `bits`.
  void allow_without(long nr, int arg, std::uint32_t bits) { allow_checked(nr, arg, BPF_JSET, bits, false); }
  // `nr` allowed when argument `arg` is `value`.
  void allow_with(long nr, int arg, std::uint32_t value) { allow_checked(nr, arg, BPF_JEQ, value, true); }
  bool install() {
    ret(kKill);
    sock_fprog program{static_cast<unsigned short>(m_code.size()), m_code.data()};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, kFilterFlags, &program) == 0;
  }

 private:
  void load(std::uint32_t offset) { m_code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset)); }
  void jump(std::uint16_t test, std::uint32_t k, std::uint8_t if_true, std::uint8_t if_false) {
    m_code.push_back(BPF_JUMP(static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), k, if_true, if_false));
  }
  void ret(std::uint32_t action) { m_code.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
  // `nr` allowed when argument `arg` passes `test` against `k` (or fails it,
  // without `passes`); killed otherwise. A call of another number skips it.
  void allow_checked(long nr, int arg, std::uint16_t test, std::uint32_t k, bool passes) {
    jump(BPF_JEQ, static_cast<std::uint32_t>(nr), 0, 4);
    load(argument(arg));
    jump(test, k, passes ? 1 : 0, passes ? 0 : 1);
    ret(kKill);
    ret(kAllow);
  }

  std::vector<sock_filter> m_code;
};

}  // namespace

bool confine() {
  Program p;
  // Its descriptors are its socket (standard input and output) and /dev/null;
  // none can be opened, duplicated or received any more.
  p.allow({__NR_read, __NR_write, __NR_writev, __NR_close});
  // Memory, never executable: no code of the picture's can be run from it.
  p.allow_without(__NR_mmap, 2, PROT_EXEC);
  p.allow_without(__NR_mprotect, 2, PROT_EXEC);
  p.allow({__NR_munmap, __NR_mremap, __NR_brk, __NR_madvise});
  // Locks, time, the end; a signal only at itself (abort, a failed check).
  p.allow({__NR_futex, __NR_clock_gettime, __NR_clock_nanosleep, __NR_nanosleep, __NR_sched_yield,
           __NR_restart_syscall, __NR_exit, __NR_exit_group, __NR_rt_sigreturn, __NR_rt_sigprocmask,
           __NR_rt_sigaction, __NR_getpid, __NR_gettid});
  p.allow_with(__NR_tgkill, 0, static_cast<std::uint32_t>(::getpid()));
  // The C library's qsort asks for the memory's size (the SVG rasteriser sorts its edges).
  p.allow({__NR_sysinfo});
  if (kSanitized) p.allow({__NR_sigaltstack});
  return p.install();
}

}  // namespace qh_gui::decoder

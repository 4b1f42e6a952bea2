// Runs a piece of a test in a child process in which the kernel refuses, with
// a chosen error, every write() to a file descriptor above 2, or every file
// creation: a disk quota used up, say, which no test machine can be made to
// reach for real.
#pragma once
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "in_child.h"

namespace corvane::testing {

enum class Refused { Writes, Creations };

// `body`'s answer, or nullopt when the child could not be set up or died.
inline std::optional<std::string> with_calls_refused(Refused refused, int err, const std::function<std::string()>& body) {
  return in_child(
      [&](int answer_fd) {
        const auto keep = static_cast<__u32>(answer_fd);
        const sock_filter writes[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 0, 4),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, keep, 2, 0),
            BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, 2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(err) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const sock_filter creations[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(err) & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        const bool w = refused == Refused::Writes;
        sock_fprog prog{static_cast<unsigned short>(w ? std::size(writes) : std::size(creations)),
                        const_cast<sock_filter*>(w ? writes : creations)};
        return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
      },
      body);
}

}  // namespace corvane::testing

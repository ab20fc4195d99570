// Background reaping of children that were dropped before they were waited for.
#pragma once

#include <cstdint>

#include <qh_base/fd.hpp>

namespace qh_platform::process::detail {

// Hands the child to the launcher job's thread, which reaps it once it ends.
// Without a pidfd, or when the job thread is unavailable, the child is left.
void reap_later(std::uint32_t pid, qh_base::UniqueFd pidfd) noexcept;

}  // namespace qh_platform::process::detail

// Names the calling thread as the system shows it (at most 15 characters).
#pragma once

#include <string>

namespace qh_rt::detail {
void set_thread_name(const std::string& name);
}

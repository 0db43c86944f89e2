// Thread names as the system shows them (top, gdb). Linux keeps at most 15 bytes.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

inline constexpr size_t kMaxThreadNameBytes = 15;

// `name` cut to the 15 bytes Linux keeps, never inside a UTF-8 sequence.
std::string fit_thread_name(std::string_view name);

// Names the calling thread (cut to fit). Failures are ignored: a name is only a diagnostic aid.
void set_current_thread_name(std::string_view name);

// The calling thread's name as the system reports it.
std::string current_thread_name();

}  // namespace lumetra

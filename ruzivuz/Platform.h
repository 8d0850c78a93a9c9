// Platform.h - the only two things the service asks of the operating system beyond the C++
// library: a thread number people recognise from their debugger, and the local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace ruzivuz {

// The system's number for the calling thread (a Linux tid, a Windows thread id).
uint64_t CurrentThreadId();

// Local time of t; false when the system cannot convert it.
bool ToLocalTime(std::time_t t, std::tm& out);

}  // namespace ruzivuz

// Startup.h - whether MFStartup has started the platform (for the functions that need it).
#pragma once

namespace vivuruv::mf {
bool IsStarted();
}  // namespace vivuruv::mf

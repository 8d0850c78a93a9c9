// LogCapture.h - every log line written while it exists, for asserting exact texts.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "logging/ruzivuz.h"

namespace vivuruv::test {

// Lines are kept as short strings, one per call:
//   "ENTER <text>", "PARAM <name>=<value>", "VALUE <name>=<value>", "INFO <text>",
//   "ERROR <code in hex> <text>", "FAILURE <text>"
// so that a test can match whole sequences with gmock's container matchers.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines();
    // The lines of the media reader's module only, from the last ENTER with text on.
    std::vector<std::string> LinesFrom(const std::string& enterText);
    void Clear();

  private:
    static void Receive(const RuzivuzLine* line, void* context);

    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace vivuruv::test

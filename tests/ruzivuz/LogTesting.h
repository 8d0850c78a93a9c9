// LogTesting.h - what the logging tests share: a fixture that puts the process-wide service
// back to "nothing configured, no callback" around every test, and a recorder of the lines
// the callback receives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/ruzivuz.h"
#include "support/fixtures.h"

namespace ruzivuz_test {

struct Recorded {
    std::string module;
    std::string file;
    int32_t line = 0;
    RuzivuzKind kind = RUZIVUZ_ENTER;
    uint32_t code = 0;
    std::string text;
    std::string value;
};

// Registers itself as the callback for its lifetime and keeps every line it receives.
class Recorder {
  public:
    Recorder();
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    std::vector<Recorded> lines() const;
    // The formatted value of the only line recorded (fails the test otherwise).
    std::string OnlyValue() const;

  private:
    static void Receive(const RuzivuzLine* line, void* context);
    mutable std::mutex mutex_;
    std::vector<Recorded> lines_;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes "[RUZIVUZ]" and body to name in the test's folder and returns its path.
    std::filesystem::path WriteIni(std::string_view body, std::string_view name = "log.ini");
    // Writes the INI and hands it to LogConfigure.
    void Configure(std::string_view body);
    void ConfigureIni(const std::filesystem::path& ini);
    // Every line of a file; empty when it does not exist.
    static std::vector<std::string> ReadLines(const std::filesystem::path& file);
    // The lines of a file written by calls, without the service's own CONFIG lines.
    static std::vector<std::string> CallLines(const std::filesystem::path& file);

    vivuruv::test::TempDir dir_;
};

// Back to the state of a process that has configured nothing.
void ResetLogging();
void SetEnv(const char* name, const char* value);
void UnsetEnv(const char* name);

}  // namespace ruzivuz_test

// LogCapture.h - the log lines of one test, through the logging service's callback, and the
// paths every LogConfigure call handed to the service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "logging/ruzivuz.h"

namespace vivuruv::test {

struct LogLine {
    std::string module;
    std::string file;
    RuzivuzKind kind;
    uint32_t code;
    std::string text;   // the text or message; the name of a PARAM or VALUE line
    std::string value;  // the formatted value of a PARAM or VALUE line

    bool operator==(const LogLine&) const = default;
};

struct ConfigureCall {
    std::string module;
    std::optional<std::string> iniPath;  // nullopt: a null path
};

// Gathers from construction to destruction. One at a time.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogLine>& lines() const { return lines_; }
    const std::vector<ConfigureCall>& configures() const { return configures_; }
    // The lines without their source file and line, in the form the tables below write.
    std::vector<std::string> Texts() const;
    void Clear() {
        lines_.clear();
        configures_.clear();
    }

  private:
    static void OnLine(const RuzivuzLine* line, void* context);
    friend void RecordConfigure(const char* module, const char* path);
    std::vector<LogLine> lines_;
    std::vector<ConfigureCall> configures_;
};

// "ENTER <text>", "PARAM <name>=<value>", "VALUE <name>=<value>", "INFO <text>",
// "ERROR <code> <text>": the form Texts() gives.
std::string Describe(const LogLine& line);

}  // namespace vivuruv::test

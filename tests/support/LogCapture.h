// LogCapture.h - the log lines written while a test runs, taken whole from the logging service's
// callback, so that tests can compare texts, codes and values exactly; and the paths handed to
// LogConfigure, which writes no line of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "logging/ruzivuz.h"

namespace vivuruv::test {

// One line's parts, copied out of the callback (whose texts live only during the call).
struct LogLine {
    std::string module;
    std::string file;  // the source file's name, as the caller's VIVURUV_SOURCE_FILE gives it
    int32_t line = 0;
    RuzivuzKind kind = RUZIVUZ_ENTER;
    uint32_t code = 0;  // ERROR lines; 0 otherwise
    std::string text;   // ENTER, INFO, ERROR, FAILURE: the text; PARAM, VALUE: the name
    std::string value;  // PARAM, VALUE: the formatted value; FAILURE: the detail; else ""

    bool operator==(const LogLine&) const = default;
};

// Every part of a line, for failure messages:
// `VIVURUV.DLL ERROR 25 (0x00000019) "text" = value (file.cpp:12)`.
std::ostream& operator<<(std::ostream& out, const LogLine& line);

// How Describe writes an ERROR line's code: Win32 errors and FFD_RESULTs read best in decimal,
// HRESULTs only in hex ("0x80004005").
enum class CodeForm { kDecimal, kHex };

// A line without its module and source position, in the short form tables of expected lines
// are written in:
//   "ENTER <text>", "PARAM <name>=<value>", "VALUE <name>=<value>", "INFO <text>",
//   "ERROR <code> <text>", "FAILURE <text>" (then " <detail>" when the detail is not empty)
std::string Describe(const LogLine& line, CodeForm codes = CodeForm::kDecimal);

// One LogConfigure call: seen only in a program that links test_log_configure (see
// tests/support/CMakeLists.txt), which stands in front of the service's LogConfigure.
struct ConfigureCall {
    std::string module;
    std::optional<std::string> iniPath;  // nullopt: a null path
};

struct LogCaptureOptions {
    // Keep only the lines of this module (empty: every module). A layer's own tests set it so
    // that lines the layers below log under their own names do not shift the expected order.
    std::string module;
    // The form Texts() and TextsFrom() give ERROR codes in.
    CodeForm codes = CodeForm::kDecimal;
    // Print every captured line when the test failed while the capture lived, so that a
    // failed comparison shows what was logged around it.
    bool printOnFailure = true;
};

// Gathers from construction to destruction. The service has one callback, so one capture may
// live at a time; a second one fails the test. Safe to read while other threads log.
class LogCapture {
  public:
    LogCapture() : LogCapture(LogCaptureOptions{}) {}
    explicit LogCapture(LogCaptureOptions options);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The lines so far, in the order they were logged (a copy: logging may go on).
    std::vector<LogLine> Lines() const;
    std::vector<LogLine> Lines(RuzivuzKind kind) const;
    // The first line of that kind with exactly this text, or nullopt.
    std::optional<LogLine> Find(RuzivuzKind kind, std::string_view text) const;
    // How many lines of that kind carry exactly this text.
    int Count(RuzivuzKind kind, std::string_view text) const;

    // Every line as Describe writes it, codes in the options' form.
    std::vector<std::string> Texts() const;
    // The same from the last ENTER line with this text on: the lines of the latest call of one
    // operation, whatever came before it. Empty when there is no such line.
    std::vector<std::string> TextsFrom(std::string_view enterText) const;

    // The ERROR lines as "<code in decimal> <text>".
    std::vector<std::string> Errors() const;
    // The values logged under name (PARAM or VALUE lines), in order.
    std::vector<std::string> Values(std::string_view name) const;
    // The last value logged under name, or "" when there is none.
    std::string Last(std::string_view name) const;

    // The LogConfigure calls so far (always empty without test_log_configure).
    std::vector<ConfigureCall> Configures() const;

    // Every line, one a row, for a failure message.
    std::string Dump() const;

    void Clear();

  private:
    static void OnLine(const RuzivuzLine* line, void* context);
    friend void RecordConfigure(const char* module, const char* iniPath);

    LogCaptureOptions options_;
    int firstPart_ = 0;  // the test's result parts before this capture began
    std::vector<LogLine> lines_;
    std::vector<ConfigureCall> configures_;
};

// Called by the LogConfigure stand-in of test_log_configure for each call; hands it to the
// live capture, if any.
void RecordConfigure(const char* module, const char* iniPath);

}  // namespace vivuruv::test

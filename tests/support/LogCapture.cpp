/*
 * Collects what the logging service reports into a list that a test can query. OnLine copies each
 * line that passes the module filter, and RecordConfigure adds the paths given to LogConfigure;
 * both may run on other threads, so the lists are guarded by one mutex. The queries build on
 * Lines(), which copies under the lock, and then filter or format their copy without holding it.
 * On destruction the capture detaches from the service and prints what it holds if the test failed
 * meanwhile.
 */
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <sstream>

namespace vivuruv::test {

namespace {

// Guards the live capture and what it holds: the service calls back on whichever thread logs,
// while the test reads on its own.
std::mutex g_mutex;
// Not owned. RecordConfigure gets no context pointer as OnLine does, so it finds the live capture
// through this.
LogCapture* g_capture = nullptr;

const char* KindName(RuzivuzKind kind) {
    switch (kind) {
        case RUZIVUZ_ENTER:
            return "ENTER";
        case RUZIVUZ_PARAM:
            return "PARAM";
        case RUZIVUZ_VALUE:
            return "VALUE";
        case RUZIVUZ_INFO:
            return "INFO";
        case RUZIVUZ_ERROR:
            return "ERROR";
        case RUZIVUZ_FAILURE:
            return "FAILURE";
    }
    return "?";
}

// Null only when the service breaks its word; an empty text then fails the comparison.
std::string Text(const char* text) {
    return text != nullptr ? text : "";
}

// Null outside a running test, for example in global set-up; callers then leave out the failure
// check.
const ::testing::TestResult* CurrentResult() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info != nullptr ? info->result() : nullptr;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    out << line.module << ' ' << KindName(line.kind);
    if (line.kind == RUZIVUZ_ERROR) {
        char hex[16];
        // Ten characters and the terminator fit well within the 16, since a 32-bit code never
        // needs more than eight hex digits.
        std::snprintf(hex, sizeof hex, "0x%08X", line.code);
        out << ' ' << line.code << " (" << hex << ')';
    }
    out << " \"" << line.text << '"';
    if (!line.value.empty()) {
        out << " = " << line.value;
    }
    return out << " (" << line.file << ':' << line.line << ')';
}

// Gives the short form, where the codes argument matters for ERROR lines alone: 2147500037 is
// written as "ERROR 2147500037 <text>" in decimal and "ERROR 0x80004005 <text>" in hex.
std::string Describe(const LogLine& line, CodeForm codes) {
    switch (line.kind) {
        case RUZIVUZ_ENTER:
            return "ENTER " + line.text;
        case RUZIVUZ_PARAM:
            return "PARAM " + line.text + "=" + line.value;
        case RUZIVUZ_VALUE:
            return "VALUE " + line.text + "=" + line.value;
        case RUZIVUZ_INFO:
            return "INFO " + line.text;
        case RUZIVUZ_ERROR: {
            std::string code = std::to_string(line.code);
            if (codes == CodeForm::kHex) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "0x%08X", line.code);
                code = hex;
            }
            return "ERROR " + code + " " + line.text;
        }
        case RUZIVUZ_FAILURE:
            return line.value.empty() ? "FAILURE " + line.text
                                      : "FAILURE " + line.text + " " + line.value;
    }
    return "?";
}

LogCapture::LogCapture(LogCaptureOptions options) : options_(std::move(options)) {
    // Remembers how many results the test already has, so that an earlier failure does not make
    // this capture print. With two parts present, the destructor looks from index 2 on.
    if (const ::testing::TestResult* result = CurrentResult()) {
        firstPart_ = result->total_part_count();
    }
    {
        std::lock_guard lock(g_mutex);
        if (g_capture != nullptr) {
            // The service keeps one callback: the first capture would miss everything from here.
            ADD_FAILURE() << "a LogCapture is already capturing; only one may live at a time";
        }
        g_capture = this;
    }
    // Comes last, because lines may arrive from other threads at once and need the members
    // complete. g_mutex is released by then, as OnLine takes it itself.
    RuzivuzSetCallback(&LogCapture::OnLine, this);
}

LogCapture::~LogCapture() {
    // The callback is withdrawn first, so that lines logged from here on are not sent to an object
    // that is going away.
    RuzivuzSetCallback(nullptr, nullptr);
    // Lines buffered for a configured output go out with this test, not the next one.
    RuzivuzFlush();
    {
        std::lock_guard lock(g_mutex);
        // A second capture has taken over the pointer if two were alive; the first must then not
        // clear it.
        if (g_capture == this) {
            g_capture = nullptr;
        }
    }
    if (!options_.printOnFailure) {
        return;
    }
    const ::testing::TestResult* result = CurrentResult();
    if (result == nullptr) {
        return;
    }
    bool failed = false;
    for (int i = firstPart_; i < result->total_part_count(); ++i) {
        failed = failed || result->GetTestPartResult(i).failed();
    }
    if (failed) {
        // Dump locks g_mutex through Lines(), and std::mutex is not recursive, so the block above
        // must have ended before this.
        std::printf("The log while the test failed:\n%s", Dump().c_str());
        std::fflush(stdout);
    }
}

void LogCapture::OnLine(const RuzivuzLine* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    // The options are not changed after construction, so they are read here without the lock.
    if (!self->options_.module.empty() && self->options_.module != Text(line->module)) {
        return;
    }
    // The values are matched to LogLine's members by position, so this order must follow the
    // declaration there. The copy is made before locking, to keep the lock short.
    LogLine copy{Text(line->module), Text(line->file), line->line,       line->kind,
                 line->code,         Text(line->text), Text(line->value)};
    std::lock_guard lock(g_mutex);
    self->lines_.push_back(std::move(copy));
}

// Takes calls of all modules, since the module option filters log lines only. A null path is kept
// apart from an empty one, and without a live capture the call is dropped.
void RecordConfigure(const char* module, const char* iniPath) {
    std::lock_guard lock(g_mutex);
    if (g_capture != nullptr) {
        g_capture->configures_.push_back({Text(module), iniPath != nullptr
                                                            ? std::optional<std::string>(iniPath)
                                                            : std::nullopt});
    }
}

std::vector<LogLine> LogCapture::Lines() const {
    std::lock_guard lock(g_mutex);
    return lines_;
}

std::vector<LogLine> LogCapture::Lines(RuzivuzKind kind) const {
    std::vector<LogLine> selected;
    // Lines() returns a temporary copy that lives as long as the loop, so its elements can be
    // moved from without touching the capture.
    for (LogLine& line : Lines()) {
        if (line.kind == kind) {
            selected.push_back(std::move(line));
        }
    }
    return selected;
}

std::optional<LogLine> LogCapture::Find(RuzivuzKind kind, std::string_view text) const {
    for (LogLine& line : Lines()) {
        if (line.kind == kind && line.text == text) {
            return std::move(line);
        }
    }
    return std::nullopt;
}

int LogCapture::Count(RuzivuzKind kind, std::string_view text) const {
    int count = 0;
    for (const LogLine& line : Lines()) {
        if (line.kind == kind && line.text == text) {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> LogCapture::Texts() const {
    std::vector<std::string> texts;
    for (const LogLine& line : Lines()) {
        texts.push_back(Describe(line, options_.codes));
    }
    return texts;
}

// Searches backwards for the start of the latest call. With the lines ENTER A, INFO x, ENTER A,
// INFO y it stops at index 2 and gives "ENTER A" and "INFO y".
std::vector<std::string> LogCapture::TextsFrom(std::string_view enterText) const {
    const std::vector<LogLine> lines = Lines();
    // Testing before decrementing lets the unsigned index reach 0 without wrapping below it, and
    // skips the loop when there are no lines.
    for (size_t i = lines.size(); i-- > 0;) {
        if (lines[i].kind == RUZIVUZ_ENTER && lines[i].text == enterText) {
            std::vector<std::string> texts;
            for (size_t j = i; j < lines.size(); ++j) {
                texts.push_back(Describe(lines[j], options_.codes));
            }
            return texts;
        }
    }
    return {};
}

std::vector<std::string> LogCapture::Errors() const {
    std::vector<std::string> errors;
    for (const LogLine& line : Lines(RUZIVUZ_ERROR)) {
        // The code is written in decimal whatever options_.codes says, unlike in Texts().
        errors.push_back(std::to_string(line.code) + " " + line.text);
    }
    return errors;
}

std::vector<std::string> LogCapture::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const LogLine& line : Lines()) {
        if ((line.kind == RUZIVUZ_PARAM || line.kind == RUZIVUZ_VALUE) && line.text == name) {
            values.push_back(line.value);
        }
    }
    return values;
}

std::string LogCapture::Last(std::string_view name) const {
    const std::vector<std::string> values = Values(name);
    // A value logged as empty text looks the same as no value here; Values tells them apart.
    return values.empty() ? std::string() : values.back();
}

std::vector<ConfigureCall> LogCapture::Configures() const {
    std::lock_guard lock(g_mutex);
    return configures_;
}

std::string LogCapture::Dump() const {
    std::ostringstream out;
    for (const LogLine& line : Lines()) {
        out << "  " << line << '\n';
    }
    return out.str();
}

// Empties both lists in one step. firstPart_ stays, so a failure from before the call still causes
// printing at the end, but of later lines only.
void LogCapture::Clear() {
    std::lock_guard lock(g_mutex);
    lines_.clear();
    configures_.clear();
}

}  // namespace vivuruv::test

// LogRecorder.h - collects the lines the driver logs while it lives, through the logging
// service's callback, so tests can compare log texts exactly.
#pragma once

#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "logging/ruzivuz.h"

namespace vivuruv::test {

// Holds its own copies of a reported line's strings, so it stays valid after the callback has
// returned.
struct LoggedLine {
    std::string module;
    RuzivuzKind kind;
    uint32_t code;
    std::string text;   // ENTER, INFO, ERROR: the text; PARAM, VALUE: the name
    std::string value;  // PARAM, VALUE: the formatted value
};

// Only an error prints its code, between kind and text, as in VIVURUV.DLL ERROR 19
// "FFD_NOT_SUPPORTED file creation"; an empty value leaves out the " = " part.
inline std::ostream& operator<<(std::ostream& out, const LoggedLine& line) {
    // Indexed directly with line.kind, so the names have to stay in the order of the RuzivuzKind
    // values.
    static const char* const kKinds[] = {"ENTER", "PARAM", "VALUE", "INFO", "ERROR", "FAILURE"};
    out << line.module << ' ' << kKinds[line.kind];
    if (line.kind == RUZIVUZ_ERROR) {
        out << ' ' << line.code;
    }
    out << " \"" << line.text << '"';
    if (!line.value.empty()) {
        out << " = " << line.value;
    }
    return out;
}

class LogRecorder {
  public:
    // The service keeps this object's address as context, so the recorder must not move; copying
    // is deleted for that reason.
    LogRecorder() { RuzivuzSetCallback(&LogRecorder::Receive, this); }
    ~LogRecorder() { RuzivuzSetCallback(nullptr, nullptr); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<LoggedLine> Lines() const {
        std::lock_guard lock(mutex_);
        // The copy is made under the lock, so a caller can walk it while other threads go on
        // logging.
        return lines_;
    }
    std::vector<LoggedLine> Lines(RuzivuzKind kind) const {
        std::vector<LoggedLine> selected;
        // Takes no lock itself: Lines() does, and locking the non-recursive mutex twice would
        // deadlock.
        for (auto& line : Lines()) {
            if (line.kind == kind) {
                selected.push_back(line);
            }
        }
        return selected;
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    static void Receive(const RuzivuzLine* line, void* context) {
        auto* self = static_cast<LogRecorder*>(context);
        std::lock_guard lock(self->mutex_);
        // A std::string must not be built from a null pointer, so absent fields become empty
        // strings.
        self->lines_.push_back({line->module ? line->module : "", line->kind, line->code,
                                line->text ? line->text : "", line->value ? line->value : ""});
    }

    mutable std::mutex mutex_;
    std::vector<LoggedLine> lines_;
};

}  // namespace vivuruv::test

// LogCapture.h - collects every log line while it lives, so that tests can check the texts,
// codes and values the driver writes.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "logging/ruzivuz.h"

namespace vivuruv::test::wma {

struct CapturedLine {
    std::string module;
    RuzivuzKind kind;
    uint32_t code;
    std::string text;   // the text, message or name
    std::string value;  // the formatted value of PARAM and VALUE lines
};

class LogCapture {
  public:
    LogCapture() { RuzivuzSetCallback(&LogCapture::Receive, this); }
    ~LogCapture() { RuzivuzSetCallback(nullptr, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

    // The error lines, as "code text".
    std::vector<std::string> Errors() const {
        std::vector<std::string> errors;
        for (const CapturedLine& line : lines()) {
            if (line.kind == RUZIVUZ_ERROR) {
                errors.push_back(std::to_string(line.code) + " " + line.text);
            }
        }
        return errors;
    }
    // The values logged under name (PARAM or VALUE lines), in order.
    std::vector<std::string> Values(std::string_view name) const {
        std::vector<std::string> values;
        for (const CapturedLine& line : lines()) {
            if ((line.kind == RUZIVUZ_VALUE || line.kind == RUZIVUZ_PARAM) && line.text == name) {
                values.push_back(line.value);
            }
        }
        return values;
    }
    // The last value logged under name, or "" when there is none.
    std::string Last(std::string_view name) const {
        const std::vector<std::string> values = Values(name);
        return values.empty() ? std::string() : values.back();
    }
    // How many lines of that kind carry exactly this text.
    int Count(RuzivuzKind kind, std::string_view text) const {
        int count = 0;
        for (const CapturedLine& line : lines()) {
            if (line.kind == kind && line.text == text) {
                ++count;
            }
        }
        return count;
    }

  private:
    static void Receive(const RuzivuzLine* line, void* context) {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard lock(self->mutex_);
        self->lines_.push_back(CapturedLine{line->module ? line->module : "", line->kind,
                                            line->code, line->text ? line->text : "",
                                            line->value ? line->value : ""});
    }

    mutable std::mutex mutex_;
    std::vector<CapturedLine> lines_;
};

}  // namespace vivuruv::test::wma

/*
 * Registers itself as the logger's callback while it exists and turns each line of one module into
 * a short string that tests can compare. Receive appends under the mutex; Lines and Clear flush
 * the logger first and then take the same mutex. LinesFrom searches the copy that Lines returns,
 * not the shared list.
 */
#include "LogCapture.h"

#include <cstdio>

namespace vivuruv::test {

LogCapture::LogCapture() {
    RuzivuzSetCallback(&LogCapture::Receive, this);
}

LogCapture::~LogCapture() {
    // Flushing while the callback is still registered and the list still exists gives the lines it
    // delivers somewhere to go.
    RuzivuzFlush();
    RuzivuzSetCallback(nullptr, nullptr);
}

void LogCapture::Receive(const RuzivuzLine* line, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    // Only this layer's lines: the platform below may log under names of its own.
    if (std::string(line->module) != "VUVOVAZIRUZOD.DLL") {
        return;
    }
    std::string text;
    switch (line->kind) {
        case RUZIVUZ_ENTER:
            text = std::string("ENTER ") + line->text;
            break;
        case RUZIVUZ_PARAM:
            text = std::string("PARAM ") + line->text + "=" + line->value;
            break;
        case RUZIVUZ_VALUE:
            text = std::string("VALUE ") + line->text + "=" + line->value;
            break;
        case RUZIVUZ_INFO:
            text = std::string("INFO ") + line->text;
            break;
        case RUZIVUZ_ERROR: {
            char code[16];
            // Code 3 becomes 0x00000003, ten characters and a terminator, which fits the 16.
            std::snprintf(code, sizeof code, "0x%08X", line->code);
            text = std::string("ERROR ") + code + " " + line->text;
            break;
        }
        case RUZIVUZ_FAILURE:
            text = std::string("FAILURE ") + line->text;
            break;
    }
    std::lock_guard lock(self->mutex_);
    self->lines_.push_back(std::move(text));
}

std::vector<std::string> LogCapture::Lines() {
    // Flushed before locking, because Receive needs the same mutex to store a line.
    RuzivuzFlush();
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::LinesFrom(const std::string& enterText) {
    const std::vector<std::string> all = Lines();
    const std::string wanted = "ENTER " + enterText;
    // Searching backwards finds the latest of several calls; an empty log skips the loop.
    for (size_t i = all.size(); i-- > 0;) {
        if (all[i] == wanted) {
            return {all.begin() + static_cast<std::ptrdiff_t>(i), all.end()};
        }
    }
    return {};
}

void LogCapture::Clear() {
    RuzivuzFlush();
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace vivuruv::test

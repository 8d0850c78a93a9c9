// DriverLog.cpp - the driver's log lines that ffdhost reads.
#include "DriverLog.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "HostPlatform.h"
#include "logging/ruzivuz.h"

namespace ffdhost {

namespace {

// Receive compares a line's module with this name exactly, case included, before it takes a
// failure or a stream value from the line.
constexpr std::string_view kReaderModule = "VUVOVAZIRUZOD.DLL";

// The first character must be a digit because strtoul alone would skip blanks and accept a sign:
// "48000" gives 48000, while "-1", "" and "12 Hz" give nothing.
std::optional<uint32_t> Number(const char* text) {
    if (text == nullptr || !std::isdigit(static_cast<unsigned char>(*text))) {
        return std::nullopt;
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > 0xFFFFFFFFul) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

// In "a.cpp(12): failure 0xC00D3700 in Open(x): Bad data" the status is 0xC00D3700 and the text is
// "Bad data". A line without the marker, or without eight hex digits right after it, gives
// nothing.
std::optional<ReaderFailure> ParseReaderFailure(const std::string& line) {
    static constexpr std::string_view kMarker = "): failure 0x";
    const size_t marker = line.find(kMarker);
    if (marker == std::string::npos) {
        return std::nullopt;
    }
    const size_t hex = marker + kMarker.size();
    if (line.size() < hex + 8) {
        return std::nullopt;
    }
    ReaderFailure failure;
    for (size_t i = hex; i < hex + 8; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(line[i]))) {
            return std::nullopt;
        }
    }
    failure.status = static_cast<uint32_t>(std::strtoul(line.substr(hex, 8).c_str(), nullptr, 16));
    // The text follows the expression after ": "; an expression is a call and ends with its
    // parenthesis, or is a plain name.
    const size_t expression = line.find(" in ", hex + 8);
    // A status without an expression still counts as a failure; its text stays empty.
    if (expression == std::string::npos) {
        return failure;
    }
    // The last "): " normally closes a call. In "a.cpp(12): failure 0xC00D3700 in hr: Bad data"
    // the only match follows the line number, before the expression, so the first ": " after " in
    // " is used instead.
    size_t text = line.rfind("): ");
    if (text != std::string::npos && text > expression) {
        text += 3;
    } else {
        text = line.find(": ", expression);
        text = text == std::string::npos ? line.size() : text + 2;
    }
    failure.text = line.substr(text);
    return failure;
}

std::string ReasonFromMessage(const std::string& message) {
    static constexpr std::string_view kAboutTheFile = "The file is ";
    if (message.starts_with(kAboutTheFile)) {
        return message.substr(kAboutTheFile.size());
    }
    // Mid-sentence after "cannot open: ": an article loses its capital, a name keeps it.
    std::string reason = message;
    // The trailing spaces keep "Another" from matching "An ".
    for (const std::string_view article : {"The ", "A ", "An ", "This "}) {
        if (reason.starts_with(article)) {
            reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
            break;
        }
    }
    return reason;
}

DriverLog::DriverLog(const DriverLibrary& driver) {
    register_ = reinterpret_cast<Register>(driver.FindLoggingExport("RuzivuzSetCallback"));
}

DriverLog::~DriverLog() {
    if (register_ != nullptr) {
        // The service was given a pointer to this object, so it is withdrawn before the members
        // are destroyed.
        register_(nullptr, nullptr);
    }
}

void DriverLog::Begin() {
    {
        // The old facts go before listening starts, so the first new line is not wiped. The scope
        // ends the lock before the service is called: Receive takes the same non-recursive mutex.
        std::lock_guard lock(mutex_);
        facts_ = {};
        silenceFollows_ = false;
    }
    if (register_ != nullptr) {
        register_(&DriverLog::OnLine, this);
    }
}

DriverLog::Facts DriverLog::Drain() {
    std::lock_guard lock(mutex_);
    Facts facts = std::move(facts_);
    // A moved-from optional stays engaged; without this reset the next failure would not be
    // recorded as the first.
    facts_ = {};
    silenceFollows_ = false;
    return facts;
}

DriverLog::Facts DriverLog::Take() {
    if (register_ != nullptr) {
        // Unregistering comes before draining, so lines heard up to then are included in the
        // result.
        register_(nullptr, nullptr);
    }
    return Drain();
}

void DriverLog::OnLine(const RuzivuzLine* line, void* context) {
    if (line != nullptr && context != nullptr) {
        static_cast<DriverLog*>(context)->Receive(*line);
    }
}

void DriverLog::Receive(const RuzivuzLine& line) {
    const std::string_view module = line.module != nullptr ? line.module : "";
    const std::string_view text = line.text != nullptr ? line.text : "";
    std::lock_guard lock(mutex_);
    switch (line.kind) {
        case RUZIVUZ_FAILURE:
            // A line that does not parse leaves readerFailure empty, so a later one can still fill
            // it.
            if (module == kReaderModule && !facts_.readerFailure) {
                facts_.readerFailure = ParseReaderFailure(std::string(text));
            }
            break;
        case RUZIVUZ_ERROR:
            if (facts_.firstError.empty()) {
                facts_.firstError = text;
            }
            break;
        case RUZIVUZ_INFO:
            // Followed by the number of bytes filled.
            silenceFollows_ =
                text.find("fill rest of output buffer with silence") != std::string_view::npos;
            break;
        case RUZIVUZ_VALUE:
            if (module == kReaderModule && text == "SourceMediaInfo_.ChannelCount") {
                facts_.sourceChannels = Number(line.value);
            } else if (module == kReaderModule && text == "SourceMediaInfo_.SampleRate") {
                facts_.sourceSampleRate = Number(line.value);
            } else if (silenceFollows_ && text == "currentOutputBuffer.size()") {
                // Counts add up over several reads: fills of 4096 and 1024 bytes give 5120. A
                // value that is not a number adds nothing.
                facts_.silenceBytes += Number(line.value).value_or(0);
                silenceFollows_ = false;
            }
            break;
        default:
            break;
    }
}

}  // namespace ffdhost

// DriverLog.h - what the driver tells its log, heard through the logging service's callback.
// The table says only that an open failed and with which code; the driver's own lines say
// why (the reader's status and its text), what the reader found in the recording (channels
// and rate of the stream), and how much of a read was filled with silence because the decoded
// audio had ended. ffdhost registers the callback in the service that the driver loaded, so
// no slot of the table is added and nothing of the service is linked.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "DriverLibrary.h"

struct RuzivuzLine;

namespace ffdhost {

// A reader failure as the driver logs it: "FILE(LINE): failure 0xC00D3700 in EXPRESSION: TEXT".
struct ReaderFailure {
    uint32_t status = 0;
    std::string text;  // the status's message; empty when the log carries none
};
std::optional<ReaderFailure> ParseReaderFailure(const std::string& line);

// "protected by DRM" from "The file is protected by DRM": the message worded to follow
// "cannot open: ".
std::string ReasonFromMessage(const std::string& message);

class DriverLog {
  public:
    // Finds the callback of the driver's logging service. It listens only from Begin() to
    // Take(): while a callback is registered the service formats every line, which would
    // slow the reads of decode and bench that nobody listens to.
    explicit DriverLog(const DriverLibrary& driver);
    ~DriverLog();
    DriverLog(const DriverLog&) = delete;
    DriverLog& operator=(const DriverLog&) = delete;

    bool Available() const { return register_ != nullptr; }

    // What one open told the log, from the last Begin() on.
    struct Facts {
        std::optional<ReaderFailure> readerFailure;  // the first one
        std::optional<uint32_t> sourceChannels;
        std::optional<uint32_t> sourceSampleRate;
        std::string firstError;     // the text of the first ERROR line
        uint64_t silenceBytes = 0;  // filled in after the decoded audio ended
    };
    void Begin();   // forgets what it heard and listens
    Facts Drain();  // what it heard since Begin() or the last Drain(); listens on
    Facts Take();   // the same, and stops listening

  private:
    static void OnLine(const RuzivuzLine* line, void* context);
    void Receive(const RuzivuzLine& line);

    using Register = void (*)(void (*)(const RuzivuzLine*, void*), void*);
    Register register_ = nullptr;
    std::mutex mutex_;
    Facts facts_;
    bool silenceFollows_ = false;
};

}  // namespace ffdhost

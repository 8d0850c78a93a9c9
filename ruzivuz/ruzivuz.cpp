// ruzivuz.cpp - the logging service: the seven operations, the callback and the output.
//
// One line per call, fields separated by one blank:
//
// clang-format off
//   2026-12-22 16:15:08.123 [12345] VIVURUV.DLL MAIN.cpp:210 ENTER -----FFDCreateFile(...)
//   2026-12-22 16:15:08.123 [12345] VIVURUV.DLL MAIN.cpp:211 PARAM lpszFileName = C:\a.wma
//   2026-12-22 16:15:08.124 [12345] REZIVUZUD FFDBASE.cpp:88 VALUE m_dwFileSizeInBy = 48213
//   2026-12-22 16:15:08.124 [12345] VIVURUV.DLL MAIN.cpp:120 INFO DLL_PROCESS_ATTACH
//   2026-12-22 16:15:08.125 [12345] VIVURUV.DLL CVuvodo.cpp:97 ERROR 19 (0x00000013) FFD_NOT_SUPPORTED
//   2026-12-22 16:15:08.125 [12345] VIVURUV.DLL MAIN.cpp:140 FAILURE CoInitialize failed
// clang-format on
//
//   local date and time with milliseconds, [system thread id], module, source file:line, kind,
//   then by kind:
//     ENTER, INFO   the text
//     PARAM, VALUE  name " = " formatted value
//     ERROR         the code in decimal, the code as eight hex digits in parentheses, message
//     FAILURE       the message, then " (detail)" when the detail is not empty
//     CONFIG        written by the service itself when LogConfigure changes the settings:
//                   "settings from <ini>: Output=... Level=... Modules=..." (or why there are
//                   none any more); it goes to the output whatever the filters, never to the
//                   callback.
// Line breaks and other control characters inside a text are written as \n, \r or \xNN so
// that one call stays one line; the callback receives the texts unchanged. A null text, name
// or module is written "(null)".
//
// Lines are buffered and written at every ERROR and FAILURE line, when 64 KiB have gathered,
// when a line comes more than a second after the last write, at RuzivuzFlush and at process
// exit; after exit has begun every line is written at once.
#include "logging/ruzivuz.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "Platform.h"
#include "Settings.h"
#include "ValueFormat.h"

namespace ruzivuz {
namespace {

constexpr uint32_t Bit(RuzivuzKind kind) {
    return 1u << static_cast<uint32_t>(kind);
}
constexpr uint32_t kAllKinds = Bit(RUZIVUZ_ENTER) | Bit(RUZIVUZ_PARAM) | Bit(RUZIVUZ_VALUE) |
                               Bit(RUZIVUZ_INFO) | Bit(RUZIVUZ_ERROR) | Bit(RUZIVUZ_FAILURE);
constexpr size_t kFlushAt = 64 * 1024;
constexpr auto kFlushAfter = std::chrono::seconds(1);

// The kinds of line anybody wants now: those the output's level lets through, and all of them
// while a callback is registered. Every call reads it first, relaxed, so that a driver with
// logging switched off pays for one load and a branch and never formats anything.
constinit std::atomic<uint32_t> g_wantedKinds{0};

bool Wanted(RuzivuzKind kind) {
    return (g_wantedKinds.load(std::memory_order_relaxed) & Bit(kind)) != 0;
}

uint32_t KindsFor(Level level) {
    switch (level) {
        case Level::kOff:
            return 0;
        case Level::kError:
            return Bit(RUZIVUZ_ERROR) | Bit(RUZIVUZ_FAILURE);
        case Level::kInfo:
            return Bit(RUZIVUZ_ERROR) | Bit(RUZIVUZ_FAILURE) | Bit(RUZIVUZ_INFO);
        case Level::kTrace:
            return kAllKinds;
    }
    return kAllKinds;
}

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

const char* OrNull(const char* s) {
    return s != nullptr ? s : "(null)";
}

// Set while this thread runs the callback: a line logged from inside it would wait for the
// lock this thread already holds, so it is dropped instead.
thread_local bool t_inCallback = false;

// The thread's formatted value, kept so that a burst of lines allocates nothing.
thread_local std::string t_value;

// " [tid] " of the calling thread, made once per thread.
const std::string& ThreadField() {
    thread_local const std::string field = [] {
        std::string f = " [";
        AppendDecimal(f, CurrentThreadId());
        f += "] ";
        return f;
    }();
    return field;
}

// Whether any of the eight bytes is below 0x20 or is 0x7F (DEL), eight at a time: the texts
// are scanned on every line and almost never hold one.
bool HasControlByte(uint64_t bytes) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    uint64_t below = (bytes - kOnes * 0x20) & ~bytes;
    uint64_t del = bytes ^ (kOnes * 0x7F);
    uint64_t isDel = (del - kOnes) & ~del;
    return ((below | isDel) & kHighs) != 0;
}

// Keeps one call on one line in the file; backslashes stay as they are, they are in every
// Windows path.
void AppendEscaped(std::string& out, std::string_view text) {
    size_t clean = 0;
    while (clean + 8 <= text.size()) {
        uint64_t bytes;
        std::memcpy(&bytes, text.data() + clean, 8);
        if (HasControlByte(bytes)) {
            break;
        }
        clean += 8;
    }
    size_t start = 0;
    for (size_t i = clean; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            continue;
        }
        if (c == '\t') {
            continue;
        }
        out.append(text.substr(start, i - start));
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
        start = i + 1;
    }
    out.append(text.substr(start));
}

// Where finished lines go, with the bytes not yet written.
class Output {
  public:
    bool active() const { return destination_ != Destination::kNone; }

    // Switches to the destination of settings, keeping an already open file open so that
    // every driver object configuring the same log does not reopen it; a file someone has
    // deleted or moved away meanwhile is opened anew, so the next open's lines are not written
    // into a file nobody can see. False when the file cannot be opened; the output is then off.
    bool Open(const Settings& settings) {
        std::error_code error;
        if (settings.destination == destination_ &&
            (destination_ != Destination::kFile ||
             (settings.file == path_ && std::filesystem::exists(path_, error)))) {
            return true;
        }
        Write();
        Close();
        if (settings.destination == Destination::kFile) {
            file_.open(settings.file, std::ios::binary | std::ios::app);
            if (!file_.is_open()) {
                return false;
            }
            path_ = settings.file;
        }
        destination_ = settings.destination;
        return true;
    }

    void Close() {
        if (file_.is_open()) {
            file_.close();
        }
        file_.clear();
        path_.clear();
        destination_ = Destination::kNone;
    }

    std::string& buffer() { return buffer_; }

    // Hands the buffer to the system. A destination that fails (a full disk) loses these
    // lines rather than letting the buffer grow without end.
    void Write() {
        if (!buffer_.empty()) {
            switch (destination_) {
                case Destination::kFile:
                    file_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
                    file_.flush();
                    file_.clear();
                    break;
                case Destination::kStderr:
                case Destination::kStdout: {
                    std::FILE* stream = destination_ == Destination::kStderr ? stderr : stdout;
                    std::fwrite(buffer_.data(), 1, buffer_.size(), stream);
                    std::fflush(stream);
                    break;
                }
                case Destination::kNone:
                    break;
            }
        }
        buffer_.clear();
    }

  private:
    Destination destination_ = Destination::kNone;
    std::filesystem::path path_;
    std::ofstream file_;
    std::string buffer_;
};

struct LineParts {
    const char* module;
    const char* file;
    int32_t line;
    RuzivuzKind kind;
    uint32_t code;
    const char* text;
    const char* value;  // PARAM, VALUE: formatted value; FAILURE: the detail; never null
};

class Service {
  public:
    void Configure(const char* module, const char* file, int32_t line, const char* iniPath) {
        if (t_inCallback) {
            return;
        }
        // An empty RUZIVUZ_INI counts as unset, as an empty variable does for most tools.
        const char* fromEnvironment = std::getenv("RUZIVUZ_INI");
        const char* path =
            fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : iniPath;
        if (path == nullptr) {
            return;
        }
        std::optional<Settings> read = ReadSettings(path);
        std::lock_guard lock(mutex_);
        if (!read) {
            if (output_.active()) {
                AppendConfigLine(module, file, line,
                                 std::string("settings file ") + path +
                                     " cannot be read: nothing more is written");
                output_.Write();
            }
            output_.Close();
            settings_.reset();
            outputKinds_ = 0;
            Publish();
            return;
        }
        bool changed = !settings_ || *settings_ != *read;
        settings_ = std::move(read);
        if (!output_.Open(*settings_)) {
            std::string message = "ruzivuz: the log file " + settings_->file.string() +
                                  " named by " + path + " cannot be opened: nothing is written\n";
            std::fwrite(message.data(), 1, message.size(), stderr);
            // Forgotten, so that the LogConfigure that does open the file reports the settings.
            settings_.reset();
            outputKinds_ = 0;
            Publish();
            return;
        }
        outputKinds_ = output_.active() ? KindsFor(settings_->level) : 0;
        Publish();
        if (changed && output_.active()) {
            AppendConfigLine(module, file, line,
                             std::string("settings from ") + path + ": " + settings_->Describe());
            output_.Write();
        }
    }

    void Log(const LineParts& parts) {
        if (t_inCallback) {
            return;
        }
        std::lock_guard lock(mutex_);
        if ((outputKinds_ & Bit(parts.kind)) != 0 && settings_ &&
            settings_->Accepts(OrNull(parts.module))) {
            AppendLine(parts);
        }
        if (callback_ != nullptr) {
            RuzivuzLine line{OrNull(parts.module), OrNull(parts.file), parts.line, parts.kind,
                             parts.code,           OrNull(parts.text), parts.value};
            struct Reset {
                ~Reset() { t_inCallback = false; }
            } reset;
            t_inCallback = true;
            callback_(&line, callbackContext_);
        }
    }

    void SetCallback(RuzivuzCallback callback, void* context) {
        if (t_inCallback) {
            return;
        }
        std::lock_guard lock(mutex_);
        callback_ = callback;
        callbackContext_ = context;
        Publish();
    }

    void Flush() {
        if (t_inCallback) {
            return;
        }
        std::lock_guard lock(mutex_);
        output_.Write();
    }

    // From here on nothing stays in the buffer: lines of other libraries' teardown that still
    // come would otherwise be lost.
    void FlushAtExit() {
        std::lock_guard lock(mutex_);
        output_.Write();
        exiting_ = true;
    }

  private:
    void Publish() {
        g_wantedKinds.store(outputKinds_ | (callback_ != nullptr ? kAllKinds : 0),
                            std::memory_order_relaxed);
    }

    // Date and time to the second change once a second, so they are formatted once a second.
    std::chrono::system_clock::time_point AppendTime(std::string& out) {
        auto now = std::chrono::system_clock::now();
        std::time_t seconds = std::chrono::system_clock::to_time_t(now);
        if (seconds != stampSecond_) {
            std::tm local{};
            size_t n = 0;
            if (ToLocalTime(seconds, local)) {
                n = std::strftime(stamp_, sizeof stamp_, "%Y-%m-%d %H:%M:%S", &local);
            }
            stampSize_ = n;
            stampSecond_ = seconds;
        }
        out.append(stamp_, stampSize_);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      now - std::chrono::system_clock::from_time_t(seconds))
                      .count();
        ms = ms < 0 ? 0 : ms % 1000;
        out += '.';
        out += static_cast<char>('0' + ms / 100);
        out += static_cast<char>('0' + ms / 10 % 10);
        out += static_cast<char>('0' + ms % 10);
        return now;
    }

    std::chrono::system_clock::time_point AppendHead(const char* module, const char* file,
                                                     int32_t line, const char* kind) {
        std::string& out = output_.buffer();
        auto now = AppendTime(out);
        out += ThreadField();
        AppendEscaped(out, OrNull(module));
        out += ' ';
        AppendEscaped(out, OrNull(file));
        out += ':';
        if (line < 0) {
            out += '-';
        }
        AppendDecimal(out, line < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(line))
                                    : static_cast<uint64_t>(line));
        out += ' ';
        out += kind;
        out += ' ';
        return now;
    }

    void AppendLine(const LineParts& parts) {
        auto now = AppendHead(parts.module, parts.file, parts.line, KindName(parts.kind));
        std::string& out = output_.buffer();
        switch (parts.kind) {
            case RUZIVUZ_PARAM:
            case RUZIVUZ_VALUE:
                AppendEscaped(out, OrNull(parts.text));
                out += " = ";
                AppendEscaped(out, parts.value);
                break;
            case RUZIVUZ_ERROR: {
                char code[32];
                int n = std::snprintf(code, sizeof code, "%lu (0x%08lX) ",
                                      static_cast<unsigned long>(parts.code),
                                      static_cast<unsigned long>(parts.code));
                out.append(code, static_cast<size_t>(n));
                AppendEscaped(out, OrNull(parts.text));
                break;
            }
            case RUZIVUZ_FAILURE:
                AppendEscaped(out, OrNull(parts.text));
                if (*parts.value != '\0') {
                    out += " (";
                    AppendEscaped(out, parts.value);
                    out += ')';
                }
                break;
            default:
                AppendEscaped(out, OrNull(parts.text));
                break;
        }
        out += '\n';
        bool urgent = parts.kind == RUZIVUZ_ERROR || parts.kind == RUZIVUZ_FAILURE;
        if (urgent || exiting_ || out.size() >= kFlushAt || now < lastWrite_ ||
            now - lastWrite_ >= kFlushAfter) {
            output_.Write();
            lastWrite_ = now;
        }
    }

    void AppendConfigLine(const char* module, const char* file, int32_t line,
                          std::string_view text) {
        lastWrite_ = AppendHead(module, file, line, "CONFIG");
        AppendEscaped(output_.buffer(), text);
        output_.buffer() += '\n';
    }

    std::mutex mutex_;
    std::optional<Settings> settings_;  // none: no readable INI, nothing is written
    uint32_t outputKinds_ = 0;
    Output output_;
    RuzivuzCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    std::time_t stampSecond_ = -1;
    char stamp_[32] = {};
    size_t stampSize_ = 0;
    std::chrono::system_clock::time_point lastWrite_{};
    bool exiting_ = false;
};

// Nothing may leave the service as an exception: the callers are C and go on whatever happens
// here. A line that cannot be made (memory exhausted, a failing stream) is lost, not the host.
template <typename F>
void Guarded(F&& work) noexcept {
    try {
        work();
    } catch (...) {
    }
}

// The service outlives every static object of every library: a driver's teardown may still
// log after this library's own static objects are gone.
template <typename T>
class NoDestructor {
  public:
    NoDestructor() { new (storage_) T(); }
    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage_)); }

  private:
    alignas(T) unsigned char storage_[sizeof(T)];
};

Service& Instance() {
    static NoDestructor<Service> service;
    return *service;
}

// Runs when the process exits (also without unloading this library) or when the library is
// unloaded: what is buffered reaches the output.
struct FlushAtExit {
    ~FlushAtExit() {
        Guarded([] { Instance().FlushAtExit(); });
    }
} g_flushAtExit;

void LogText(const char* module, const char* file, int32_t line, RuzivuzKind kind, uint32_t code,
             const char* text, const char* value) {
    Guarded([&] {
        Instance().Log({module, file, line, kind, code, text, value != nullptr ? value : ""});
    });
}

void LogFormatted(const char* module, const char* file, int32_t line, RuzivuzKind kind,
                  const char* name, const char* format, va_list* args) {
    Guarded([&] {
        std::string& value = t_value;
        value.clear();
        FormatValue(value, format, args);
        Instance().Log({module, file, line, kind, 0, name, value.c_str()});
    });
}

}  // namespace
}  // namespace ruzivuz

using ruzivuz::Wanted;

void LogConfigure(const char* lpszModule, const char* lpszFile, int32_t nLine,
                  const char* lpszIniPath) {
    ruzivuz::Guarded(
        [&] { ruzivuz::Instance().Configure(lpszModule, lpszFile, nLine, lpszIniPath); });
}

void LogEnter(const char* lpszModule, const char* lpszFile, int32_t nLine, const char* lpszText) {
    if (Wanted(RUZIVUZ_ENTER)) {
        ruzivuz::LogText(lpszModule, lpszFile, nLine, RUZIVUZ_ENTER, 0, lpszText, nullptr);
    }
}

void LogParam(const char* lpszModule, const char* lpszFile, int32_t nLine, const char* lpszName,
              const char* lpszFormat, ...) {
    if (!Wanted(RUZIVUZ_PARAM)) {
        return;
    }
    va_list args;
    va_start(args, lpszFormat);
    ruzivuz::LogFormatted(lpszModule, lpszFile, nLine, RUZIVUZ_PARAM, lpszName, lpszFormat, &args);
    va_end(args);
}

void LogFailure(const char* lpszModule, const char* lpszFile, int32_t nLine, const char* lpszDetail,
                const char* lpszMessage) {
    if (Wanted(RUZIVUZ_FAILURE)) {
        ruzivuz::LogText(lpszModule, lpszFile, nLine, RUZIVUZ_FAILURE, 0, lpszMessage, lpszDetail);
    }
}

void LogInfo(const char* lpszModule, const char* lpszFile, int32_t nLine, const char* lpszText) {
    if (Wanted(RUZIVUZ_INFO)) {
        ruzivuz::LogText(lpszModule, lpszFile, nLine, RUZIVUZ_INFO, 0, lpszText, nullptr);
    }
}

void LogValue(const char* lpszModule, const char* lpszFile, int32_t nLine, const char* lpszName,
              const char* lpszFormat, ...) {
    if (!Wanted(RUZIVUZ_VALUE)) {
        return;
    }
    va_list args;
    va_start(args, lpszFormat);
    ruzivuz::LogFormatted(lpszModule, lpszFile, nLine, RUZIVUZ_VALUE, lpszName, lpszFormat, &args);
    va_end(args);
}

void LogError(const char* lpszModule, const char* lpszFile, int32_t nLine, uint32_t dwCode,
              const char* lpszMessage) {
    if (Wanted(RUZIVUZ_ERROR)) {
        ruzivuz::LogText(lpszModule, lpszFile, nLine, RUZIVUZ_ERROR, dwCode, lpszMessage, nullptr);
    }
}

void RuzivuzSetCallback(RuzivuzCallback callback, void* context) {
    ruzivuz::Guarded([&] { ruzivuz::Instance().SetCallback(callback, context); });
}

void RuzivuzFlush(void) {
    ruzivuz::Guarded([] { ruzivuz::Instance().Flush(); });
}

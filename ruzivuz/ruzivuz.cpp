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
// exit; after exit has begun every line is written at once. A buffer goes to the system in one
// write.
//
// A line that would take the log file past MaxSize (Settings.h) first sends every line before
// it into the file, which is then renamed NAME.1 (replacing an older NAME.1); the new file
// begins with a CONFIG line saying so ("the log reached MaxSize=64 MiB: the lines before this
// one are in NAME.1"), then that line. Only a regular file is renamed, over a regular file or
// nothing; otherwise a CONFIG line says why not and the file goes on growing.
#include "logging/ruzivuz.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Platform.h"
#include "Settings.h"
#include "TimeText.h"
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
// logging switched off pays for one load and a branch and never formats anything. A caller may
// read it too, through RuzivuzWantedKinds, and skip the calls themselves; so it is a plain word
// that both sides only ever access atomically.
alignas(std::atomic_ref<uint32_t>::required_alignment) constinit uint32_t g_wantedKinds = 0;

bool Wanted(RuzivuzKind kind) {
    return (std::atomic_ref(g_wantedKinds).load(std::memory_order_relaxed) & Bit(kind)) != 0;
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

// A kind's text with the blank after it, in eight bytes so that a line copies it in one step.
struct KindText {
    char text[8];
    size_t size;
};

constexpr KindText kConfigText{"CONFIG ", 7};

const KindText& KindTextOf(RuzivuzKind kind) {
    static constexpr KindText kTexts[] = {
        {"ENTER ", 6}, {"PARAM ", 6}, {"VALUE ", 6},
        {"INFO ", 5},  {"ERROR ", 6}, {{'F', 'A', 'I', 'L', 'U', 'R', 'E', ' '}, 8}};
    static constexpr KindText kUnknown{"? ", 2};
    const auto index = static_cast<size_t>(kind);
    return index < std::size(kTexts) ? kTexts[index] : kUnknown;
}

const char* OrNull(const char* s) {
    return s != nullptr ? s : "(null)";
}

// What a thread keeps between its calls, in one object so that a call looks it up once. It
// is plain data, so a thread's first line constructs nothing and later ones test no guard.
struct ThreadState {
    // Set while this thread runs the callback: a line logged from inside it would wait for
    // the lock this thread already holds, so it is dropped instead.
    bool inCallback = false;
    // " [tid] " of the thread, made at its first line.
    size_t fieldSize = 0;
    char field[32] = {};
};

ThreadState& Thread() {
    constinit thread_local ThreadState state;
    ThreadState* found = &state;
#if defined(__GNUC__)
    // Hidden from the optimiser, so that a line finds its thread's state once: told where it
    // lies, the compiler looks it up anew after every call the line makes (a call into the
    // dynamic linker each time in a shared library).
    __asm__("" : "+r"(found));
#endif
    return *found;
}

// A value formatted in full (a format other than one bare conversion), kept so that a burst
// of such lines allocates nothing.
std::string& FormattedValue() {
    thread_local std::string value;
    return value;
}

// Writes " [tid] " of the thread, made at its first line.
char* PutThreadField(char* out, ThreadState& thread) {
    if (thread.fieldSize == 0) {
        char* p = thread.field;
        *p++ = ' ';
        *p++ = '[';
        p = WriteDecimal(p, CurrentThreadId());
        *p++ = ']';
        *p++ = ' ';
        thread.fieldSize = static_cast<size_t>(p - thread.field);
    }
    // The whole field array in one fixed copy; only its text counts.
    std::memcpy(out, thread.field, sizeof thread.field);
    return out + thread.fieldSize;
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

#if defined(__SSE2__)
// The same for sixteen bytes.
bool HasControlByte(__m128i bytes) {
    const __m128i kLast = _mm_set1_epi8(0x1F);
    const __m128i below = _mm_cmpeq_epi8(_mm_max_epu8(bytes, kLast), kLast);
    const __m128i del = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(0x7F));
    return _mm_movemask_epi8(_mm_or_si128(below, del)) != 0;
}
#endif

char* Put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The most an escaped text can take: every byte written as \xNN.
constexpr size_t EscapedBound(size_t size) {
    return 4 * size;
}

#if !defined(__SSE2__)
uint64_t Load8(const char* p) {
    uint64_t bytes;
    std::memcpy(&bytes, p, 8);
    return bytes;
}
void Store8(char* p, uint64_t bytes) {
    std::memcpy(p, &bytes, 8);
}
#endif
uint32_t Load4(const char* p) {
    uint32_t bytes;
    std::memcpy(&bytes, p, 4);
    return bytes;
}
void Store4(char* p, uint32_t bytes) {
    std::memcpy(p, &bytes, 4);
}

// Copies a text that holds no control byte, in words of eight or four bytes, the last word
// overlapping the one before it: the texts of a line are short, and a copy of a variable
// length would cost a call each. False when the text holds a control byte; what it wrote
// before it found one is then to be written again.
bool PutClean(char* out, const char* text, size_t size) {
#if defined(__SSE2__)
    if (size >= 16) {
        size_t i = 0;
        for (; i + 16 < size; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
            if (HasControlByte(bytes)) {
                return false;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), bytes);
        }
        const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + size - 16));
        if (HasControlByte(last)) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size - 16), last);
        return true;
    }
    if (size >= 8) {
        const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
        const __m128i last = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + size - 8));
        if (HasControlByte(_mm_unpacklo_epi64(first, last))) {
            return false;
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), first);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + size - 8), last);
        return true;
    }
#else
    if (size >= 8) {
        size_t i = 0;
        for (; i + 8 < size; i += 8) {
            const uint64_t bytes = Load8(text + i);
            if (HasControlByte(bytes)) {
                return false;
            }
            Store8(out + i, bytes);
        }
        const uint64_t last = Load8(text + size - 8);
        if (HasControlByte(last)) {
            return false;
        }
        Store8(out + size - 8, last);
        return true;
    }
#endif
    if (size >= 4) {
        const uint32_t first = Load4(text);
        const uint32_t last = Load4(text + size - 4);
        if (HasControlByte(first | (uint64_t{last} << 32))) {
            return false;
        }
        Store4(out, first);
        Store4(out + size - 4, last);
        return true;
    }
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
        out[i] = text[i];
    }
    return true;
}

// The text with each control byte written as \n, \r or \xNN; a tab stays.
char* PutEscapedBytes(char* out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 0x20 && c != 0x7F) || c == '\t') {
            continue;
        }
        out = Put(out, text.substr(start, i - start));
        *out++ = '\\';
        if (c == '\n') {
            *out++ = 'n';
        } else if (c == '\r') {
            *out++ = 'r';
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            *out++ = 'x';
            *out++ = kHex[c >> 4];
            *out++ = kHex[c & 0xF];
        }
        start = i + 1;
    }
    return Put(out, text.substr(start));
}

// Keeps one call on one line in the file; backslashes stay as they are, they are in every
// Windows path. out has room for EscapedBound(text.size()) bytes.
char* PutEscaped(char* out, std::string_view text) {
    if (PutClean(out, text.data(), text.size())) {
        return out + text.size();
    }
    return PutEscapedBytes(out, text);
}

#if defined(__SSE2__)
// Reading up to fifteen bytes past the end of a text, as the C library's own string functions
// do, is safe as long as the load stays inside one page: memory is mapped a page at a time.
// The sanitizers know only the bytes of the text and would report those bytes as an overflow
// (or a race with whatever lies beside a heap text), so they do not look at this one function.
#if defined(__GNUC__)
#define RUZIVUZ_READS_PAST_TEXT __attribute__((no_sanitize("address", "thread")))
#else
#define RUZIVUZ_READS_PAST_TEXT
#endif
constexpr uintptr_t kPageSize = 4096;

// Copies the NUL-terminated text to out, sixteen bytes a step, finding its end and any byte
// that needs an escape in the same pass: the texts of a line are measured nowhere else. Up to
// fifteen bytes beyond the end of the copy are written too (out has the room). Returns the end
// of the copy, or null when the text holds a byte to escape or would pass limit; the line is
// then written by the path that measures its texts first.
RUZIVUZ_READS_PAST_TEXT inline char* PutCleanText(char* out, const char* text, const char* limit) {
    const __m128i kLast = _mm_set1_epi8(0x1F);
    const __m128i kDel = _mm_set1_epi8(0x7F);
    for (;;) {
        const uintptr_t inPage = reinterpret_cast<uintptr_t>(text) & (kPageSize - 1);
        if (inPage > kPageSize - 16) {
            // The last bytes of a page one at a time: the next page may not be mapped.
            for (uintptr_t left = kPageSize - inPage; left > 0; --left) {
                const auto c = static_cast<unsigned char>(*text);
                if (c == 0) {
                    return out;
                }
                if (c < 0x20 || c == 0x7F || out >= limit) {
                    return nullptr;
                }
                *out++ = *text++;
            }
            continue;
        }
        if (limit - out < 16) {
            return nullptr;
        }
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        const __m128i below = _mm_cmpeq_epi8(_mm_max_epu8(bytes, kLast), kLast);
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(below, _mm_cmpeq_epi8(bytes, kDel))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        if (mask != 0) {
            // The first byte found is the end, or a byte to escape before it.
            const auto at = static_cast<size_t>(__builtin_ctz(mask));
            return text[at] == '\0' ? out + at : nullptr;
        }
        text += 16;
        out += 16;
    }
}
#else
// Without SSE2 every line takes the path that measures its texts first.
char* PutCleanText(char*, const char*, const char*) {
    return nullptr;
}
#endif

// Bytes not yet written, in one block that grows only for a burst longer than any before.
// Unlike a std::string it hands out room without filling it first.
class LineBuffer {
  public:
    // Room for `more` bytes at the end, valid until the next Reserve; Commit says how much
    // of it was used.
    char* Reserve(size_t more) {
        if (capacity_ - size_ < more) {
            Grow(size_ + more);
        }
        return data_.get() + size_;
    }
    void Commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }
    void Append(std::string_view text) { Commit(Put(Reserve(text.size()), text)); }

    const char* data() const { return data_.get(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void clear() { size_ = 0; }
    void Truncate(size_t size) { size_ = size < size_ ? size : size_; }

  private:
    void Grow(size_t needed) {
        size_t capacity = capacity_ != 0 ? capacity_ * 2 : kFlushAt + 4096;
        capacity = capacity > needed ? capacity : needed;
        auto data = std::make_unique_for_overwrite<char[]>(capacity);
        if (size_ != 0) {
            std::memcpy(data.get(), data_.get(), size_);
        }
        data_ = std::move(data);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

// Where finished lines go, with the bytes not yet written.
class Output {
  public:
    bool active() const { return destination_ != Destination::kNone; }

    // Switches to the destination of settings, keeping an already open file open so that
    // every driver object configuring the same log does not reopen it; a file someone has
    // deleted or moved away meanwhile is opened anew, so the next open's lines are not written
    // into a file nobody can see. False when the file cannot be opened; the output is then off.
    bool Open(const Settings& settings) {
        maxBytes_ = settings.maxSizeMiB << 20;
        std::error_code error;
        if (settings.destination == destination_ &&
            (destination_ != Destination::kFile ||
             (settings.file == path_ && std::filesystem::exists(path_, error)))) {
            return true;
        }
        Write();
        Close();
        if (settings.destination == Destination::kFile) {
            if (!file_.Open(settings.file)) {
                return false;
            }
            path_ = settings.file;
            renameRefused_ = false;
        }
        destination_ = settings.destination;
        return true;
    }

    void Close() {
        file_.Close();
        path_.clear();
        destination_ = Destination::kNone;
    }

    LineBuffer& buffer() { return buffer_; }

    // Hands the buffer to the system in one write. A destination that fails (a full disk)
    // loses these lines rather than letting the buffer grow without end.
    void Write() {
        if (!buffer_.empty()) {
            switch (destination_) {
                case Destination::kFile:
                    file_.Write(buffer_.data(), buffer_.size());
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

    // Whether the line that begins at lineStart in the buffer would take the file past
    // MaxSize, with lines before it that could go into the renamed file. The size counted is
    // checked with the system before it counts: a file cut short behind the service's back
    // (logrotate's copytruncate) is not renamed for what it once held.
    bool LineCrossesMaxSize(size_t lineStart) {
        auto crosses = [&] {
            return file_.size() + buffer_.size() > maxBytes_ && file_.size() + lineStart > 0;
        };
        if (destination_ != Destination::kFile || maxBytes_ == 0 || renameRefused_ || !crosses()) {
            return false;
        }
        file_.RefreshSize();
        return crosses();
    }

    // Renames the file (written up to here) to NAME.1, replacing an older one, and begins a
    // new one. Only a regular file is renamed and only a regular file is replaced: a device, a
    // pipe or a link keeps its place and the file goes on growing. Returns why it was not
    // renamed; empty when it was.
    std::string Rotate() {
        std::filesystem::path older = path_;
        older += ".1";
        std::error_code error;
        const auto type = std::filesystem::symlink_status(path_, error).type();
        const auto olderType = std::filesystem::symlink_status(older, error).type();
        std::string why;
        if (type != std::filesystem::file_type::regular) {
            why = "it is not a regular file";
        } else if (olderType != std::filesystem::file_type::regular &&
                   olderType != std::filesystem::file_type::not_found) {
            why = Text(older) + " is there and is not a regular file";
        } else {
            file_.Close();
            if (!RenameReplacing(path_, older)) {
                why = "it cannot be renamed to " + Text(older);
            }
            if (!file_.Open(path_)) {
                std::string message = "ruzivuz: the log file " + Text(path_) +
                                      " cannot be opened again: nothing more is written\n";
                std::fwrite(message.data(), 1, message.size(), stderr);
                Close();
            }
        }
        renameRefused_ = !why.empty();
        return why;
    }

    static std::string Text(const std::filesystem::path& path) {
        std::u8string u8 = path.u8string();
        return std::string(u8.begin(), u8.end());
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    Destination destination_ = Destination::kNone;
    std::filesystem::path path_;
    AppendFile file_;
    uint64_t maxBytes_ = 0;  // 0: no limit
    bool renameRefused_ = false;
    LineBuffer buffer_;
};

struct LineParts {
    const char* module;
    const char* file;
    int32_t line;
    RuzivuzKind kind;
    uint32_t code;
    const char* text;
    const char* value;  // PARAM, VALUE: formatted value; FAILURE: the detail; never null
    // PARAM, VALUE: a number written in place of value, which is then empty.
    const PlainValue* number = nullptr;
};

// A line's texts, measured once.
struct LineTexts {
    std::string_view module;
    std::string_view file;
    std::string_view text;
    std::string_view value;
};

// What a line head needs beyond the texts: the longest time text, thread field, line number,
// kind, ERROR code or number value and separators, with the fixed copies of the time, the
// thread field and the kind that write past their text.
constexpr size_t kFixedBound = 256;
// The texts of a line written in one pass take at most this much; a longer line measures its
// texts first.
constexpr size_t kQuickRoom = 1024;

class Service {
  public:
    void Configure(const char* module, const char* file, int32_t line, const char* iniPath) {
        ThreadState& thread = Thread();
        if (thread.inCallback) {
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
                AppendConfigLine(thread, module, file, line,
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
            AppendConfigLine(thread, module, file, line,
                             std::string("settings from ") + path + ": " + settings_->Describe());
            output_.Write();
        }
    }

    void Log(ThreadState& thread, const LineParts& parts) {
        if (thread.inCallback) {
            return;
        }
        const char* module = OrNull(parts.module);
        const char* file = OrNull(parts.file);
        const char* text = OrNull(parts.text);
        std::lock_guard lock(mutex_);
        if ((outputKinds_ & Bit(parts.kind)) != 0 && settings_ &&
            (settings_->allModules || settings_->Accepts(module))) {
            AppendLine(thread, parts, module, file, text);
        }
        if (callback_ != nullptr) {
            char number[kPlainNumberBound + 1];
            const char* value = parts.value;
            if (parts.number != nullptr) {
                *WritePlainNumber(number, *parts.number) = '\0';
                value = number;
            }
            RuzivuzLine line{module, file, parts.line, parts.kind, parts.code, text, value};
            struct Reset {
                ThreadState& thread;
                ~Reset() { thread.inCallback = false; }
            } reset{thread};
            thread.inCallback = true;
            callback_(&line, callbackContext_);
        }
    }

    void SetCallback(RuzivuzCallback callback, void* context) {
        if (Thread().inCallback) {
            return;
        }
        std::lock_guard lock(mutex_);
        callback_ = callback;
        callbackContext_ = context;
        Publish();
    }

    void Flush() {
        if (Thread().inCallback) {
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
        std::atomic_ref(g_wantedKinds)
            .store(outputKinds_ | (callback_ != nullptr ? kAllKinds : 0),
                   std::memory_order_relaxed);
    }

    // Everything up to the kind's text, and the kind with the blank after it.
    char* PutHead(char* p, ThreadState& thread, std::chrono::system_clock::time_point now,
                  std::string_view module, std::string_view file, int32_t line,
                  const KindText& kind) {
        p = time_.Put(p, now);
        p = PutThreadField(p, thread);
        p = PutEscaped(p, module);
        *p++ = ' ';
        p = PutEscaped(p, file);
        return PutLineNumberAndKind(p, line, kind);
    }

    // ":line KIND " after the file name. The text of a line number is kept in a small table
    // by the number, so that the lines of a call site, which come again and again, find it
    // made.
    char* PutLineNumberAndKind(char* p, int32_t line, const KindText& kind) {
        LineNumberText& known = lineNumbers_[static_cast<uint32_t>(line) % kLineNumbersKept];
        if (known.size == 0 || known.line != line) {
            char* q = known.text;
            *q++ = ':';
            if (line < 0) {
                *q++ = '-';
            }
            q = WriteDecimal(q, line < 0 ? 0ull - static_cast<uint64_t>(static_cast<int64_t>(line))
                                         : static_cast<uint64_t>(line));
            *q++ = ' ';
            known.size = static_cast<uint8_t>(q - known.text);
            known.line = line;
        }
        // The whole text array in one fixed copy; only its text counts.
        std::memcpy(p, known.text, sizeof known.text);
        p += known.size;
        std::memcpy(p, kind.text, sizeof kind.text);
        return p + kind.size;
    }

    // "19 (0x00000013) " of an ERROR line, before its message.
    static char* PutErrorCode(char* p, uint32_t code) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        p = WriteDecimal(p, code);
        p = Put(p, " (0x");
        for (int shift = 28; shift >= 0; shift -= 4) {
            *p++ = kHex[(code >> shift) & 0xF];
        }
        return Put(p, ") ");
    }

    void AppendLine(ThreadState& thread, const LineParts& parts, const char* module,
                    const char* file, const char* text) {
        const auto now = WallClockNow();
        LineBuffer& buffer = output_.buffer();
        const size_t lineStart = buffer.size();
        char* p = buffer.Reserve(kQuickRoom + kFixedBound);
        p = PutLineQuick(p, p + kQuickRoom, thread, now, parts, module, file, text);
        if (p == nullptr) {
            p = PutLineMeasured(thread, now, parts, {module, file, text, parts.value});
        }
        buffer.Commit(p);
        if (output_.LineCrossesMaxSize(lineStart)) {
            StartNewFile(thread, parts, lineStart);
        }
        bool urgent = parts.kind == RUZIVUZ_ERROR || parts.kind == RUZIVUZ_FAILURE;
        if (urgent || exiting_ || buffer.size() >= kFlushAt || now < lastWrite_ ||
            now - lastWrite_ >= kFlushAfter) {
            output_.Write();
            lastWrite_ = now;
        }
    }

    // The line at p in one pass, each text measured as it is copied. Null when a text holds a
    // byte to escape or the texts pass limit: the line is then written by PutLineMeasured,
    // over what this wrote. p has room for kFixedBound bytes beyond limit.
    char* PutLineQuick(char* p, const char* limit, ThreadState& thread,
                       std::chrono::system_clock::time_point now, const LineParts& parts,
                       const char* module, const char* file, const char* text) {
        p = time_.Put(p, now);
        p = PutThreadField(p, thread);
        if ((p = PutCleanText(p, module, limit)) == nullptr) {
            return nullptr;
        }
        *p++ = ' ';
        if ((p = PutCleanText(p, file, limit)) == nullptr) {
            return nullptr;
        }
        p = PutLineNumberAndKind(p, parts.line, KindTextOf(parts.kind));
        if (parts.kind == RUZIVUZ_ERROR) {
            p = PutErrorCode(p, parts.code);
        }
        if ((p = PutCleanText(p, text, limit)) == nullptr) {
            return nullptr;
        }
        switch (parts.kind) {
            case RUZIVUZ_PARAM:
            case RUZIVUZ_VALUE:
                p = Put(p, " = ");
                if (parts.number != nullptr) {
                    p = WritePlainNumber(p, *parts.number);
                } else if ((p = PutCleanText(p, parts.value, limit)) == nullptr) {
                    return nullptr;
                }
                break;
            case RUZIVUZ_FAILURE:
                if (*parts.value != '\0') {
                    p = Put(p, " (");
                    if ((p = PutCleanText(p, parts.value, limit)) == nullptr) {
                        return nullptr;
                    }
                    *p++ = ')';
                }
                break;
            default:
                break;
        }
        *p++ = '\n';
        return p;
    }

    // The line with its texts measured first and escaped where they need it, at the end of
    // the buffer; returns its end.
    char* PutLineMeasured(ThreadState& thread, std::chrono::system_clock::time_point now,
                          const LineParts& parts, const LineTexts& texts) {
        const std::string_view text = texts.text;
        const std::string_view value = texts.value;
        char* p = output_.buffer().Reserve(
            kFixedBound +
            EscapedBound(texts.module.size() + texts.file.size() + text.size() + value.size()));
        p = PutHead(p, thread, now, texts.module, texts.file, parts.line, KindTextOf(parts.kind));
        if (parts.kind == RUZIVUZ_ERROR) {
            p = PutErrorCode(p, parts.code);
        }
        p = PutEscaped(p, text);
        switch (parts.kind) {
            case RUZIVUZ_PARAM:
            case RUZIVUZ_VALUE:
                p = Put(p, " = ");
                p = parts.number != nullptr ? WritePlainNumber(p, *parts.number)
                                            : PutEscaped(p, value);
                break;
            case RUZIVUZ_FAILURE:
                if (!value.empty()) {
                    p = Put(p, " (");
                    p = PutEscaped(p, value);
                    *p++ = ')';
                }
                break;
            default:
                break;
        }
        *p++ = '\n';
        return p;
    }

    // The line just appended would take the file past MaxSize: every line before it goes into
    // the file, which becomes NAME.1, and the new file begins with a CONFIG line and this line.
    // A line is never split between the two.
    void StartNewFile(ThreadState& thread, const LineParts& parts, size_t lineStart) {
        LineBuffer& buffer = output_.buffer();
        const std::string line(buffer.data() + lineStart, buffer.size() - lineStart);
        buffer.Truncate(lineStart);
        output_.Write();
        const std::string limit =
            "the log reached MaxSize=" + std::to_string(settings_->maxSizeMiB) + " MiB";
        const std::string why = output_.Rotate();
        if (!output_.active()) {
            outputKinds_ = 0;
            Publish();
            return;
        }
        std::filesystem::path older = output_.path();
        older += ".1";
        AppendConfigLine(thread, parts.module, parts.file, parts.line,
                         why.empty()
                             ? limit + ": the lines before this one are in " + Output::Text(older)
                             : limit + " and is not renamed (" + why + "): it goes on growing");
        buffer.Append(line);
    }

    void AppendConfigLine(ThreadState& thread, const char* module, const char* file, int32_t line,
                          std::string_view text) {
        lastWrite_ = WallClockNow();
        const std::string_view moduleText = OrNull(module);
        const std::string_view fileText = OrNull(file);
        LineBuffer& buffer = output_.buffer();
        char* p = buffer.Reserve(kFixedBound +
                                 EscapedBound(moduleText.size() + fileText.size() + text.size()));
        p = PutHead(p, thread, lastWrite_, moduleText, fileText, line, kConfigText);
        p = PutEscaped(p, text);
        *p++ = '\n';
        buffer.Commit(p);
    }

    std::mutex mutex_;
    // ":-2147483648 " at most.
    struct LineNumberText {
        int32_t line = 0;
        uint8_t size = 0;  // 0: nothing made yet
        char text[16] = {};
    };
    static constexpr uint32_t kLineNumbersKept = 256;
    LineNumberText lineNumbers_[kLineNumbersKept];
    std::optional<Settings> settings_;  // none: no readable INI, nothing is written
    uint32_t outputKinds_ = 0;
    Output output_;
    RuzivuzCallback callback_ = nullptr;
    void* callbackContext_ = nullptr;
    TimeText time_;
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

#if defined(__GNUC__)
[[gnu::always_inline]]
#endif
inline Service&
Instance() {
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
        Instance().Log(Thread(),
                       {module, file, line, kind, code, text, value != nullptr ? value : ""});
    });
}

void LogFormatted(const char* module, const char* file, int32_t line, RuzivuzKind kind,
                  const char* name, const char* format, va_list* args) {
    Guarded([&] {
        ThreadState& thread = Thread();
        PlainValue plain;
        if (ReadPlainValue(format, args, plain)) {
            if (plain.type == PlainValue::Type::kText) {
                Instance().Log(thread, {module, file, line, kind, 0, name, plain.text});
            } else {
                Instance().Log(thread, {module, file, line, kind, 0, name, "", &plain});
            }
            return;
        }
        std::string& value = FormattedValue();
        value.clear();
        FormatValue(value, format, args);
        Instance().Log(thread, {module, file, line, kind, 0, name, value.c_str()});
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

const uint32_t* RuzivuzWantedKinds(void) {
    return &ruzivuz::g_wantedKinds;
}

// Log.h - short forms of the logging calls for the driver's own code. Each passes the module
// name of the calling layer, this source file's name and line.
//
// Each call is made only when the logging service wants lines of its kind (the word of
// RuzivuzWantedKinds): with logging off, a read of the driver costs no call into the service
// and no argument set up for one. A call the service would not write is all that is skipped,
// so the log holds the same lines, in the same order, as if every call were made. The values
// passed are never computed for their side effects.
#pragma once

#include "logging/ruzivuz.h"

#if defined(__FILE_NAME__)
#define VIVURUV_SOURCE_FILE __FILE_NAME__
#else
#define VIVURUV_SOURCE_FILE __FILE__
#endif

// Stands for the service's word until the library entry has found it: every kind, so every
// call is made and the service decides, as it always does. Test programs that link the
// driver's layers without its entry keep it.
inline constexpr uint32_t kLogEveryKind = ~uint32_t{0};
// Where the kinds wanted are read; set once, by the library entry at process attach before
// anything else runs, and never after.
inline constinit const uint32_t* g_lpLogWantedKinds = &kLogEveryKind;

inline uint32_t LogWantedKindsNow() {
    return __atomic_load_n(g_lpLogWantedKinds, __ATOMIC_RELAXED);
}

// The kinds wanted, read when each line is made.
struct LogKindsAtEachLine {
    bool Wants(RuzivuzKind kind) const { return ((LogWantedKindsNow() >> kind) & 1u) != 0; }
};
// The kinds wanted, read once: see LOG_KINDS_ONCE_PER_CALL.
struct LogKindsOnce {
    uint32_t word = LogWantedKindsNow();
    bool Wants(RuzivuzKind kind) const { return ((word >> kind) & 1u) != 0; }
};

// What the short forms below consult, unless a function has its own (LOG_KINDS_ONCE_PER_CALL).
inline constexpr LogKindsAtEachLine vivuruv_logKinds{};

// For a function on the path of every host read that neither calls LogConfigure nor anything
// that does: the kinds are read once, at its start, for all of its lines, instead of once a
// line. Only another thread can change them meanwhile (a host registering its callback), and
// nothing orders that change before any line of this call: each line is written exactly when
// it would be were the service's word read at that line and found as the call first found it.
#define LOG_KINDS_ONCE_PER_CALL() const LogKindsOnce vivuruv_logKinds

// The kinds wanted when the service wants none: each line is known to be unwanted where the
// code is built.
struct LogKindsNone {
    static constexpr bool Wants(RuzivuzKind) { return false; }
};

// For a function on the path of every host read, instead of LOG_KINDS_ONCE_PER_CALL: its body
// is a template over the kinds its lines consult, a parameter named vivuruv_logKinds, and
// body(kinds, args...) calls it with the kinds read once, or with LogKindsNone when the service
// wants no line at all. That second copy holds no log call, and keeps no value aside in a
// register for one: the lines written are the same, and with logging off a read runs through
// its own work alone. body is a lambda capturing at most `this`; args are the call's own.
template <typename Body, typename... Args>
#if defined(__GNUC__)
// Apart, so that the copy with log calls lends none of its register saving to the other.
[[gnu::noinline]]
#endif
auto WithLogKindsWanted(Body body, LogKindsOnce kinds, Args... args) {
    return body(kinds, args...);
}
template <typename Body, typename... Args>
auto WithLogKindsOnce(Body body, Args... args) {
    const LogKindsOnce kinds;
    if (kinds.word == 0) {
        return body(LogKindsNone{}, args...);
    }
    return WithLogKindsWanted(body, kinds, args...);
}

// Whether a line is wanted is told to the compiler as unlikely: the calls and their arguments
// then lie apart from the code of every read, which with logging off runs straight through
// the few bytes of its own work instead of through every log call's setup as well.
#if defined(__GNUC__)
#define VIVURUV_LOG_WANTED(kind) __builtin_expect(vivuruv_logKinds.Wants(kind), 0)
#else
#define VIVURUV_LOG_WANTED(kind) vivuruv_logKinds.Wants(kind)
#endif
#define VIVURUV_LOG_IF(kind, call) (VIVURUV_LOG_WANTED(kind) ? (call) : void())

#define LOG_CONFIGURE(module, path) LogConfigure((module), VIVURUV_SOURCE_FILE, __LINE__, (path))
#define LOG_ENTER(module, text) \
    VIVURUV_LOG_IF(RUZIVUZ_ENTER, LogEnter((module), VIVURUV_SOURCE_FILE, __LINE__, (text)))
#define LOG_PARAM(module, name, format, value) \
    VIVURUV_LOG_IF(RUZIVUZ_PARAM,              \
                   LogParam((module), VIVURUV_SOURCE_FILE, __LINE__, (name), (format), (value)))
#define LOG_VALUE(module, name, format, value) \
    VIVURUV_LOG_IF(RUZIVUZ_VALUE,              \
                   LogValue((module), VIVURUV_SOURCE_FILE, __LINE__, (name), (format), (value)))
#define LOG_INFO(module, text) \
    VIVURUV_LOG_IF(RUZIVUZ_INFO, LogInfo((module), VIVURUV_SOURCE_FILE, __LINE__, (text)))
#define LOG_ERROR(module, code, message)                                            \
    VIVURUV_LOG_IF(RUZIVUZ_ERROR, LogError((module), VIVURUV_SOURCE_FILE, __LINE__, \
                                           static_cast<uint32_t>(code), (message)))
#define LOG_FAILURE(module, message) \
    VIVURUV_LOG_IF(RUZIVUZ_FAILURE,  \
                   LogFailure((module), VIVURUV_SOURCE_FILE, __LINE__, "", (message)))

// The three module names.
inline constexpr const char kModuleDriver[] = "VIVURUV.DLL";
inline constexpr const char kModuleBase[] = "REZIVUZUD";
inline constexpr const char kModuleMediaReader[] = "VUVOVAZIRUZOD.DLL";

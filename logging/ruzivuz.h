/*
 * ruzivuz.h - the logging service every layer of the driver writes its trace through.
 *
 * Seven operations, each taking first the module name, the source-file name and the source
 * line. None returns anything: callers go on whatever happens inside the service.
 *
 * Values of LogParam and LogValue are one variable argument of the type the format names:
 *   %d %u %ld %lu  a 32-bit integer on every platform
 *   %lld %llu      a 64-bit integer
 *   %p             a pointer-sized value
 *   %s             a narrow string, %S a wide string (null is written as "(null)")
 *   %f             a double
 * Flags and widths are allowed. A conversion the service does not know is written as the
 * format text and no argument is read.
 *
 * Besides the seven, a host or a test may register a callback that receives every line's
 * parts, whether or not any output is configured.
 *
 * The settings come from the section [RUZIVUZ] of the INI file that LogConfigure names:
 *   Output  = a file path (appended to; relative to the INI's folder), stderr, stdout or none
 *   Level   = error (ERROR and FAILURE lines), info (and INFO), trace (everything) or off
 *   Modules = a comma list of module names, or *
 * With no readable INI nothing is written. The whole syntax is described in ruzivuz/Settings.h.
 */
#ifndef VIVURUV_LOGGING_RUZIVUZ_H
#define VIVURUV_LOGGING_RUZIVUZ_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(RUZIVUZ_BUILDING)
#define RUZIVUZ_API __declspec(dllexport)
#else
#define RUZIVUZ_API __declspec(dllimport)
#endif
#else
#define RUZIVUZ_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* (Re)reads the settings from the INI file at lpszIniPath (or null). The environment variable
 * RUZIVUZ_INI, when set and not empty, is used instead of the path handed in. A null path with
 * no RUZIVUZ_INI keeps the current settings. */
RUZIVUZ_API void LogConfigure(const char* lpszModule, const char* lpszFile, int32_t nLine,
                              const char* lpszIniPath);
RUZIVUZ_API void LogEnter(const char* lpszModule, const char* lpszFile, int32_t nLine,
                          const char* lpszText);
RUZIVUZ_API void LogParam(const char* lpszModule, const char* lpszFile, int32_t nLine,
                          const char* lpszName, const char* lpszFormat, ...);
RUZIVUZ_API void LogFailure(const char* lpszModule, const char* lpszFile, int32_t nLine,
                            const char* lpszDetail, const char* lpszMessage);
RUZIVUZ_API void LogInfo(const char* lpszModule, const char* lpszFile, int32_t nLine,
                         const char* lpszText);
RUZIVUZ_API void LogValue(const char* lpszModule, const char* lpszFile, int32_t nLine,
                          const char* lpszName, const char* lpszFormat, ...);
RUZIVUZ_API void LogError(const char* lpszModule, const char* lpszFile, int32_t nLine,
                          uint32_t dwCode, const char* lpszMessage);

/* The kind of a line. */
typedef enum RuzivuzKind {
    RUZIVUZ_ENTER = 0,
    RUZIVUZ_PARAM = 1,
    RUZIVUZ_VALUE = 2,
    RUZIVUZ_INFO = 3,
    RUZIVUZ_ERROR = 4,
    RUZIVUZ_FAILURE = 5
} RuzivuzKind;

/* One line's parts, valid only during the callback. */
typedef struct RuzivuzLine {
    const char* module;
    const char* file;
    int32_t line;
    RuzivuzKind kind;
    uint32_t code;    /* ERROR lines; 0 otherwise */
    const char* text; /* ENTER, INFO, ERROR, FAILURE: the text or message; PARAM, VALUE: the name */
    const char* value; /* PARAM, VALUE: the formatted value; FAILURE: the detail; else "" */
} RuzivuzLine;

typedef void (*RuzivuzCallback)(const RuzivuzLine* line, void* context);

/* Registers the one callback (null removes it). It is called on the logging thread, after the
 * line is formatted, under the service's lock, for every call whatever the output's filters:
 * a line it logs itself is dropped, and LogConfigure, RuzivuzSetCallback and RuzivuzFlush do
 * nothing when called from it. Texts are "(null)" where the caller passed null. */
RUZIVUZ_API void RuzivuzSetCallback(RuzivuzCallback callback, void* context);

/* Writes out what is buffered. Lines are also written at every ERROR and FAILURE line, when
 * the buffer is large, when a line comes a second after the last write, and at process exit. */
RUZIVUZ_API void RuzivuzFlush(void);

/* The word in which the service keeps the kinds of line it wants now: bit (1 << kind) for each
 * RuzivuzKind that the output's Level lets through, and every kind while a callback is
 * registered. A call of a kind whose bit is clear writes nothing and reaches no callback, so a
 * caller that reads the word (atomically, relaxed) before each call and skips the calls of the
 * kinds not wanted leaves the log exactly as it was. Bits are set only by LogConfigure and
 * RuzivuzSetCallback (and cleared there, or when the log file is lost); the address stays the
 * same for the life of the process. */
RUZIVUZ_API const uint32_t* RuzivuzWantedKinds(void);

#ifdef __cplusplus
}
#endif

#endif /* VIVURUV_LOGGING_RUZIVUZ_H */

// ffdhost - runs the VIVURUV driver the way a dictation host does: it loads the library,
// takes the entry points from FFD_Function_Table and nothing else, and drives a recording
// through them. With no FILE it uses the recording bundled with the sources.
#include <algorithm>
#include <array>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "DriverLibrary.h"
#include "DriverLog.h"
#include "HostPlatform.h"
#include "Output.h"
#include "vivuruv_version.h"

namespace fs = std::filesystem;
using namespace ffdhost;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

// The exit codes, as --help and the README state them.
constexpr int kExitOk = 0;
// Returned when a command ran but a file failed in info or check, and for every std::exception
// that reaches the second try block of Run.
constexpr int kExitFailed = 1;
// Returned only from the first try block of Run, so a usage error is reported before any recording
// is opened and before anything is written.
constexpr int kExitUsage = 2;

constexpr const char* kDescription =
    "ffdhost runs the VIVURUV driver the way a dictation host does: it loads the library and\n"
    "uses its function table FFD_Function_Table only.";

constexpr const char* kCommandFooter =
    "--driver PATH and --log FILE may also come after the command. FILE defaults to the\n"
    "bundled recording samples/dictation.wma; '-' is refused (the driver reads files by path);\n"
    "'--' ends the options.\n"
    "\n"
    "Exit codes: 0 ok; 1 a file failed; 2 usage error; 130 and 143 interrupted.";

constexpr const char* kFooter =
    "FILE defaults to the bundled recording samples/dictation.wma. '-' is no FILE: the driver\n"
    "reads recordings by path. '--' ends the options; what follows is a FILE even when it\n"
    "begins with '-'.\n"
    "\n"
    "The driver is --driver PATH, else $VIVURUV_DRIVER, else the library beside this program,\n"
    "else the one in ../lib/ beside it.\n"
    "\n"
    "Exit codes: 0 ok; 1 a file failed (it could not be opened, read or written, or check\n"
    "found it damaged); 2 usage error; 130 and 143 interrupted (SIGINT, SIGTERM).";

// A type of its own, so that Run can tell a wrong command line from a failed file: it adds the
// usage line and exits with 2. It has to be thrown while the command line is parsed, validated or
// answered with help. Thrown later, it would be caught as a std::exception and exit with 1.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parser binds the fields to CLI11 by reference, so an Options has to outlive its Parser and stay
// where it is. CLI11 fills the texts and flags; Validate then sets command, block, fromMs and toMs
// from them. The commands read those four only after Validate has returned.
struct Options {
    std::string command;
    std::string helpTopic;
    std::string driverPath;
    std::string logFile;
    bool version = false;
    std::vector<std::string> files;
    std::string output;
    bool json = false;
    bool overwrite = false;
    // Numbers arrive as text so that ParseNumber, with its stricter rules, decides what counts as
    // one. For fromText and toText an empty text means the option was not given.
    std::string blockText = "65536";
    std::string fromText;
    std::string toText;
    FFD_DWORD block = 65536;
    // Without a value RunCat starts at 0; without toMs it reads to the last whole frame.
    std::optional<uint64_t> fromMs;
    std::optional<uint64_t> toMs;
};

// Accepts plain decimal digits only and names the option in the error. "4096" leaves end on the
// terminating zero and passes; "12ms" stops at the 'm' and is refused; an empty text fails the
// digit test, because text[0] is then the terminating zero.
uint64_t ParseNumber(std::string_view option, const std::string& text) {
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE from an
    // earlier call would make a good number look too large.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    // A digit first: strtoull also skips blanks and takes a sign, and " -1" would come back as
    // the largest number there is.
    if (!(text[0] >= '0' && text[0] <= '9') || *end != '\0' || errno == ERANGE) {
        throw UsageError(std::string(option) + " needs a whole number, not '" + text + "'");
    }
    return value;
}

// The command line: global options first or after the command, then one command with its own
// options; an option that the command does not take is an error, not ignored.
struct Parser {
    CLI::App app{kDescription, "ffdhost"};
    // Pointers to subcommands that app owns, in the order they were added. Current and RunHelp
    // search this list, so a command made without Command() would have neither help nor a name in
    // the usage line.
    std::vector<CLI::App*> commands;

    // All commands that take FILE append to the same o.files. That works because at most one
    // command is accepted per run.
    explicit Parser(Options& o) {
        app.footer(kFooter);
        app.get_formatter()->label("SUBCOMMAND", "COMMAND");
        app.get_formatter()->label("SUBCOMMANDS", "COMMANDS");
        app.get_formatter()->label("Subcommands", "Commands");
        // Zero commands are allowed here so that --version can stand alone. Validate refuses a
        // missing command in the other cases.
        app.require_subcommand(0, 1);
        app.add_option("--driver", o.driverPath, "the driver library to load")->type_name("PATH");
        app.add_option("--log", o.logFile, "write the driver's full trace of this run to FILE")
            ->type_name("FILE");
        app.add_flag("--version", o.version,
                     "print the version of ffdhost and the FFmpeg libraries the driver runs on");

        auto* help = Command("help", "show this help, or the help of COMMAND");
        help->add_option("COMMAND", o.helpTopic, "a command")->type_name("");
        Command("table", "list the slots of the driver's function table");

        auto* info = Command("info", "format, lengths, size, names and stream of each recording");
        info->add_option("FILE", o.files, "recordings")->type_name("");
        info->add_flag("--json", o.json, "one JSON object per recording, one per line");

        auto* check = Command(
            "check",
            "read each recording whole and seek through it: ok, damaged or cannot open, and why");
        check->add_option("FILE", o.files, "recordings")->type_name("");
        check->add_flag("--json", o.json, "one JSON object per recording, one per line");

        auto* decode = Command("decode", "decode a recording to a mono 16-bit WAV file");
        decode->add_option("FILE", o.files, "the recording")->type_name("");
        // CLI11 itself raises the error when -o is missing, so Validate has no check for it.
        decode
            ->add_option("-o,--output", o.output, "the WAV file; '-' writes it to standard output")
            ->required()
            ->type_name("OUT.wav");
        decode->add_flag("-y,--overwrite", o.overwrite, "replace OUT.wav if it exists");
        decode->add_option("--block", o.blockText, "bytes per read (default 65536)")
            ->type_name("BYTES");

        auto* cat = Command("cat", "write the raw PCM between two times to standard output");
        cat->add_option("FILE", o.files, "the recording")->type_name("");
        cat->add_option("--from", o.fromText, "start, in milliseconds (default 0)")
            ->type_name("MS");
        cat->add_option("--to", o.toText, "end, in milliseconds (default the end)")
            ->type_name("MS");

        auto* bench = Command("bench", "decode speed and seek cost through the table");
        bench->add_option("FILE", o.files, "the recording")->type_name("");
    }

    CLI::App* Command(const char* name, const char* description) {
        CLI::App* command = app.add_subcommand(name, description);
        // --driver and --log may follow the command too.
        command->fallthrough();
        command->footer(kCommandFooter);
        commands.push_back(command);
        return command;
    }

    // A null command gives the help of the whole program. The name is passed in, so that a
    // command's usage reads "ffdhost decode" and not just "decode".
    std::string Help(const CLI::App* command) const {
        const CLI::App* subject = command != nullptr ? command : &app;
        const std::string name =
            command != nullptr ? "ffdhost " + command->get_name() : std::string("ffdhost");
        return subject->get_formatter()->make_help(subject, name, CLI::AppFormatMode::Normal);
    }

    // The command being parsed, or null.
    CLI::App* Current() const {
        for (CLI::App* command : commands) {
            if (command->parsed()) {
                return command;
            }
        }
        return nullptr;
    }
};

// Fits the line to the command that was typed. A mistake in decode ends with "decode ...; see
// 'ffdhost help decode'"; without a command it reads "COMMAND [ARGS]; see 'ffdhost help'".
std::string UsageLine(const Parser& parser) {
    const CLI::App* command = parser.Current();
    const std::string name = command != nullptr ? command->get_name() : std::string();
    return "usage: ffdhost [--driver PATH] [--log FILE] " +
           (name.empty() ? std::string("COMMAND [ARGS]") : name + " ...") + "; see 'ffdhost help" +
           (name.empty() ? "" : " " + name) + "'";
}

// Checks what CLI11 does not and turns the texts into numbers; every refusal is a UsageError. With
// --version it returns at once and leaves command empty, so Run has to test version before it
// looks at the command.
void Validate(Options& o, const Parser& parser) {
    if (o.version) {
        return;
    }
    const CLI::App* command = parser.Current();
    if (command == nullptr) {
        throw UsageError("no command given");
    }
    o.command = command->get_name();
    // One FILE for these; counted here, since CLI11 refuses a limited positional after "--".
    if ((o.command == "decode" || o.command == "cat" || o.command == "bench") &&
        o.files.size() > 1) {
        throw UsageError(o.command + " takes one FILE, not " + std::to_string(o.files.size()));
    }
    // These refusals hold for each command that takes FILE, including the ones that accept
    // several. A FILE left out altogether is no error: Run puts the bundled recording in its
    // place.
    for (const auto& file : o.files) {
        if (file == "-") {
            throw UsageError(
                "'-' is no recording: the driver reads files by path, not from standard input");
        }
        if (file.empty()) {
            throw UsageError("an empty FILE name");
        }
    }
    if (o.command == "decode") {
        const uint64_t block = ParseNumber("--block", o.blockText);
        // Zero would make ReadStretch ask for nothing and stop at once. The upper limit is 64 MiB,
        // which bounds the buffer ReadStretch allocates and also keeps the cast below from losing
        // bits.
        if (block == 0 || block > 64u * 1024 * 1024) {
            throw UsageError("--block must be between 1 and 67108864 bytes");
        }
        o.block = static_cast<FFD_DWORD>(block);
    }
    // The times stay 64-bit milliseconds here, since the sample rate is not known until the
    // recording is open. PositionOfMs converts them and holds them to the length.
    if (!o.fromText.empty()) {
        o.fromMs = ParseNumber("--from", o.fromText);
    }
    if (!o.toText.empty()) {
        o.toMs = ParseNumber("--to", o.toText);
    }
    // Equal times are allowed and select an empty stretch. With only one of the two given there is
    // nothing to compare.
    if (o.fromMs && o.toMs && *o.fromMs > *o.toMs) {
        throw UsageError("--from lies after --to");
    }
}

// Tries the places in order and returns the first that is a regular file. The last candidate is
// relative, so it is found only when the program runs from a folder that contains samples.
fs::path BundledRecording() {
    std::vector<fs::path> candidates;
#ifdef FFDHOST_INSTALLED_SAMPLE
    // Installed, it lies in the data folder of the program's prefix.
    if (const auto dir = host::ExecutableDir(); !dir.empty()) {
        candidates.push_back((dir / FFDHOST_INSTALLED_SAMPLE).lexically_normal());
    }
#endif
#ifdef FFDHOST_SAMPLE_PATH
    candidates.emplace_back(FFDHOST_SAMPLE_PATH);
#endif
    candidates.emplace_back("samples/dictation.wma");
    for (const auto& candidate : candidates) {
        std::error_code error;
        // The overload with an error code makes an unreachable path count as "not here" instead of
        // throwing, so the next candidate still gets its turn.
        if (fs::is_regular_file(candidate, error)) {
            return candidate;
        }
    }
    throw HostError(
        "no FILE given and the bundled recording samples/dictation.wma was not "
        "found; name a recording");
}

// The logging service reads RUZIVUZ_INI when the driver configures it at load, so the trace
// must be arranged before dlopen.
class TraceSetting {
  public:
    // Writes a settings file that names the log and points RUZIVUZ_INI at it. With an empty
    // logFile it does nothing and leaves the environment as it was.
    explicit TraceSetting(const std::string& logFile) {
        if (logFile.empty()) {
            return;
        }
        {
            // Held from before the file exists until it is registered. A signal between the two
            // would otherwise end the process and leave behind a file nobody knows of. The block
            // ends before the settings are written, so signals are held back only briefly.
            const InterruptsHeld held;
            iniPath_ = host::MakeTemporaryFile("ffdhost-log-");
            if (iniPath_.empty()) {
                throw HostError("cannot make a temporary settings file for --log: " +
                                std::string(std::strerror(errno)));
            }
            RegisterTemporary(iniPath_);
        }
        std::ofstream ini(iniPath_);
        ini << "[RUZIVUZ]\nOutput=" << fs::absolute(logFile).string()
            << "\nLevel=trace\nModules=*\n";
        // Closed before the test, because the text may still sit in the stream's buffer and a full
        // disk may show only when it is written out.
        ini.close();
        if (!ini) {
            // The path is copied first because Remove clears iniPath_, and the message still needs
            // it. Remove is called by hand because a destructor does not run for an object whose
            // constructor throws.
            const std::string path = iniPath_.string();
            Remove();
            throw HostError("cannot write the settings file " + path);
        }
        host::SetEnvironment("RUZIVUZ_INI", iniPath_.string());
    }
    ~TraceSetting() { Remove(); }

  private:
    // May be called more than once: a cleared iniPath_ makes the later calls do nothing. The file
    // goes before it is forgotten, so an interrupt between the two steps still finds it
    // registered.
    void Remove() {
        if (!iniPath_.empty()) {
            std::error_code ignored;
            fs::remove(iniPath_, ignored);
            ForgetTemporary(iniPath_);
            iniPath_.clear();
        }
    }

    // Empty when no trace was asked for or the file has already been removed.
    fs::path iniPath_;
};

// ---- Shared by the reading commands ---------------------------------------------------------

struct StreamShape {
    FFD_AUDIO_INFO info;   // as the driver reports it
    FFD_DWORD dataLength;  // bytes, as the driver reports
    FFD_DWORD blockAlign;  // bytes per sample frame
    FFD_DWORD sampleRate;
    FFD_DWORD bytesPerSecond;
    // The driver's data length need not be a whole number of frames; a plan for the odd tail
    // is refused, so hosts read up to the last whole frame.
    FFD_DWORD usableLength() const { return dataLength - dataLength % blockAlign; }
    // The zero test gives 0 seconds instead of an infinity or NaN in the reports. The argument is
    // 64 bits wide because callers also pass sums such as the total of silence.
    double Seconds(uint64_t bytes) const {
        return bytesPerSecond == 0 ? 0.0 : static_cast<double>(bytes) / bytesPerSecond;
    }
    // Turns a time into a byte position on a whole frame, rounding down and never passing
    // usableLength. At 16000 Hz with 2-byte frames, 250 ms is 4000 frames, so byte 8000. At 11025
    // Hz, 1 ms is 11.025 frames, cut to 11, so byte 22.
    FFD_DWORD PositionOfMs(uint64_t ms) const {
        // Every time from the last frame's on is the end; held there before the product, which
        // for a huge --from or --to would wrap round to some early position.
        const uint64_t frameCount = usableLength() / blockAlign;
        // Rounded up so that the last frames can be reached. 100 frames at 11025 Hz last 9.07 ms:
        // rounded down, the latest time would be 9 ms, or 99 frames, and the last frame would be
        // out of reach. With 10 ms the product gives 110 frames, which the min two lines below
        // cuts back to 100.
        const uint64_t endMs = (frameCount * 1000 + sampleRate - 1) / sampleRate;
        const uint64_t frames = std::min(ms, endMs) * sampleRate / 1000;
        const uint64_t bytes = std::min<uint64_t>(frames * blockAlign, usableLength());
        return static_cast<FFD_DWORD>(bytes);
    }
};

// Reads the format and length of an open recording once. The reading commands start here, and they
// count on the refusal of a zero block alignment or sample rate: usableLength and PositionOfMs
// divide by these values without a test of their own.
StreamShape ShapeOf(const OpenRecording& recording) {
    StreamShape shape{};
    shape.info = recording.AudioInfo();
    const FFD_AUDIO_INFO& info = shape.info;
    shape.dataLength = recording.SoundDataLength();
    shape.blockAlign = info.wBlockAlign;
    shape.sampleRate = info.dwSamplingRate;
    shape.bytesPerSecond = info.dwSamplingRate * info.wBlockAlign;
    if (shape.blockAlign == 0 || shape.sampleRate == 0) {
        throw HostError(recording.Subject() + ": the driver reports block alignment " +
                        std::to_string(shape.blockAlign) + " at " +
                        std::to_string(shape.sampleRate) + " Hz; nothing can be read");
    }
    return shape;
}

// Reads [position, end) in blocks of `block` bytes, handing each to sink.
template <typename Sink>
void ReadStretch(const OpenRecording& recording, FFD_DWORD end, FFD_DWORD block,
                 std::vector<uint8_t>& buffer, Sink&& sink) {
    // The buffer belongs to the caller, so that repeated stretches, as in bench, can reuse its
    // memory. Reading starts where the recording stands, so the caller seeks first if it wants
    // another place.
    buffer.resize(block);
    FFD_DWORD position = recording.CurrentPos();
    while (position < end) {
        // Cuts the last request to what is left: up to byte 10000 in blocks of 4096 the requests
        // are 4096, 4096 and 1808. The subtraction cannot wrap, because the loop runs only while
        // position is below end.
        const FFD_DWORD wanted = std::min(block, end - position);
        const FFD_DWORD got = recording.Read(wanted, buffer.data());
        // Without this stop a driver that delivers nothing would keep the loop running for ever.
        // The shortfall is not reported here; a caller that needs every byte has to count, as
        // WavWriter does.
        if (got == 0) {
            break;
        }
        sink(std::span<const uint8_t>(buffer.data(), got));
        position += got;
    }
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Uses binary steps with one decimal: 1536 gives "1.5 KiB", while 1000 stays "1000 B".
std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes >= 1024.0 * 1024.0) {
        std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    } else if (bytes >= 1024.0) {
        std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    } else {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    }
    return text;
}

// ---- table ----------------------------------------------------------------------------------

constexpr std::array<const char*, FFD_SLOT_COUNT> kSlotNames{
    "FFDGetCurrentPos",
    "FFDGetDictationFileSize",
    "FFDGetGranularitySize",
    "FFDGetAudioInfo",
    "FFDGetSizeOfData",
    "FFDGetFileName",
    "FFDGetFilePath",
    "FFDGetSoundDataLength",
    "FFDSetDiskspaceWarningTime",
    "FFDSetCallbackAddress",
    "FFDAudioSeek",
    "FFDSaveAs",
    "FFDClose",
    "FFDCreateFile",
    "FFDReadData",
    "FFDWriteData",
    "FFDDeleteData",
    "FFDUndoLast",
    "FFDStoreActualFileStatus",
    "FFDRestoreFileStatus",
    "FFDGetWfx",
    "FFDGetDownloadLength",
    "(unused)",
    "FFDGetDSSEncrypted",
};

// Needs the library but no recording. The slot number doubles as the index into kSlotNames, whose
// size is the same FFD_SLOT_COUNT that bounds the loop. An empty slot is listed as null, so the
// numbering stays complete.
int RunTable(const DriverLibrary& driver) {
    std::printf("%s: %s, %d slots\n", driver.Path().string().c_str(), FFD_FUNCTION_TABLE_SYMBOL,
                FFD_SLOT_COUNT);
    for (int slot = 0; slot < FFD_SLOT_COUNT; ++slot) {
        const FFD_PROC proc = driver.SlotAddress(slot);
        if (proc == nullptr) {
            std::printf("  %2d  %-26s  null\n", slot, kSlotNames[slot]);
        } else {
            std::printf("  %2d  %-26s  %p\n", slot, kSlotNames[slot],
                        reinterpret_cast<void*>(proc));
        }
    }
    return 0;
}

// ---- what the driver's log says ------------------------------------------------------------

// A JSON object on one line, with the spacing of a person's JSON: {"key": value, ...}.
std::string OneLine(const Json& value) {
    // The end of the recursion: anything but an object, arrays included, is left to the JSON
    // library. The replace handler matters for file names that are not valid UTF-8; by default
    // dump would throw on them, here the bad bytes become replacement characters.
    if (!value.is_object()) {
        return value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    std::string line = "{";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
        // The separator goes in front of every member but the first, so {"a":1,"b":{"c":2}} comes
        // out as {"a": 1, "b": {"c": 2}}, with the inner object built by the recursive call.
        line += first ? "" : ", ";
        line += Json(key).dump() + ": " + OneLine(item);
        first = false;
    }
    return line + "}";
}

void PrintJson(const Json& value) {
    const std::string line = OneLine(value) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Why an open failed, in words: what the file system says of the path where it tells more
// than the reader can (a folder), else the reader's status as the driver logged it.
struct OpenFailure {
    std::string file;
    FFD_RESULT code;
    std::string reason;
    // Present only if the log recorded a failure of the reader. It goes into the JSON as
    // reader_status; the text line shows it only when DescribeOpenFailure had nothing better and
    // wrote it into the reason.
    std::optional<uint32_t> readerStatus;

    std::string Line() const {
        return file + ": cannot open: " + reason + " (" + std::string(ResultName(code)) + " " +
               std::to_string(code) + ")";
    }
    Json Error() const {
        Json error{{"code", code}, {"name", ResultName(code)}, {"reason", reason}};
        if (readerStatus) {
            // Room for "0x", eight digits and the terminating zero, which is 11 characters. It is
            // a text in the JSON, so the status keeps its hexadecimal form.
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", *readerStatus);
            error["reader_status"] = hex;
        }
        return error;
    }
};

// Picks one reason, and the first that applies wins, from the most telling to the least. The
// reader's status is kept separately, whichever reason is chosen. `listening` says whether a log
// was available at all and only changes the wording of the last resort.
OpenFailure DescribeOpenFailure(const fs::path& file, FFD_RESULT code,
                                const DriverLog::Facts& facts, bool listening) {
    OpenFailure failure{file.string(), code, {}, {}};
    if (facts.readerFailure) {
        failure.readerStatus = facts.readerFailure->status;
    }
    std::error_code error;
    if (fs::is_directory(file, error)) {
        failure.reason = "it is a folder";
    } else if (facts.readerFailure && !facts.readerFailure->text.empty()) {
        failure.reason = ReasonFromMessage(facts.readerFailure->text);
    } else if (!fs::exists(file, error)) {
        failure.reason = "the file does not exist";
    } else if (!host::IsReadable(file)) {
        failure.reason = "the file is not readable";
    } else if (facts.readerFailure) {
        char text[64];
        std::snprintf(text, sizeof text, "the reader failed with status 0x%08X",
                      facts.readerFailure->status);
        failure.reason = text;
    } else if (!facts.firstError.empty()) {
        failure.reason = facts.firstError;
    } else {
        failure.reason = listening ? "the driver's log names no reason"
                                   : "the driver offers no log to learn the reason from";
    }
    return failure;
}

// One recording opened through the table, with what the log said while it opened.
struct Opened {
    std::unique_ptr<OpenRecording> recording;
    DriverLog::Facts facts;
    std::optional<OpenFailure> failure;
};

// Begin and Take bracket the open, so the facts belong to this file alone even when several are
// handled in turn. Only OpenError becomes a failure in the result; any other exception passes on
// to the caller.
Opened OpenWithFacts(const DriverLibrary& driver, DriverLog& log, const fs::path& file) {
    Opened opened;
    log.Begin();
    try {
        opened.recording = std::make_unique<OpenRecording>(driver, file);
        opened.facts = log.Take();
    } catch (const OpenError& e) {
        // Taken before the failure is described, because the description is built from these
        // facts.
        opened.facts = log.Take();
        opened.failure = DescribeOpenFailure(file, e.Result(), opened.facts, log.Available());
    }
    return opened;
}

// Reports a failed open on the error stream, or as the JSON line of its file.
void ReportOpenFailure(const OpenFailure& failure, bool json) {
    if (json) {
        PrintJson(Json{{"file", failure.file}, {"error", failure.Error()}});
    } else {
        // Standard output is buffered and the error stream usually is not. Flushing first keeps
        // the message behind the output of earlier files when both go to the same terminal.
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", failure.Line().c_str());
    }
}

// Either value may be missing from the log, so each part is added on its own. Two channels at
// 44100 Hz begin the text with "2 channels, 44100 Hz"; with the rate alone it begins with "44100
// Hz", without a comma.
std::string SourceText(const DriverLog::Facts& facts) {
    if (!facts.sourceChannels && !facts.sourceSampleRate) {
        return "not in the driver's log";
    }
    std::string text;
    if (facts.sourceChannels) {
        text += std::to_string(*facts.sourceChannels) + " channel" +
                (*facts.sourceChannels == 1 ? "" : "s");
    }
    if (facts.sourceSampleRate) {
        text += (text.empty() ? "" : ", ") + std::to_string(*facts.sourceSampleRate) + " Hz";
    }
    return text + " (the reader's; codec and bit rate are not in the driver's log)";
}

// ---- info -----------------------------------------------------------------------------------

bool InfoOne(const DriverLibrary& driver, DriverLog& log, const fs::path& file, bool json,
             bool separate) {
    Opened opened = OpenWithFacts(driver, log, file);
    // A failed open is a false result here, already reported. Other errors, such as ShapeOf
    // refusing the format, leave as exceptions, and RunInfo reports those.
    if (opened.failure) {
        ReportOpenFailure(*opened.failure, json);
        return false;
    }
    OpenRecording& recording = *opened.recording;
    const StreamShape shape = ShapeOf(recording);
    const FFD_AUDIO_INFO& info = shape.info;
    const FFD_DWORD fileSize = recording.FileSize();
    const std::string name = recording.FileName();
    const std::string directory = recording.FilePath();
    // No entry hands out the driver's own length in milliseconds; it follows from the byte
    // length and the format the driver reports.
    const uint64_t lengthMs = uint64_t{shape.dataLength} * 1000 / shape.bytesPerSecond;
    // The values printed below were all fetched into locals above, so the recording need not stay
    // open while they are written out. The facts were gathered during the open.
    recording.Close();
    const DriverLog::Facts& facts = opened.facts;

    if (json) {
        Json object{{"file", file.string()},
                    {"name", name},
                    {"directory", directory},
                    {"channels", info.wChannels},
                    {"bits_per_sample", info.wBitsPerSample},
                    {"sample_rate", info.dwSamplingRate},
                    {"block_align", info.wBlockAlign},
                    {"bytes_per_second", shape.bytesPerSecond},
                    {"data_length_bytes", shape.dataLength},
                    {"length_ms", lengthMs},
                    {"length_ms_source", "data_length_bytes / bytes_per_second"},
                    {"file_size_bytes", fileSize},
                    {"source", info.bySource},
                    {"coding_type", info.byCodtype},
                    {"coding_version", info.byCodver}};
        // These two keys appear only when the log named the value, so whoever reads the JSON has
        // to treat them as optional.
        if (facts.sourceChannels) {
            object["source_channels"] = *facts.sourceChannels;
        }
        if (facts.sourceSampleRate) {
            object["source_sample_rate"] = *facts.sourceSampleRate;
        }
        PrintJson(object);
        return true;
    }
    if (separate) {
        std::printf("\n");
    }
    std::printf("file:        %s\n", file.string().c_str());
    std::printf("name:        %s\n", name.c_str());
    std::printf("directory:   %s\n", directory.c_str());
    std::printf("format:      PCM, %u channel%s, %u bits, %" PRIu32 " Hz, block %u bytes, %" PRIu32
                " bytes/s\n",
                info.wChannels, info.wChannels == 1 ? "" : "s", info.wBitsPerSample,
                info.dwSamplingRate, info.wBlockAlign, shape.bytesPerSecond);
    std::printf("stream:      %s\n", SourceText(facts).c_str());
    std::printf("length:      %" PRIu32 " bytes, %" PRIu64
                " ms (derived: bytes / bytes per second; no entry reports it)\n",
                shape.dataLength, lengthMs);
    std::printf("file size:   %" PRIu32 " bytes\n", fileSize);
    std::printf("coding:      source %u, type %u, version %u\n", info.bySource, info.byCodtype,
                info.byCodver);
    return true;
}

int RunInfo(const DriverLibrary& driver, DriverLog& log, const std::vector<fs::path>& files,
            bool json) {
    bool allOk = true;
    bool described = false;
    for (size_t i = 0; i < files.size(); ++i) {
        try {
            // Blocks of text one blank line apart; a failure goes to the error stream alone.
            const bool ok = InfoOne(driver, log, files[i], json, described && !json);
            // Becomes true with the first file that was described, not merely tried. If the first
            // file fails, the next one therefore starts without a blank line above it.
            described = described || ok;
            allOk = ok && allOk;
        } catch (const HostError& e) {
            // One file's failure is that file's; the others are still described.
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", e.what());
            allOk = false;
        }
    }
    return allOk ? kExitOk : kExitFailed;
}

// ---- check ----------------------------------------------------------------------------------

// A decoded stream may end up to one codec frame (2048 samples, the largest of WMA's) before the
// length its header announces: the container's duration is rounded up to whole frames. Only a
// longer fill of silence means that audio is missing.
constexpr uint64_t kNormalFillFrames = 2048;

// The result for one file, apart from its printing. An empty reason goes with "ok"; only the exact
// text "ok" counts as success in RunCheck.
struct CheckResult {
    std::string verdict;  // "ok", "damaged" or "cannot open"
    std::string reason;
    // Stays null when CheckOne throws. PrintCheck copes with that: a null value has no items to
    // copy and contains no "format".
    Json details;
};

// Seconds to the millisecond, for the JSON of check.
double Rounded(double seconds) {
    return std::round(seconds * 1000.0) / 1000.0;
}

std::string Seconds3(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Works in four steps: open, read everything in one pass while counting the silence, seek around,
// and then choose the verdict. A failing driver call in the middle is noted instead of thrown on,
// so the details gathered so far still reach the user.
CheckResult CheckOne(const DriverLibrary& driver, DriverLog& log, const fs::path& file) {
    const auto start = Clock::now();
    CheckResult result;
    Opened opened = OpenWithFacts(driver, log, file);
    if (opened.failure) {
        result.verdict = "cannot open";
        result.reason = opened.failure->reason + " (" +
                        std::string(ResultName(opened.failure->code)) + " " +
                        std::to_string(opened.failure->code) + ")";
        result.details = Json{{"error", opened.failure->Error()}};
        return result;
    }
    OpenRecording& recording = *opened.recording;
    const StreamShape shape = ShapeOf(recording);
    const FFD_DWORD usable = shape.usableLength();
    Json details{{"format",
                  {{"channels", shape.info.wChannels},
                   {"bits_per_sample", shape.info.wBitsPerSample},
                   {"sample_rate", shape.sampleRate},
                   {"block_align", shape.blockAlign}}},
                 {"announced_bytes", shape.dataLength},
                 {"announced_seconds", Rounded(shape.Seconds(shape.dataLength))}};
    if (opened.facts.sourceChannels) {
        details["source_channels"] = *opened.facts.sourceChannels;
    }
    if (opened.facts.sourceSampleRate) {
        details["source_sample_rate"] = *opened.facts.sourceSampleRate;
    }

    // The whole stream in one pass; the driver logs each fill of silence after the decoded
    // audio has ended, at the end of the read it belongs to.
    std::vector<uint8_t> buffer(65536);
    uint64_t position = 0;
    uint64_t silence = 0;
    // The byte where the first fill of silence begins. It is set on the first non-zero fill, so it
    // has a value whenever silence is above zero.
    std::optional<uint64_t> silenceFrom;
    std::string readFailure;
    log.Begin();
    try {
        while (position < usable) {
            const FFD_DWORD wanted = std::min<FFD_DWORD>(65536, usable - position);
            const FFD_DWORD got = recording.Read(wanted, buffer.data());
            // Drained after every read, so that a fill is matched to the read it came from. The
            // silence lies at the end of that read: at position 131072 with 65536 bytes delivered
            // and 20000 of them filled, it begins at 131072 + 65536 - 20000 = 176608. The min
            // keeps the subtraction from wrapping if the log reports more than was delivered.
            const uint64_t filled = log.Drain().silenceBytes;
            if (filled > 0 && !silenceFrom) {
                silenceFrom = position + got - std::min<uint64_t>(filled, got);
            }
            silence += filled;
            // Nothing delivered before the announced end counts as a read failure; going on would
            // repeat the same request without end.
            if (got == 0) {
                readFailure = "the driver delivered nothing at byte " + std::to_string(position) +
                              " of " + std::to_string(usable);
                break;
            }
            position += got;
        }
    } catch (const DriverCallError& e) {
        // Collects what the log said about the read that has just thrown, so the reader's own
        // words can go in front of the result code.
        const DriverLog::Facts facts = log.Drain();
        readFailure = "reading failed at " + Seconds3(shape.Seconds(position)) + " (byte " +
                      std::to_string(position) + "): ";
        if (facts.readerFailure && !facts.readerFailure->text.empty()) {
            readFailure += ReasonFromMessage(facts.readerFailure->text) + " ";
        }
        readFailure +=
            "(" + std::string(ResultName(e.Result())) + " " + std::to_string(e.Result()) + ")";
    }
    // Ends the listening begun before the loop. The return value is dropped because the loop has
    // added up the silence as it went, and the seek tests below are not meant to change that sum.
    log.Take();
    const uint64_t audio = position - std::min(silence, position);
    details["audio_bytes"] = audio;
    details["audio_seconds"] = Rounded(shape.Seconds(audio));
    details["silence_bytes"] = silence;
    details["silence_seconds"] = Rounded(shape.Seconds(silence));
    if (silenceFrom) {
        details["silence_from_byte"] = *silenceFrom;
        details["silence_from_seconds"] = Rounded(shape.Seconds(*silenceFrom));
    }

    // Seeks through it: to eight places and the end, each followed by a read of what is there.
    int seeks = 0;
    int seekFailures = 0;
    std::string seekFailure;
    // Skipped after a failed read: the verdict is settled by then, and the seeks are reported as 0
    // of 0.
    if (readFailure.empty()) {
        const uint64_t frames = usable / shape.blockAlign;
        for (int i = 0; i <= 8; ++i) {
            // The order of the factors keeps every target on a whole frame: the division by 8 is
            // done in frames, and only then comes the multiplication to bytes. With 1001 frames of
            // 2 bytes, i = 1 gives frame 125 and byte 250; i = 8 gives exactly the usable length.
            const FFD_DWORD target = static_cast<FFD_DWORD>(frames * i / 8 * shape.blockAlign);
            ++seeks;
            try {
                const FFD_DWORD reached = recording.Seek(target);
                const FFD_DWORD wanted = std::min<FFD_DWORD>(4096, usable - reached);
                // At the very end nothing is left to read, so Read is not called and got is 0,
                // which equals wanted. The last seek can thus pass.
                const FFD_DWORD got = wanted > 0 ? recording.Read(wanted, buffer.data()) : 0;
                if (reached != target || got != wanted) {
                    ++seekFailures;
                    // Only the first failure is kept in words; the later ones are just counted. A
                    // seek that throws is treated the same way, and the remaining places are still
                    // tried.
                    if (seekFailure.empty()) {
                        seekFailure = "a seek to byte " + std::to_string(target) +
                                      " reached byte " + std::to_string(reached) + " and read " +
                                      std::to_string(got) + " of " + std::to_string(wanted) +
                                      " bytes";
                    }
                }
            } catch (const DriverCallError& e) {
                ++seekFailures;
                if (seekFailure.empty()) {
                    seekFailure = "a seek to " + Seconds3(shape.Seconds(target)) +
                                  " failed: " + std::string(ResultName(e.Result())) + " " +
                                  std::to_string(e.Result());
                }
            }
        }
    }
    recording.Close();
    details["seeks"] = seeks;
    details["seek_failures"] = seekFailures;
    // Covers the open, the full read, the seeks and the close, because start was taken on entry.
    details["seconds_taken"] = Rounded(SecondsSince(start));

    // Assumed until the last branch clears it. The order sets the priority: a failed read hides
    // failed seeks, and both hide missing audio. Testing for a usable length of 0 before the
    // silence also keeps the percentage below from dividing by zero.
    result.verdict = "damaged";
    if (!readFailure.empty()) {
        result.reason = readFailure;
    } else if (seekFailures > 0) {
        result.reason = seekFailure;
    } else if (usable == 0) {
        result.reason = "it holds no audio: its announced length is 0";
    } else if (silence > kNormalFillFrames * shape.blockAlign) {
        // silenceFrom has a value here, since the silence exceeds the allowance. With 2-byte
        // frames the allowance is 4096 bytes; 8000 bytes of silence in 32000 usable bytes are
        // above it and are reported as 25%.
        result.reason = "the audio ends at " + Seconds3(shape.Seconds(*silenceFrom)) + " of " +
                        Seconds3(shape.Seconds(usable)) + "; the remaining " +
                        Seconds3(shape.Seconds(silence)) + " (" +
                        std::to_string(silence * 100 / usable) + "%) read as silence";
    } else {
        result.verdict = "ok";
    }
    result.details = std::move(details);
    return result;
}

void PrintCheck(const fs::path& file, const CheckResult& result, bool json) {
    if (json) {
        Json object{{"file", file.string()}, {"verdict", result.verdict}};
        if (!result.reason.empty()) {
            object["reason"] = result.reason;
        }
        // The details are lifted to the top level, beside file and verdict, so each check yields
        // one flat object apart from format and error.
        for (const auto& [key, value] : result.details.items()) {
            object[key] = value;
        }
        PrintJson(object);
        return;
    }
    std::printf("%s: %s%s%s\n", file.string().c_str(), result.verdict.c_str(),
                result.reason.empty() ? "" : ": ", result.reason.c_str());
    const Json& d = result.details;
    // Absent when the file could not be opened or CheckOne threw. The first line has then said all
    // there is, and the keys read below would not exist.
    if (!d.contains("format")) {
        return;
    }
    const Json& format = d["format"];
    std::printf("  format:    PCM, %s channel, %s bits, %s Hz", format["channels"].dump().c_str(),
                format["bits_per_sample"].dump().c_str(), format["sample_rate"].dump().c_str());
    // One of the two may be unknown; a question mark then stands in its place.
    if (d.contains("source_channels") || d.contains("source_sample_rate")) {
        std::printf("; the reader found %s channel(s) at %s Hz",
                    d.value("source_channels", Json("?")).dump().c_str(),
                    d.value("source_sample_rate", Json("?")).dump().c_str());
    }
    std::printf("\n");
    std::printf("  announced: %s bytes, %.3f s\n", d["announced_bytes"].dump().c_str(),
                d["announced_seconds"].get<double>());
    std::printf("  audio:     %.3f s decoded, %.3f s filled with silence",
                d["audio_seconds"].get<double>(), d["silence_seconds"].get<double>());
    if (d.contains("silence_from_seconds")) {
        std::printf(" from %.3f s (byte %s) on", d["silence_from_seconds"].get<double>(),
                    d["silence_from_byte"].dump().c_str());
    }
    std::printf("\n");
    std::printf("  seeks:     %d of %d landed and read\n",
                d["seeks"].get<int>() - d["seek_failures"].get<int>(), d["seeks"].get<int>());
    std::printf("  time:      %.3f s\n", d["seconds_taken"].get<double>());
}

int RunCheck(const DriverLibrary& driver, DriverLog& log, const std::vector<fs::path>& files,
             bool json) {
    // A bad file does not end the run: each file gets a verdict, and the exit code is 0 only if
    // all of them are "ok".
    bool allOk = true;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0 && !json) {
            std::printf("\n");
        }
        CheckResult result;
        try {
            result = CheckOne(driver, log, files[i]);
        } catch (const HostError& e) {
            // An error thrown past CheckOne, such as ShapeOf refusing the format, still becomes a
            // verdict, so the file has its line in the text and in the JSON.
            result.verdict = "damaged";
            result.reason = e.what();
        }
        PrintCheck(files[i], result, json);
        allOk = allOk && result.verdict == "ok";
    }
    std::fflush(stdout);
    return allOk ? kExitOk : kExitFailed;
}

// ---- decode ---------------------------------------------------------------------------------

// A mono 16-bit WAV stream whose length is known before its first byte, so that it can go to a
// pipe or a device as well as to a file.
class WavWriter {
  public:
    WavWriter(Output& output, FFD_DWORD sampleRate, FFD_DWORD blockAlign, uint64_t dataBytes)
        : output_(output), dataBytes_(dataBytes) {
        // The RIFF size field has 32 bits and also counts 36 bytes of header, so the sound data
        // may have at most 4294967259 bytes. Refused here, before the first byte is written.
        if (dataBytes > 0xFFFFFFFFull - 36) {
            throw HostError(output.Name() + ": too long for a WAV file");
        }
        std::array<uint8_t, 44> header{};
        // put copies a field to the current place and moves on, so the order of the calls below is
        // the layout of the header. Together they fill exactly the 44 bytes of the array.
        size_t at = 0;
        auto put = [&](const void* bytes, size_t size) {
            std::memcpy(header.data() + at, bytes, size);
            at += size;
        };
        auto put16 = [&](uint16_t v) { put(&v, 2); };
        auto put32 = [&](uint32_t v) { put(&v, 4); };
        put("RIFF", 4);
        // The size of all that follows this field: the 44 bytes of header less the first 8, plus
        // the data. For 32000 bytes of sound it is 32036.
        put32(static_cast<uint32_t>(36 + dataBytes));
        put("WAVEfmt ", 8);
        // The length of the format block for plain PCM: the six fields up to and including the
        // bits per sample.
        put32(16);
        put16(1);  // PCM
        put16(1);  // the driver always delivers mono
        put32(sampleRate);
        put32(sampleRate * blockAlign);
        put16(static_cast<uint16_t>(blockAlign));
        put16(16);
        put("data", 4);
        put32(static_cast<uint32_t>(dataBytes));
        // The header goes out from the constructor, so the Output has to be open before a
        // WavWriter is made.
        output_.Write(header.data(), header.size());
    }
    void Write(std::span<const uint8_t> bytes) {
        output_.Write(bytes.data(), bytes.size());
        written_ += bytes.size();
    }
    void Commit() {
        // The header has already promised dataBytes_, so a different count would make it false.
        // Throwing here skips Output::Commit, which is the step that gives a regular file its
        // final name.
        if (written_ != dataBytes_) {
            throw HostError(output_.Name() + ": the driver delivered " + std::to_string(written_) +
                            " of the " + std::to_string(dataBytes_) +
                            " bytes it announced; the file is not written");
        }
        output_.Commit();
    }

  private:
    // Held by reference: the Output has to outlive this writer.
    Output& output_;
    uint64_t dataBytes_;
    uint64_t written_ = 0;
};

class ProgressBar {
  public:
    // Shown only when the error stream is a terminal, so a log or a pipe does not fill up with
    // redrawn lines.
    explicit ProgressBar(uint64_t total) : total_(total), shown_(host::IsTerminal(stderr)) {}
    void Update(uint64_t done) {
        // An empty recording has a total of 0, and the division below would fail on it.
        if (!shown_ || total_ == 0) {
            return;
        }
        const int percent = static_cast<int>(done * 100 / total_);
        // Drawn only when the whole percentage changes, so at most 101 times however small the
        // blocks are.
        if (percent == lastPercent_) {
            return;
        }
        lastPercent_ = percent;
        constexpr int kWidth = 40;
        // At 50% this is 20: the precision prints the first 20 hash marks and the width pads an
        // empty string to the other 20 columns. The carriage return in front draws over the
        // previous bar.
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled,
                     "########################################", kWidth - filled, "", percent);
        std::fflush(stderr);
    }
    void Finish() {
        // Wipes the bar so that the next message starts on a clean line. The bar takes 47 columns,
        // and 48 blanks cover it. A lastPercent_ of -1 means nothing was drawn, so nothing needs
        // wiping.
        if (shown_ && lastPercent_ >= 0) {
            std::fprintf(stderr, "\r%*s\r", 48, "");
        }
    }

  private:
    uint64_t total_;
    bool shown_;
    int lastPercent_ = -1;
};

int RunDecode(OpenRecording& recording, const fs::path& file, Output& output,
              const Options& options, Clock::time_point start) {
    // Done before output.Open, so a recording whose format is refused does not create an output
    // file. Open in turn comes before the WavWriter, which writes its header at once.
    const StreamShape shape = ShapeOf(recording);
    output.Open();
    WavWriter wav(output, shape.sampleRate, shape.blockAlign, shape.usableLength());
    ProgressBar progress(shape.usableLength());
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    try {
        ReadStretch(recording, shape.usableLength(), options.block, buffer,
                    [&](std::span<const uint8_t> bytes) {
                        wav.Write(bytes);
                        written += bytes.size();
                        progress.Update(written);
                    });
    } catch (const DriverCallError& e) {
        // The bar is cleared before the error travels on, or the message would be printed over it.
        progress.Finish();
        // Adds the likely cause when the block size given by the user does not fit the frame:
        // --block 1001 with 2-byte frames leaves a remainder of 1. Any other driver error is
        // passed on unchanged.
        if (e.Result() == FFD_GRANULARITY_ERROR && options.block % shape.blockAlign != 0) {
            throw HostError(std::string(e.what()) + "; --block must be a multiple of the " +
                            std::to_string(shape.blockAlign) + "-byte sample frame");
        }
        throw;
    }
    progress.Finish();
    // Closed before the commit, so if Close throws, the output does not get its final name.
    recording.Close();
    wav.Commit();
    // Measured from before the recording was opened, since the caller passes start in. The summary
    // guards its divisions against a time of zero.
    const double taken = SecondsSince(start);
    const double audio = shape.Seconds(written);
    // With the WAV on standard output, the summary goes to the error stream.
    std::fprintf(output.IsStandardOutput() ? stderr : stdout,
                 "%s: %" PRIu64
                 " bytes, %.3f s of audio, decoded in %.3f s (%.0fx real time, %s/s)"
                 " -> %s\n",
                 file.string().c_str(), written, audio, taken, taken > 0 ? audio / taken : 0.0,
                 HumanBytes(taken > 0 ? written / taken : 0.0).c_str(), output.Name().c_str());
    return 0;
}

// ---- cat ------------------------------------------------------------------------------------

int RunCat(OpenRecording& recording, const fs::path& file, const Options& options) {
    // Set before the first byte goes out. In the text mode of Windows each 0x0A byte of the sound
    // would be written with a 0x0D in front of it.
    host::UseBinaryMode(stdout);
    const StreamShape shape = ShapeOf(recording);
    const FFD_DWORD from = shape.PositionOfMs(options.fromMs.value_or(0));
    const FFD_DWORD to = options.toMs ? shape.PositionOfMs(*options.toMs) : shape.usableLength();
    // The driver says where it landed, and the reading limit and the summary below use that place,
    // not the one asked for.
    const FFD_DWORD reached = recording.Seek(from);
    std::vector<uint8_t> buffer;
    uint64_t written = 0;
    // If the seek landed behind `to`, the limit moves up to that place and the stretch is empty,
    // so the end never lies before the start.
    ReadStretch(recording, std::max(to, reached), 65536, buffer,
                [&](std::span<const uint8_t> bytes) {
                    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
                        throw HostError(std::string("cannot write to standard output: ") +
                                        std::strerror(errno));
                    }
                    written += bytes.size();
                });
    // Part of the sound may still be in the stdio buffer, and a full disk or closed pipe may show
    // only now. Without this test such a loss would end with exit code 0.
    if (std::fflush(stdout) != 0) {
        throw HostError(std::string("cannot write to standard output: ") + std::strerror(errno));
    }
    recording.Close();
    std::fprintf(stderr, "%s: %" PRIu64 " bytes from byte %" PRIu32 " (%.3f s to %.3f s)\n",
                 file.string().c_str(), written, reached, shape.Seconds(reached),
                 shape.Seconds(reached + written));
    return 0;
}

// ---- bench ----------------------------------------------------------------------------------

int RunBench(OpenRecording& recording, const fs::path& file) {
    const StreamShape shape = ShapeOf(recording);
    std::printf("%s: %" PRIu32 " bytes, %.3f s of audio at %" PRIu32 " Hz\n", file.string().c_str(),
                shape.dataLength, shape.Seconds(shape.dataLength), shape.sampleRate);
    std::vector<uint8_t> buffer;

    // The two sizes show how much the number of calls through the table costs for the same amount
    // of sound.
    for (const FFD_DWORD block : {FFD_DWORD{4096}, FFD_DWORD{65536}}) {
        constexpr int kRuns = 3;
        // The fastest of the runs counts, since other work on the machine can only make a run
        // slower. The start value is larger than any real time, so the first run replaces it.
        double best = 1e30;
        for (int run = 0; run < kRuns; ++run) {
            recording.Seek(0);
            // Taken after the seek back to the start, so only reading is timed. The sink does
            // nothing, to keep the cost of handling the data out of the figure.
            const auto start = Clock::now();
            ReadStretch(recording, shape.usableLength(), block, buffer,
                        [](std::span<const uint8_t>) {});
            best = std::min(best, SecondsSince(start));
        }
        const double audio = shape.Seconds(shape.usableLength());
        std::printf("  full read, blocks of %6" PRIu32
                    ": %8.2f ms  (%.0fx real time, %s/s; best "
                    "of %d)\n",
                    block, best * 1e3, best > 0 ? audio / best : 0.0,
                    HumanBytes(best > 0 ? shape.usableLength() / best : 0.0).c_str(), kRuns);
    }

    // Seeks to random frame positions, each followed by one 4096-byte read, which is where a
    // reader pays for a seek.
    constexpr int kSeeks = 100;
    // A fixed seed, so that repeated runs of the same program on the same recording seek to the
    // same places and can be compared.
    std::mt19937 random(12345);
    // Both limits are included, so the end of the sound may be drawn as well; the read after that
    // seek is then empty.
    std::uniform_int_distribution<FFD_DWORD> frame(0, shape.usableLength() / shape.blockAlign);
    std::vector<double> seekMs;
    std::vector<double> seekReadMs;
    const FFD_DWORD readSize = std::min<FFD_DWORD>(4096, shape.usableLength());
    for (int i = 0; i < kSeeks; ++i) {
        const FFD_DWORD target = frame(random) * shape.blockAlign;
        const auto start = Clock::now();
        const FFD_DWORD reached = recording.Seek(target);
        // Both times start at the same moment: this one stops after the seek, the other after the
        // read as well, so the second includes the first.
        const double afterSeek = SecondsSince(start);
        // Near the end less than readSize is left, and the read is shortened to it.
        const FFD_DWORD end = std::min<FFD_DWORD>(shape.usableLength(), reached + readSize);
        ReadStretch(recording, end, readSize, buffer, [](std::span<const uint8_t>) {});
        seekMs.push_back(afterSeek * 1e3);
        seekReadMs.push_back(SecondsSince(start) * 1e3);
    }
    auto report = [](const char* what, std::vector<double>& ms) {
        // Sorted in place for the median and the maximum, which is then the last element. Of 100
        // values ms[50] is the upper of the two middle ones. Each list is sorted by itself, so
        // afterwards equal places in the two no longer belong to the same seek.
        std::sort(ms.begin(), ms.end());
        const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / ms.size();
        // Microseconds: the reader may defer the work of a seek to the read after it.
        std::printf("  %-26s mean %9.1f us, median %9.1f us, max %9.1f us\n", what, mean * 1e3,
                    ms[ms.size() / 2] * 1e3, ms.back() * 1e3);
    };
    std::printf("  %d random seeks:\n", kSeeks);
    report("seek", seekMs);
    report("seek + read of 4096 bytes", seekReadMs);
    recording.Close();
    return 0;
}

// ---- --version ------------------------------------------------------------------------------

// "59.27.100" from FFmpeg's packed version number.
std::string PackedVersion(unsigned version) {
    // The major number lies above bit 16, the minor in bits 8 to 15 and the micro in the lowest 8.
    // 3873636 gives 59, 27 and 100.
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

// What the driver decodes with, asked of the libraries it loaded: ffdhost itself links no
// FFmpeg, so these are the versions the driver runs on, not those ffdhost was built against.
std::string DecoderVersions(const DriverLibrary& driver) {
    using VersionFunction = unsigned (*)();
    using TextFunction = const char* (*)();
    std::string libraries;
    for (const auto& [library, function] :
         {std::pair{"libavformat", "avformat_version"}, std::pair{"libavcodec", "avcodec_version"},
          std::pair{"libavutil", "avutil_version"},
          std::pair{"libswresample", "swresample_version"}}) {
        // A library whose version function is not found is left out of the list instead of failing
        // the whole line. The functions are called through raw pointers into the loaded libraries,
        // so the driver has to stay loaded until this returns.
        if (auto version =
                reinterpret_cast<VersionFunction>(driver.FindDecoderExport(library, function))) {
            libraries += (libraries.empty() ? "" : ", ") + std::string(library) + " " +
                         PackedVersion(version());
        }
    }
    if (libraries.empty()) {
#if defined(_WIN32)
        return "decodes with: the system's Media Foundation";
#else
        return "decodes with: no FFmpeg library found in the driver's dependencies";
#endif
    }
    std::string line = "decodes with: FFmpeg";
    // FFmpeg's release name is an extra: without the function the line simply goes on with the
    // list of libraries.
    if (auto text = reinterpret_cast<TextFunction>(
            driver.FindDecoderExport("libavutil", "av_version_info"))) {
        line += std::string(" ") + text();
    }
    return line + " (" + libraries + ")";
}

int RunVersion(const Options& options) {
    std::printf("ffdhost %s\n", VIVURUV_VERSION);
    const fs::path path = FindDriver(options.driverPath);
    try {
        const DriverLibrary driver(path);
        std::printf("driver: %s\n%s\n", driver.Path().string().c_str(),
                    DecoderVersions(driver).c_str());
    } catch (const HostError& e) {
        // A driver that does not load is part of the answer here, not a failure: ffdhost's own
        // version is already printed, and the exit code stays 0.
        std::printf("driver: not loaded: %s\n", e.what());
    }
    return kExitOk;
}

int RunHelp(const Parser& parser, const std::string& topic) {
    if (topic.empty()) {
        std::printf("%s", parser.Help(nullptr).c_str());
        return kExitOk;
    }
    for (const CLI::App* command : parser.commands) {
        if (command->get_name() == topic) {
            std::printf("%s", parser.Help(command).c_str());
            return kExitOk;
        }
    }
    // Run calls this inside its first try block, so an unknown topic exits with 2 and the usage
    // line like any other wrong argument.
    throw UsageError("no command '" + topic + "'");
}

// Works in two phases. The first handles the command line and may end with help, the version or a
// usage error; the second does the work, and any exception in it becomes one line and exit code 1.
// Everything it holds is destroyed before it returns.
int Run(int argc, char** argv) {
    Options options;
    Parser parser(options);
    try {
        try {
            parser.app.parse(argc, argv);
        } catch (const CLI::CallForHelp&) {
            const CLI::App* command = parser.Current();
            std::printf("%s", parser.Help(command).c_str());
            return kExitOk;
        } catch (const CLI::ParseError& e) {
            throw UsageError(e.what());
        }
        Validate(options, parser);
        if (options.version) {
            return RunVersion(options);
        }
        if (options.command == "help") {
            return RunHelp(parser, options.helpTopic);
        }
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ffdhost: %s\n%s\n", e.what(), UsageLine(parser).c_str());
        return kExitUsage;
    }
    try {
        // Installed before the trace settings or the output can create a temporary file.
        RemoveTemporariesOnInterrupt();
        std::vector<fs::path> files;
        // table takes no recording, so it must not fail because the bundled one is missing. For
        // the commands below, files has at least one entry after this block, which is what makes
        // files.front() valid.
        if (options.command != "table") {
            for (const auto& file : options.files) {
                files.emplace_back(file);
            }
            if (files.empty()) {
                files.push_back(BundledRecording());
            }
        }
        // Every check of what would be written comes before the first byte is read.
        for (const auto& file : files) {
            if (!options.logFile.empty()) {
                RefuseIfSameFile(options.logFile, file, "log");
            }
        }
        // With both on one path, the trace and the WAV would be written over each other. "-" is
        // left out because it names standard output and not a file.
        if (options.command == "decode" && !options.logFile.empty() && options.output != "-" &&
            SameDestination(options.logFile, options.output)) {
            throw HostError(options.output + ": is also the --log file; name two files");
        }
        std::optional<Output> output;
        if (options.command == "decode") {
            // The constructor only checks the target. The file is opened in RunDecode, after the
            // recording has proved readable, so a failed open leaves nothing behind.
            output.emplace(options.output, files.front(), options.overwrite);
        }
        if (options.command == "cat") {
            // Raw sound on a terminal would be unreadable and could change its settings through
            // stray control bytes.
            if (host::IsTerminal(stdout)) {
                throw HostError("cat writes raw PCM; redirect its output to a file or a pipe");
            }
            // Standard output appending to the recording would write into it.
            Output(std::string("-"), files.front(), false);
        }
        // The order of these objects matters both ways. The settings must be in place before the
        // library loads, and destruction runs backwards: the recording goes first, then the log,
        // then the library, and the settings file last.
        TraceSetting trace(options.logFile);
        const DriverLibrary driver(FindDriver(options.driverPath));
        DriverLog log(driver);
        if (options.command == "table") {
            return RunTable(driver);
        }
        if (options.command == "info") {
            return RunInfo(driver, log, files, options.json);
        }
        if (options.command == "check") {
            return RunCheck(driver, log, files, options.json);
        }
        // The single-file commands report a failed open as info does.
        const auto start = Clock::now();
        Opened opened = OpenWithFacts(driver, log, files.front());
        if (opened.failure) {
            ReportOpenFailure(*opened.failure, false);
            return kExitFailed;
        }
        if (options.command == "decode") {
            return RunDecode(*opened.recording, files.front(), *output, options, start);
        }
        if (options.command == "cat") {
            return RunCat(*opened.recording, files.front(), options);
        }
        // Only bench is left here: Validate took the name from the commands Parser knows, and the
        // others have returned above.
        return RunBench(*opened.recording, files.front());
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "ffdhost: %s\n", e.what());
        return kExitFailed;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // By the time EndProcess is called, Run has returned and its locals are destroyed, so the
    // recording is closed and the temporary files are removed whatever the way the process ends.
    host::EndProcess(Run(argc, argv));
}

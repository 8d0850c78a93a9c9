/*
 * Turns the text of an INI file into a Settings value and answers questions about it. ReadSettings
 * loads the file and hands it to ParseSettings, which walks the lines, cleans each value and
 * passes it to the setter for its key. Each setter replaces what an earlier line set, so the last
 * one wins, and a bad level or size becomes a default plus a warning instead of an error. The
 * parsing works on views into the text, which must outlive the call; the setters copy what they
 * keep.
 */
#include "Settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace ruzivuz {
namespace {

constexpr std::string_view kBlanks = " \t\r\n\f\v";

std::string_view Trim(std::string_view s) {
    size_t begin = s.find_first_not_of(kBlanks);
    if (begin == std::string_view::npos) {
        return {};
    }
    size_t end = s.find_last_not_of(kBlanks);
    return s.substr(begin, end - begin + 1);
}

char Lower(char c) {
    // ASCII letters only, whatever the locale; other bytes, such as those of UTF-8 names, must
    // match exactly.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// A value ends at a ';' or '#' that follows white space, so "C:\logs\a#1.log" stays whole
// while "trace   ; everything" loses its comment. A quoted value is taken as written.
std::string_view CleanValue(std::string_view raw) {
    std::string_view v = Trim(raw);
    if (!v.empty() && v.front() == '"') {
        // Whatever follows the closing quote is dropped, and there is no escape for a quote
        // inside. Without a closing quote the value is treated as unquoted and keeps its opening
        // one.
        size_t close = v.find('"', 1);
        if (close != std::string_view::npos) {
            return v.substr(1, close - 1);
        }
    }
    // Starts at 1 because it looks at the character before; a mark in first place is handled
    // below.
    for (size_t i = 1; i < v.size(); ++i) {
        if ((v[i] == ';' || v[i] == '#') && (v[i - 1] == ' ' || v[i - 1] == '\t')) {
            v = v.substr(0, i);
            break;
        }
    }
    // The blanks before the mark are already trimmed away here, so "Level= ; note" arrives as ";
    // note" and counts as empty.
    if (!v.empty() && (v.front() == ';' || v.front() == '#')) {
        return {};
    }
    return Trim(v);
}

void SetOutput(Settings& s, std::string_view value, const std::filesystem::path& folder) {
    // Cleared first, so that a path from an earlier Output line does not remain beside another
    // destination.
    s.file.clear();
    if (value.empty() || EqualsNoCase(value, "none") || EqualsNoCase(value, "off")) {
        s.destination = Destination::kNone;
    } else if (EqualsNoCase(value, "stderr")) {
        s.destination = Destination::kStderr;
    } else if (EqualsNoCase(value, "stdout")) {
        s.destination = Destination::kStdout;
    } else {
        s.destination = Destination::kFile;
        // Going through u8string has the bytes read as UTF-8 on every system, not in the code page
        // of a Windows machine.
        std::filesystem::path file(std::u8string(value.begin(), value.end()));
        // A relative name is taken from the given folder, not the process's current one:
        // "logs/a.log" with folder /etc becomes /etc/logs/a.log.
        s.file = file.is_relative() ? folder / file : file;
    }
}

void SetLevel(Settings& s, std::string_view value) {
    if (EqualsNoCase(value, "error")) {
        s.level = Level::kError;
    } else if (EqualsNoCase(value, "info")) {
        s.level = Level::kInfo;
    } else if (EqualsNoCase(value, "trace")) {
        s.level = Level::kTrace;
    } else if (EqualsNoCase(value, "off") || EqualsNoCase(value, "none")) {
        s.level = Level::kOff;
    } else {
        // An empty value ends up here as well.
        s.level = Level::kTrace;
        s.warnings.push_back("unknown Level \"" + std::string(value) +
                             "\" (error, info, trace or off), trace used");
    }
}

void SetMaxSize(Settings& s, std::string_view value) {
    s.maxSizeMiB = kDefaultMaxSizeMiB;
    if (value.empty()) {
        return;
    }
    uint64_t mib = 0;
    // The length limit makes overflow harmless: up to seven digits fit easily, and for a longer
    // value the sum may wrap but is never used, since valid is already false. The same holds for
    // what a character that is not a digit adds.
    bool valid = value.size() <= 7;
    for (char c : value) {
        valid = valid && c >= '0' && c <= '9';
        mib = mib * 10 + static_cast<uint64_t>(c - '0');
    }
    if (valid && mib <= kLargestMaxSizeMiB) {
        s.maxSizeMiB = mib;
        return;
    }
    s.warnings.push_back("MaxSize \"" + std::string(value) +
                         "\" is not a whole number of MiB from 0 (no limit) to " +
                         std::to_string(kLargestMaxSizeMiB) + ", " +
                         std::to_string(kDefaultMaxSizeMiB) + " used");
}

// Fills the list from names separated by commas and skips empty ones: "a, ,b" gives a and b. A "*"
// anywhere, or no name at all, means all modules.
void SetModules(Settings& s, std::string_view value) {
    s.modules.clear();
    s.allModules = false;
    while (!value.empty()) {
        size_t comma = value.find(',');
        std::string_view name = Trim(value.substr(0, comma));
        if (name == "*") {
            s.allModules = true;
        } else if (!name.empty()) {
            s.modules.emplace_back(name);
        }
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    }
    if (s.modules.empty()) {
        s.allModules = true;
    }
    // Keeps one rule for readers of the settings: when allModules is set, the list is empty.
    if (s.allModules) {
        s.modules.clear();
    }
}

const char* LevelName(Level level) {
    switch (level) {
        case Level::kOff:
            return "off";
        case Level::kError:
            return "error";
        case Level::kInfo:
            return "info";
        case Level::kTrace:
            return "trace";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

}  // namespace

bool Settings::Accepts(std::string_view module) const {
    return allModules || std::any_of(modules.begin(), modules.end(),
                                     [module](const auto& m) { return EqualsNoCase(m, module); });
}

std::string Settings::Describe() const {
    std::string d = "Output=";
    switch (destination) {
        case Destination::kNone:
            d += "none";
            break;
        case Destination::kStderr:
            d += "stderr";
            break;
        case Destination::kStdout:
            d += "stdout";
            break;
        case Destination::kFile: {
            std::u8string u8 = file.u8string();
            d.append(u8.begin(), u8.end());
            break;
        }
    }
    d += " Level=";
    d += LevelName(level);
    d += " Modules=";
    if (allModules) {
        d += "*";
    } else {
        for (size_t i = 0; i < modules.size(); ++i) {
            d += (i == 0 ? "" : ",") + modules[i];
        }
    }
    d += " MaxSize=" + std::to_string(maxSizeMiB) + (maxSizeMiB == 0 ? " (no limit)" : "");
    for (const auto& w : warnings) {
        d += "; " + w;
    }
    return d;
}

Settings ParseSettings(std::string_view text, const std::filesystem::path& folder) {
    Settings s;
    if (text.starts_with("\xEF\xBB\xBF")) {  // the byte-order mark Windows editors write
        text.remove_prefix(3);
    }
    bool inSection = false;
    while (!text.empty()) {
        size_t eol = text.find('\n');
        // Trimming also removes the carriage return of a Windows line end.
        std::string_view line = Trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            size_t close = line.find(']');
            // The name starts at 1, so its length is close - 1: in "[RUZIVUZ]" the bracket is at 8
            // and the name has 7 characters. Without a closing bracket the rest of the line is the
            // name.
            std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
            // Any other heading ends the section, and a later one of this name opens it again.
            inSection = EqualsNoCase(name, "RUZIVUZ");
            continue;
        }
        size_t equals = line.find('=');
        if (!inSection || equals == std::string_view::npos) {
            continue;
        }
        // Split at the first '=', so a value may contain more of them.
        std::string_view key = Trim(line.substr(0, equals));
        std::string_view value = CleanValue(line.substr(equals + 1));
        if (EqualsNoCase(key, "Output")) {
            SetOutput(s, value, folder);
        } else if (EqualsNoCase(key, "Level")) {
            // A repeated key drops the warning about the value it replaces. The prefix must match
            // the wording in SetLevel, and the one for MaxSize that in SetMaxSize, or stale
            // warnings would stay.
            std::erase_if(s.warnings,
                          [](const std::string& w) { return w.starts_with("unknown Level"); });
            SetLevel(s, value);
        } else if (EqualsNoCase(key, "Modules")) {
            SetModules(s, value);
        } else if (EqualsNoCase(key, "MaxSize")) {
            std::erase_if(s.warnings,
                          [](const std::string& w) { return w.starts_with("MaxSize \""); });
            SetMaxSize(s, value);
        }
    }
    return s;
}

// No value means that the file could not be read; an empty file still gives the default settings.
std::optional<Settings> ReadSettings(const std::filesystem::path& iniPath) {
    // A folder opens like a file on POSIX and only fails when read.
    std::error_code error;
    // With the error argument a missing file or a refused query answers false instead of throwing.
    if (!std::filesystem::is_regular_file(iniPath, error)) {
        return std::nullopt;
    }
    std::ifstream in(iniPath, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    // The INI file's own folder becomes the base for a relative Output path.
    return ParseSettings(text.str(), iniPath.parent_path());
}

}  // namespace ruzivuz

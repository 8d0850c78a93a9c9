/*
 * Gives the logging tests a callback recorder and the steps that put the service in a known state.
 * A Recorder passes its own address as the context, so each line comes back to that object and is
 * stored under its mutex until a test copies the list out. The fixture resets before and after a
 * test; in between, a test writes an INI into its temporary folder and configures from it.
 */
#include "LogTesting.h"

#include <cstdlib>
#include <fstream>

namespace ruzivuz_test {

Recorder::Recorder() {
    RuzivuzSetCallback(&Recorder::Receive, this);
}

Recorder::~Recorder() {
    RuzivuzSetCallback(nullptr, nullptr);
}

void Recorder::Receive(const RuzivuzLine* line, void* context) {
    auto* self = static_cast<Recorder*>(context);
    std::lock_guard lock(self->mutex_);
    // Recorded owns its strings, so what is kept does not depend on the line's pointers once the
    // callback returns.
    self->lines_.push_back(
        {line->module, line->file, line->line, line->kind, line->code, line->text, line->value});
}

std::vector<Recorded> Recorder::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string Recorder::OnlyValue() const {
    auto all = lines();
    EXPECT_EQ(all.size(), 1u);
    // EXPECT_EQ does not end the test, so an empty list still gets here and back() must not be
    // called on it.
    return all.empty() ? std::string() : all.back().value;
}

void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void UnsetEnv(const char* name) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

void ResetLogging() {
    // Must come before LogConfigure, which would otherwise read the file this variable names
    // instead of the absent one.
    UnsetEnv("RUZIVUZ_INI");
    RuzivuzSetCallback(nullptr, nullptr);
    // An INI that does not exist switches every output off.
    vivuruv::test::TempDir empty;
    LogConfigure("TEST", __FILE__, __LINE__, (empty / "absent.ini").string().c_str());
}

void LogTest::SetUp() {
    ResetLogging();
}

void LogTest::TearDown() {
    ResetLogging();
}

std::filesystem::path LogTest::WriteIni(std::string_view body, std::string_view name) {
    auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "[RUZIVUZ]\n" << body;
    return path;
}

void LogTest::Configure(std::string_view body) {
    ConfigureIni(WriteIni(body));
}

void LogTest::ConfigureIni(const std::filesystem::path& ini) {
    LogConfigure("TEST", "LogTesting.cpp", 1, ini.string().c_str());
}

std::vector<std::string> LogTest::ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> LogTest::CallLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    for (auto& line : ReadLines(file)) {
        if (line.find(" CONFIG ") == std::string::npos) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace ruzivuz_test

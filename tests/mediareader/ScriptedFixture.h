// ScriptedFixture.h - an MFSourceFile over a scripted reader, with the log captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "mediareader/MediaFoundationOperations.h"
#include "platform/mf.h"
#include "support/LogCapture.h"
#include "support/ScriptedReader.h"

namespace vivuruv::test {

namespace mfo = MediaFoundationOperations;

inline constexpr char kScriptedPath[] = "/recordings/dictation.wma";

// This layer's lines only, so that the platform below, which may log under names of its own,
// cannot shift the expected order; its HRESULTs in hex, as they are looked up.
inline LogCaptureOptions MediaReaderLog() {
    return {.module = "VUVOVAZIRUZOD.DLL", .codes = CodeForm::kHex};
}

class ScriptedFileTest : public ::testing::Test {
  protected:
    ScriptedFileTest() {
        // The seam, like the real reader, wants the platform started.
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        installation_.emplace(script);
    }
    ~ScriptedFileTest() override {
        file.reset();
        installation_.reset();
        MFShutdown();
    }

    // Opens kScriptedPath in mode; the test fails when Open does not answer Ok.
    mfo::MFSourceFile& OpenFile(mfo::OpenMode mode = mfo::OpenMode::Pcm) {
        file = std::make_unique<mfo::MFSourceFile>(kScriptedPath, mode);
        EXPECT_EQ(file->Open(), mfo::ZunResult::Ok);
        return *file;
    }

    // Reads one chunk; every chunk the processor receives is appended to delivered.
    mfo::ReadChunkResult Read(
        mfo::ChunkProcessorResult answer = mfo::ChunkProcessorResult::Continue) {
        return file->ReadNextAudioChunk([&](const mfo::ChunkProcessorCallbackArgs& args) {
            chunks.push_back(args);
            delivered.insert(delivered.end(), args.Data, args.Data + args.ByteCount);
            return answer;
        });
    }

    std::shared_ptr<ScriptedReader> script = std::make_shared<ScriptedReader>();
    LogCapture log{MediaReaderLog()};
    std::unique_ptr<mfo::MFSourceFile> file;
    std::vector<mfo::ChunkProcessorCallbackArgs> chunks;
    std::vector<uint8_t> delivered;

  private:
    std::optional<ScriptedReaderInstallation> installation_;
};

inline WAVEFORMATEX PcmFormat(WORD channels, DWORD rate) {
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.nBlockAlign = static_cast<WORD>(channels * 2);
    format.nAvgBytesPerSec = rate * channels * 2;
    format.wBitsPerSample = 16;
    return format;
}

}  // namespace vivuruv::test

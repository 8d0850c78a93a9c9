// WmaFixture.h - a CVuvodo over a scripted source reader, with the log captured.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ffd/ffd.h"
#include "platform/mf.h"
#include "support/LogCapture.h"
#include "support/ScriptedReader.h"
#include "wma/CVuvodo.h"

namespace vivuruv::test::wma {

inline constexpr char kScriptedPath[] = "/recordings/memo.wma";
inline constexpr uint64_t kHostDriver = 0x5EED;

inline FFD_CALLBACK_PARAMS CallbackParams(uint64_t hDriver = kHostDriver) {
    FFD_CALLBACK_PARAMS params{};
    params.hDriver = hDriver;
    params.dwCallback = 0x1234;
    params.dwExtra = 7;
    params.qwExtra = 9;
    return params;
}

// 16-bit mono frames that count up from 0, so that a byte delivered twice, skipped or taken
// from the wrong place shows as a break in the count.
inline std::vector<int16_t> Ramp(size_t frames) {
    std::vector<int16_t> samples(frames);
    for (size_t i = 0; i < frames; ++i) {
        samples[i] = static_cast<int16_t>(i);
    }
    return samples;
}

// The duration, in 100 ns, of exactly bytes of mono 16-bit PCM at rate.
inline int64_t DurationOfBytes(size_t bytes, uint32_t rate) {
    return static_cast<int64_t>(bytes / 2) * 10'000'000 / rate;
}

class WmaTest : public ::testing::Test {
  protected:
    WmaTest() {
        // The seam, like the real reader, wants the platform started.
        MFStartup(MF_VERSION, MFSTARTUP_FULL);
        installation_.emplace(script);
    }
    ~WmaTest() override {
        vuvodo.reset();
        installation_.reset();
        MFShutdown();
    }

    // Runs FFDCreateFile and gives the code it wrote to *lpffdError; its own result must
    // always be FFD_NOERROR.
    FFD_RESULT Open(const char* path = kScriptedPath, FFD_DWORD access = FFD_ACCESS_READ,
                    FFD_DWORD creation = FFD_OPEN_EXISTING, uint64_t hDriver = kHostDriver) {
        FFD_RESULT error = 0xDEADBEEF;
        EXPECT_EQ(vuvodo->FFDCreateFile(path, access, creation, nullptr, CallbackParams(hDriver),
                                        &error, nullptr),
                  FFD_NOERROR);
        return error;
    }

    // A mono stream of frames counting up, served in chunks of chunkBytes, whose duration
    // covers exactly dataBytes (which may be more than the decoded bytes).
    void ScriptRamp(size_t frames, uint32_t rate = 16000, size_t chunkBytes = 4096,
                    std::optional<size_t> dataBytes = std::nullopt) {
        script->channels = 1;
        script->rate = rate;
        script->pcm = ScriptedPcm::FromSamples(Ramp(frames), rate, 1, chunkBytes);
        script->duration = DurationOfBytes(dataBytes.value_or(frames * 2), rate);
    }

    const std::vector<uint8_t>& Pcm() const { return script->pcm->bytes; }
    std::vector<uint8_t> PcmRange(size_t from, size_t count) const {
        return {Pcm().begin() + static_cast<std::ptrdiff_t>(from),
                Pcm().begin() + static_cast<std::ptrdiff_t>(from + count)};
    }

    FFD_DWORD Position() {
        FFD_DWORD pos = 0xFFFFFFFF;
        EXPECT_EQ(vuvodo->FFDGetCurrentPos(&pos), FFD_NOERROR);
        return pos;
    }
    FFD_DWORD DataLength() {
        FFD_DWORD len = 0xFFFFFFFF;
        EXPECT_EQ(vuvodo->FFDGetSoundDataLength(&len), FFD_NOERROR);
        return len;
    }

    // Plans length bytes and reads them; the result is FFDReadData's (or the plan's when the
    // plan is refused), the bytes are what the buffer holds afterwards.
    FFD_RESULT PlanAndRead(FFD_DWORD length, std::vector<uint8_t>& bytes) {
        FFD_READ_STRUCT* plan = nullptr;
        const FFD_RESULT planned = vuvodo->FFDGetSizeOfData(length, &plan);
        if (planned != FFD_NOERROR) {
            return planned;
        }
        bytes.assign(plan->RealSizeInBytes, 0xEE);
        return vuvodo->FFDReadData(plan, plan->RealSizeInBytes, bytes.data());
    }
    std::vector<uint8_t> PlanAndRead(FFD_DWORD length) {
        std::vector<uint8_t> bytes;
        EXPECT_EQ(PlanAndRead(length, bytes), FFD_NOERROR);
        return bytes;
    }

    FFD_RESULT Seek(FFD_DWORD to, FFD_DWORD* reached = nullptr) {
        FFD_DWORD newPos = 0;
        const FFD_RESULT result = vuvodo->FFDAudioSeek(to, &newPos);
        if (reached != nullptr) {
            *reached = newPos;
        }
        return result;
    }

    std::shared_ptr<ScriptedReader> script = std::make_shared<ScriptedReader>();
    LogCapture log;
    std::unique_ptr<CVuvodo> vuvodo = std::make_unique<CVuvodo>();

  private:
    std::optional<ScriptedReaderInstallation> installation_;
};

}  // namespace vivuruv::test::wma

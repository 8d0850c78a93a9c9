// FaultyReader.h - the real FFmpeg source reader with one failure put in: the Nth call of
// ReadSample, SetCurrentPosition, ConvertToContiguousBuffer (on any sample it handed out) or
// Lock (on any buffer those gave) answers a failure status instead of doing its work. Every
// other call goes to the real objects unchanged, so a test sees how the layers above recover
// from a platform that fails in the middle of real decoding.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "platform/mf.h"

namespace vivuruv::test {

enum class FaultCall { kReadSample, kSetCurrentPosition, kConvertToContiguousBuffer, kLock };
inline constexpr size_t kFaultCallCount = 4;
const char* FaultCallName(FaultCall call);

struct FaultPlan {
    FaultCall call;
    int nth;  // 1 for the first call
    HRESULT status;
};

// What the wrappers count, shared by every object of one injection.
struct FaultState {
    std::vector<FaultPlan> plans;
    std::array<std::atomic<int>, kFaultCallCount> calls{};
    std::atomic<int> fired{0};
    std::atomic<int> liveObjects{0};  // wrappers not yet released

    // Counts the call; the status to answer when it is one to fail, else S_OK.
    HRESULT Fails(FaultCall call);
};

// While it lives, MFCreateSourceReaderFromURL hands out the real reader wrapped so (no plan:
// wrapped, counting, failing nothing; several: each fails its call). Needs a started platform,
// as the real reader does.
class FaultInjection {
  public:
    explicit FaultInjection(std::vector<FaultPlan> plans);
    ~FaultInjection();
    FaultInjection(const FaultInjection&) = delete;
    FaultInjection& operator=(const FaultInjection&) = delete;

    int Calls(FaultCall call) const { return state_->calls[static_cast<size_t>(call)].load(); }
    // Every planned failure happened.
    bool Fired() const { return state_->fired.load() == static_cast<int>(state_->plans.size()); }
    int LiveObjects() const { return state_->liveObjects.load(); }

  private:
    std::shared_ptr<FaultState> state_;
};

}  // namespace vivuruv::test

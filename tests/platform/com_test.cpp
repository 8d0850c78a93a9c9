// Per-thread apartments, PROPVARIANT clearing and the two GUIDs.
#include <gtest/gtest.h>

#include <thread>

#include "platform/com.h"

namespace {

// Each case runs on a thread of its own, so that the apartment starts empty and whatever the
// case leaves behind cannot reach another case.
template <typename F>
void OnFreshThread(F&& body) {
    std::thread t(std::forward<F>(body));
    t.join();
}

TEST(CoInitialize, AnswersLikeWindowsOnOneThread) {
    OnFreshThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // Three successes need three balancing calls before the thread may change apartment.
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(CoInitialize, MultithreadedFirstRefusesSingleThreaded) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
    });
}

TEST(CoInitialize, ApartmentIsPerThread) {
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Another thread is not in the multithreaded apartment just because this one is.
        OnFreshThread([] {
            EXPECT_EQ(CoInitialize(nullptr), S_OK);
            CoUninitialize();
        });
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
    });
}

TEST(CoInitialize, RefusesBadArguments) {
    OnFreshThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        // Neither joined an apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(CoUninitialize, UnbalancedCallIsHarmless) {
    OnFreshThread([] {
        CoUninitialize();
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
}

TEST(PropVariantClear, ResetsToEmpty) {
    PROPVARIANT var;
    var.vt = VT_UI8;
    var.uhVal.QuadPart = 0x1122334455667788ull;
    EXPECT_EQ(PropVariantClear(&var), S_OK);
    EXPECT_EQ(var.vt, VT_EMPTY);
    EXPECT_EQ(var.uhVal.QuadPart, 0u);
    EXPECT_EQ(PropVariantClear(nullptr), E_INVALIDARG);
}

TEST(Guids, HaveTheirDocumentedValues) {
    const GUID zero{};
    EXPECT_TRUE(IsEqualGUID(GUID_NULL, zero));
    const IID unknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    EXPECT_TRUE(IID_IUnknown == unknown);
    EXPECT_TRUE(IID_IUnknown != GUID_NULL);
}

}  // namespace

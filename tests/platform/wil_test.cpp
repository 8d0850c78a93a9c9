// Our small WIL: the failure exception, the check macro, the failure text and com_ptr.
#include <gtest/gtest.h>

#include <string>

#include "platform/mf.h"
#include "platform/wil.h"

namespace {

// A COM object that counts its references and records its own destruction.
class Counted final : public IUnknown {
  public:
    // The flag is borrowed and written on destruction, so it must outlive the object.
    explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            // The pointer handed out carries a reference of its own, which the caller must
            // release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.Add(); }
    ULONG Release() override {
        // The count is kept in a local because the return below may run after the object is
        // deleted.
        const ULONG left = refs_.Drop();
        if (left == 0) {
            *destroyed_ = true;
            // Comes after the flag is set, since destroyed_ is itself a member and is gone once
            // this has run.
            delete this;
        }
        return left;
    }
    // Reads the count by taking a reference and giving it back: with 2 held, AddRef makes 3 and
    // Release answers 2. Call it only while a reference is held, or the Release would delete the
    // object.
    ULONG Refs() {
        AddRef();
        return Release();
    }

  private:
    // Private, so that outside code must end the object through Release and cannot put one on the
    // stack.
    ~Counted() = default;
    vivuruv::RefCount refs_;
    bool* destroyed_;
};

// S_FALSE is a success code other than S_OK, so a check that compared with S_OK would throw here.
HRESULT Passes() {
    return S_FALSE;
}
HRESULT FailsUnexpectedly() {
    return E_UNEXPECTED;
}

TEST(ThrowIfFailed, SuccessCodesPass) {
    EXPECT_NO_THROW(THROW_IF_FAILED(Passes()));
}

TEST(ThrowIfFailed, FailureCarriesCodeAndPosition) {
    // The macro must stay exactly two lines below this one; a line put in between breaks the
    // comparison.
    const unsigned int line = __LINE__ + 2;
    try {
        THROW_IF_FAILED(FailsUnexpectedly());
        FAIL() << "no exception";
    } catch (const wil::ResultException& e) {
        EXPECT_EQ(e.GetErrorCode(), E_UNEXPECTED);
        EXPECT_EQ(e.GetFailureInfo().uLineNumber, line);
        // The name comes without its directories.
        EXPECT_STREQ(e.GetFailureInfo().pszFile, "wil_test.cpp");
        EXPECT_STREQ(e.GetFailureInfo().pszCode, "FailsUnexpectedly()");
    }
}

TEST(ThrowIfFailed, EvaluatesTheExpressionOnce) {
    int calls = 0;
    // A macro that used its argument twice, once to test and once to report, would raise the count
    // to 2.
    const auto once = [&calls] {
        ++calls;
        return S_OK;
    };
    THROW_IF_FAILED(once());
    EXPECT_EQ(calls, 1);
}

TEST(GetFailureLogString, FormatsOneLineWithTheStatusText) {
    struct Case {
        HRESULT hr;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {E_UNEXPECTED,
         L"Reader.cpp(42): failure 0x8000FFFF in reader->ReadSample(): "
         L"Catastrophic failure"},
        {MF_E_DRM_UNSUPPORTED,
         L"Reader.cpp(42): failure 0xC00D3700 in reader->ReadSample(): "
         L"The file is protected by DRM"},
        {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
         L"Reader.cpp(42): failure 0x80070002 in reader->ReadSample(): The system cannot find "
         L"the file specified"},
        // A status the system has no text for ends after the expression.
        {static_cast<HRESULT>(0x80041234u),
         L"Reader.cpp(42): failure 0x80041234 in reader->ReadSample()"},
    };
    for (const Case& c : cases) {
        // Only the status differs from row to row, so the differences between the expected lines
        // come from it alone.
        wil::FailureInfo info{c.hr, "Reader.cpp", 42, "reader->ReadSample()"};
        wchar_t text[256];
        ASSERT_EQ(wil::GetFailureLogString(text, 256, info), S_OK);
        EXPECT_EQ(std::wstring(text), c.expected);
    }
}

TEST(GetFailureLogString, CutsTheStatusTextToTheBuffer) {
    wil::FailureInfo info{MF_E_DRM_UNSUPPORTED, "a.cpp", 1, "x"};
    const std::wstring whole = L"a.cpp(1): failure 0xC00D3700 in x: The file is protected by DRM";
    wchar_t text[30];
    ASSERT_EQ(wil::GetFailureLogString(text, 30, info), S_OK);
    // The 30 includes the NUL, so 29 characters stay, ending at the space after "0xC00D3700". The
    // cut is no failure: the answer is still S_OK.
    EXPECT_EQ(std::wstring(text), whole.substr(0, 29));
}

TEST(GetFailureLogString, CutsToTheBufferAndRefusesNone) {
    wil::FailureInfo info{E_FAIL, "a.cpp", 1, "x"};
    wchar_t text[6];
    ASSERT_EQ(wil::GetFailureLogString(text, 6, info), S_OK);
    EXPECT_EQ(std::wstring(text), L"a.cpp");
    // Without room for a NUL, or without a buffer, there is nothing to cut to, so the call is
    // refused.
    EXPECT_EQ(wil::GetFailureLogString(text, 0, info), E_INVALIDARG);
    EXPECT_EQ(wil::GetFailureLogString(nullptr, 6, info), E_INVALIDARG);
    wil::FailureInfo blank{E_FAIL, nullptr, 0, nullptr};
    wchar_t line[64];
    ASSERT_EQ(wil::GetFailureLogString(line, 64, blank), S_OK);
    EXPECT_EQ(std::wstring(line), L"?(0): failure 0x80004005 in ?: Unspecified error");
}

TEST(ComPtr, ReleasesOnEveryPath) {
    bool destroyed = false;
    auto* raw = new Counted(&destroyed);  // starts with one reference, which attach takes over
    {
        wil::com_ptr<Counted> a;
        // Takes over the first reference without adding one, so the count stays 1.
        a.attach(raw);
        EXPECT_EQ(raw->Refs(), 1u);
        wil::com_ptr<Counted> b = a;  // copy adds
        EXPECT_EQ(raw->Refs(), 2u);
        wil::com_ptr<Counted> c = std::move(b);  // move does not
        EXPECT_EQ(raw->Refs(), 2u);
        EXPECT_FALSE(b);
        // Assigning null releases what c took from b, which brings the count from 2 to 1.
        c = nullptr;
        EXPECT_EQ(raw->Refs(), 1u);
        // Only a holds the object now, so an assignment that released before it added would
        // destroy it.
        wil::com_ptr<Counted>& same = a;
        a = same;  // self-assignment keeps the reference
        EXPECT_EQ(raw->Refs(), 1u);
        EXPECT_FALSE(destroyed);
    }
    // The end of the block released the last reference; raw must not be used from here on.
    EXPECT_TRUE(destroyed);
}

TEST(ComPtr, PutReleasesTheOldReference) {
    bool firstGone = false, secondGone = false;
    wil::com_ptr<IUnknown> p;
    p.attach(new Counted(&firstGone));
    // Lets go of the held object at once and gives the address of the empty pointer. What is
    // written there belongs to p, with no further AddRef.
    IUnknown** slot = p.put();
    EXPECT_TRUE(firstGone);
    *slot = new Counted(&secondGone);
    // Gives up ownership without releasing, so the Release below is the caller's duty.
    IUnknown* detached = p.detach();
    EXPECT_FALSE(p);
    EXPECT_FALSE(secondGone);
    detached->Release();
    EXPECT_TRUE(secondGone);
}

TEST(ComPtr, QueryInterfaceThroughPutVoid) {
    bool destroyed = false;
    wil::com_ptr<Counted> obj;
    obj.attach(new Counted(&destroyed));
    wil::com_ptr<IUnknown> unk;
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, unk.put_void()), S_OK);
    // One reference is obj's, the other was added by QueryInterface and is now owned by unk.
    EXPECT_EQ(obj->Refs(), 2u);
    unk.reset();
    obj.reset();
    EXPECT_TRUE(destroyed);
}

}  // namespace

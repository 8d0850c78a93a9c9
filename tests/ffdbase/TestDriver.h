// TestDriver.h - the smallest complete driver over FFDBaseClass: the three pure operations
// answer success, and the tests may set the members the inherited operations read.
#pragma once

#include <string>

#include "ffdbase/FFDBASE.h"

namespace vivuruv::test {

// Makes FFDBaseClass instantiable and opens its inherited state to the tests. The three overrides
// succeed without looking at their arguments, the setters write straight into base members and the
// getters read those members back. A test sets the inputs, calls an inherited operation and then
// checks what it left behind. No setter validates or converts a value, so a test can also put the
// driver into odd states.
class TestDriver : public FFDBaseClass {
  public:
    FFD_RESULT FFDSaveAs(FFD_HANDLE, const char*) override { return FFD_NOERROR; }
    FFD_RESULT FFDClose() override { return FFD_NOERROR; }
    // The output pointers stay unwritten, so nothing may be read from them after this success.
    FFD_RESULT FFDCreateFile(const char*, FFD_DWORD, FFD_DWORD, FFD_OPEN_INFO*, FFD_CALLBACK_PARAMS,
                             FFD_RESULT*, FFD_OPEN_INFO_EX*) override {
        return FFD_NOERROR;
    }

    void SetFilename(std::string name) { m_cstrFilename = std::move(name); }
    void SetFilepath(std::string path) { m_cstrFilepath = std::move(path); }
    void SetDataLength(FFD_DWORD length) { m_ffdDataLengthInBy = length; }
    // Keeps the pointer itself, not a copy of the structure: the WAVEFORMATEX must outlive its use
    // through this driver.
    void SetWfx(WAVEFORMATEX* lpWfx) { m_lpWfx = lpWfx; }
    void SetCallbackParams(const FFD_CALLBACK_PARAMS& params) { m_ffdCallbackParams = params; }

    uint64_t CreateTime() const { return m_ffdCreateTime; }
    uint64_t ModTime() const { return m_ffdModTime; }
    const std::string& Filename() const { return m_cstrFilename; }
    const std::string& Filepath() const { return m_cstrFilepath; }
    const FFD_SAMPINFO& Sampinfo() const { return m_ffdSampinfo; }
    FFD_BYTE Source() const { return m_bySource; }
    FFD_WORD Codtype() const { return m_byCodtype; }
    FFD_BYTE Codver() const { return m_byCodver; }
    const FFD_CALLBACK_PARAMS& CallbackParams() const { return m_ffdCallbackParams; }
    FFD_DWORD CurrentPos() const { return m_ffdCurrentPosInBy; }
    FFD_DWORD DataLength() const { return m_ffdDataLengthInBy; }
    FFD_DWORD DiskspaceWarning() const { return m_dwDiskspaceWarningBytes; }
    FFD_DWORD MsLength() const { return m_msLength; }
    const WAVEFORMATEX* Wfx() const { return m_lpWfx; }
};

}  // namespace vivuruv::test

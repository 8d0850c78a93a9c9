// CVuvodo.cpp - the WMA driver object: opening a recording, its metadata, read plans, reads
// and seeks. Every log line goes to the module "VIVURUV.DLL".
#include "wma/CVuvodo.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "logging/Log.h"

using MediaFoundationOperations::ChunkProcessorCallbackArgs;
using MediaFoundationOperations::ChunkProcessorResult;
using MediaFoundationOperations::MFSourceFile;
using MediaFoundationOperations::OpenMode;
using MediaFoundationOperations::ReadChunkResult;
using MediaFoundationOperations::ZunResult;

namespace {

// The smallest remainder of a chunk that is kept in the reader's buffer instead of copied.
// The 32 KiB that a superframe packet decodes to would be copied whole at every small read;
// the remainders of frames of a few KiB are copied into the one overflow array, which stays
// in the cache, and the reader fills the same buffer again instead of a second one.
constexpr size_t kKeepRatherThanCopy = 8 * 1024;

constexpr int64_t kHundredNanosecondsPerSecond = 10'000'000;
constexpr int64_t kHundredNanosecondsPerMillisecond = 10'000;

// Bytes of nAvgBytesPerSec over a duration in 100-ns units, truncated, without the 64-bit
// overflow that the plain product hits for long or corrupt durations. Durations of 0 or less
// give 0; results beyond 32 bits are held at the 32-bit limit instead of wrapping round to a
// short stream.
FFD_DWORD BytesForDuration(FFD_DWORD nAvgBytesPerSec, int64_t duration) {
    if (duration <= 0) {
        return 0;
    }
    const uint64_t whole = static_cast<uint64_t>(duration / kHundredNanosecondsPerSecond);
    const uint64_t part = static_cast<uint64_t>(duration % kHundredNanosecondsPerSecond);
    constexpr uint64_t kMax = std::numeric_limits<FFD_DWORD>::max();
    if (whole > kMax) {
        return static_cast<FFD_DWORD>(kMax);
    }
    const uint64_t bytes =
        whole * nAvgBytesPerSec + part * nAvgBytesPerSec / kHundredNanosecondsPerSecond;
    return static_cast<FFD_DWORD>(std::min(bytes, kMax));
}

// A byte position as a time for the reader: the division first and the multiplication
// second, both in double, as the seek has always done (86 bytes at 16 000 B/s give 53 749).
double PositionInSeconds(FFD_DWORD position, FFD_DWORD nAvgBytesPerSec) {
    return static_cast<double>(position) / static_cast<double>(nAvgBytesPerSec);
}
int64_t SecondsIn100ns(double seconds) {
    return static_cast<int64_t>(seconds * 10'000'000.0);
}

}  // namespace

CVuvodo::CVuvodo() : FFDBaseClass(), m_pSourceFile(), m_overflowBuffer(), m_overflowData() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::CVuvodo(void)");
    m_szFilePath[0] = '\0';
    m_dwFileSize = 0;
}

CVuvodo::~CVuvodo() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::~CVuvodo(void)");
    m_overflowData = {};
    m_overflowSource = nullptr;
    if (m_pSourceFile) {
        m_pSourceFile->Close();
        m_pSourceFile.reset();
    }
    m_overflowData = {};
    m_overflowBuffer.reset();
}

// ---- Opening --------------------------------------------------------------------------------

FFD_RESULT CVuvodo::FFDCreateFile(const char* lpFileName, FFD_DWORD ffdDesiredAccess,
                                  FFD_DWORD ffdCreation, FFD_OPEN_INFO* /*lpddiOpenInfo*/,
                                  FFD_CALLBACK_PARAMS ffdCallbackParams, FFD_RESULT* lpffdError,
                                  FFD_OPEN_INFO_EX* /*pffdOpenInfoEx*/) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDCreateFile(...)");
    LOG_PARAM(kModuleDriver, "lpFileName", "%s", lpFileName);
    LOG_PARAM(kModuleDriver, "ffdDesiredAccess", "%lu", ffdDesiredAccess);
    LOG_PARAM(kModuleDriver, "ffdCreation", "%lu", ffdCreation);

    // Without somewhere to put the outcome the host could not tell a failure from success;
    // refuse before anything is touched.
    if (lpffdError == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpffdError is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    *lpffdError = FFD_NOERROR;

    // The steps run in order; the first that fails ends the sequence at the failure exit.
    const auto open_sequence = [&]() -> FFD_RESULT {
        FFD_RESULT ffdRet =
            check_creation_parameters(ffdDesiredAccess, ffdCreation, ffdCallbackParams);
        if (ffdRet != FFD_NOERROR) {
            return ffdRet;
        }
        ffdRet = set_membervariables(lpFileName, ffdCallbackParams);
        if (ffdRet != FFD_NOERROR) {
            return ffdRet;
        }

        // Opened with the path exactly as the host passed it; a media file held before goes.
        m_pSourceFile = std::make_unique<MFSourceFile>(m_szFilePath, OpenMode::Pcm);
        const ZunResult zunRet = m_pSourceFile->Open();
        if (zunRet != ZunResult::Ok) {
            LOG_ERROR(kModuleDriver, zunRet,
                      "cannot open file with MediaFoundationOperations::MFSourceFile in "
                      "CVuvodo::FFDCreateFile");
            return MapZunError(zunRet);
        }

        std::memcpy(&m_wfxSource, &m_pSourceFile->OutputFormat_, sizeof(WAVEFORMATEX));
        if (m_wfxSource.wFormatTag != WAVE_FORMAT_PCM) {
            LOG_ERROR(kModuleDriver, FFD_INVALID_FORMATTAG,
                      "format tag is not PCM -> FFD_INVALID_FORMATTAG in CVuvodo::FFDCreateFile");
            return FFD_INVALID_FORMATTAG;
        }
        // A source without channels would divide by zero below, and one without a rate has
        // no bytes per second to turn positions into times.
        if (m_wfxSource.nChannels == 0) {
            LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                      "source has no channels -> FFD_INTERNAL_ERROR in CVuvodo::FFDCreateFile");
            return FFD_INTERNAL_ERROR;
        }
        if (m_wfxSource.nSamplesPerSec == 0) {
            LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                      "source has no sample rate -> FFD_INTERNAL_ERROR in "
                      "CVuvodo::FFDCreateFile");
            return FFD_INTERNAL_ERROR;
        }

        m_wfxOutput = m_wfxSource;
        m_wfxOutput.nAvgBytesPerSec = m_wfxSource.nAvgBytesPerSec / m_wfxSource.nChannels;
        m_wfxOutput.nBlockAlign =
            static_cast<WORD>(m_wfxSource.nBlockAlign / m_wfxSource.nChannels);
        m_wfxOutput.nChannels = 1;
        // A rate or channel count so large that the reader's byte counts wrapped leaves
        // nothing to plan or seek with.
        if (m_wfxOutput.nAvgBytesPerSec == 0 || m_wfxOutput.nBlockAlign == 0) {
            LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                      "output format has no bytes per second or no block alignment -> "
                      "FFD_INTERNAL_ERROR in CVuvodo::FFDCreateFile");
            return FFD_INTERNAL_ERROR;
        }
        // Everything the host is told assumes one channel: a reader that keeps delivering
        // the source's channels would hand out interleaved frames as if they were mono.
        const ZunResult zunFormat = m_pSourceFile->SetOutputPCMFormat(m_wfxOutput);
        if (zunFormat != ZunResult::Ok) {
            LOG_ERROR(kModuleDriver, zunFormat,
                      "SetOutputPCMFormat() failed, no mono PCM -> FFD_INTERNAL_ERROR in "
                      "CVuvodo::FFDCreateFile");
            return FFD_INTERNAL_ERROR;
        }

        ffdRet = check_and_fill_filepath_variables();
        if (ffdRet != FFD_NOERROR) {
            return ffdRet;
        }
        return read_and_check_info_from_wma_file();
    };

    const FFD_RESULT ffdRet = open_sequence();
    if (ffdRet != FFD_NOERROR) {
        // A log kept at info level has no PARAM lines; this one names the file that failed.
        const std::string info =
            std::string("FFDCreateFile failed for ") + (lpFileName ? lpFileName : "(null)");
        LOG_INFO(kModuleDriver, info.c_str());
        LOG_ERROR(kModuleDriver, ffdRet, "catched in FFDCreateFile()");
        *lpffdError = ffdRet;
        m_pSourceFile.reset();
    }
    log_member_variables();
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::check_creation_parameters(FFD_DWORD ffdDesiredAccess, FFD_DWORD ffdCreation,
                                              const FFD_CALLBACK_PARAMS& ffdCallbackParams) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::check_creation_parameters(...)");
    if (ffdCreation != FFD_CREATE_NEW && ffdCreation != FFD_OPEN_EXISTING) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "ffdCreation has a wrong value -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    if (ffdDesiredAccess != FFD_ACCESS_READ && ffdDesiredAccess != FFD_ACCESS_READWRITE) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "ffdDesiredAccess has a wrong value -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    if (ffdCreation == FFD_CREATE_NEW) {
        LOG_ERROR(kModuleDriver, FFD_NOT_SUPPORTED, "FFD_NOT_SUPPORTED file creation");
        return FFD_NOT_SUPPORTED;
    }
    if (ffdCallbackParams.hDriver == 0) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "ffdCallbackParams_new.hDriver is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::set_membervariables(const char* lpFileName,
                                        const FFD_CALLBACK_PARAMS& ffdCallbackParams) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::set_membervariables(...)");
    m_ffdCallbackParams = ffdCallbackParams;
    const FFD_RESULT ffdRet = set_membervar_path_and_filename(lpFileName);
    if (ffdRet != FFD_NOERROR) {
        LOG_ERROR(kModuleDriver, ffdRet, "by set_membervar_path_and_filename()");
        return ffdRet;
    }
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::set_membervar_path_and_filename(const char* lpFileName) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::set_membervar_path_and_filename(.)");
    if (lpFileName == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH, "lpFileName is NULL -> FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }
    // m_szFilePath must hold the path with its terminator; a longer one would be cut and
    // then open some other file.
    if (std::strlen(lpFileName) >= MAX_PATH) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH,
                  "lpFileName does not fit into 260 characters -> FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }

    // Split into buffers that always hold a part of a path this short, then hold each part
    // to the sizes of the drive, directory, name and extension buffers. Splitting straight
    // into the small buffers would, on Windows, end the process through the runtime's
    // invalid-parameter handler for a part that does not fit.
    char szDrive[MAX_PATH] = {};
    char szDir[MAX_PATH] = {};
    char szFname[MAX_PATH] = {};
    char szExt[MAX_PATH] = {};
    constexpr size_t kDriveSize = 3;
    constexpr size_t kPartSize = 256;
    const errno_t splitRet = _splitpath_s(lpFileName, szDrive, sizeof szDrive, szDir, sizeof szDir,
                                          szFname, sizeof szFname, szExt, sizeof szExt);
    if (splitRet != 0 || std::strlen(szDrive) >= kDriveSize || std::strlen(szDir) >= kPartSize ||
        std::strlen(szFname) >= kPartSize || std::strlen(szExt) >= kPartSize) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH,
                  "lpFileName does not split into drive, directory, file name and extension "
                  "-> FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }
    if (szFname[0] == '\0') {
        return FFD_INVALID_PATH;
    }
    // A folder named without its trailing separator is as little a recording as one named
    // with it (which has no file name above): both answer the same.
    const DWORD dwAttributes = GetFileAttributesA(lpFileName);
    if (dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH, "lpFileName names a folder -> FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }

    m_cstrFilepath = std::string(szDrive) + szDir;
    m_cstrFilename = std::string(szFname) + szExt;
    LOG_VALUE(kModuleDriver, "m_cstrFilename", "%s", m_cstrFilename.c_str());
    LOG_VALUE(kModuleDriver, "m_cstrFilepath", "%s", m_cstrFilepath.c_str());
    strcpy_s(m_szFilePath, sizeof m_szFilePath, lpFileName);
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::check_and_fill_filepath_variables() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::check_and_fill_filepath_variables()");
    LOG_VALUE(kModuleDriver, "m_cstrFilename", "%s", m_cstrFilename.c_str());
    if (m_cstrFilename.empty()) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH, "m_cstrFilename empty -> FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }

    if (m_cstrFilepath.empty()) {
        LOG_INFO(kModuleDriver, "No filepath was passed, create one");
        char szFullPath[MAX_PATH] = {};
        char* lpFilePart = nullptr;
        const DWORD dwLen =
            GetFullPathNameA(m_cstrFilename.c_str(), MAX_PATH, szFullPath, &lpFilePart);
        if (dwLen == 0) {
            LOG_ERROR(kModuleDriver, GetLastError(), "GetLastError() after GetFullPathName()");
        } else if (dwLen >= MAX_PATH) {
            // The buffer was not written: its contents are no directory of this file.
            LOG_ERROR(kModuleDriver, FFD_INVALID_PATH,
                      "full path of m_cstrFilename does not fit into 260 characters -> "
                      "FFD_INVALID_PATH");
            return FFD_INVALID_PATH;
        } else {
            if (lpFilePart != nullptr) {
                *lpFilePart = '\0';
            }
            m_cstrFilepath = szFullPath;
        }
    }
    LOG_VALUE(kModuleDriver, "m_cstrFilepath", "%s", m_cstrFilepath.c_str());

    // A composition cut at 260 characters would name another file than the one opened.
    if (m_cstrFilepath.size() + m_cstrFilename.size() >= MAX_PATH) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PATH,
                  "m_cstrFilepath and m_cstrFilename do not fit into 260 characters -> "
                  "FFD_INVALID_PATH");
        return FFD_INVALID_PATH;
    }
    sprintf_s(m_szFilePath, sizeof m_szFilePath, "%s%s", m_cstrFilepath.c_str(),
              m_cstrFilename.c_str());
    LOG_VALUE(kModuleDriver, "m_szFilePath", "%s", m_szFilePath);
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::read_and_check_info_from_wma_file() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::read_and_check_info_from_wma_file()");
    return set_codingtype_and_sampleinfo();
}

FFD_RESULT CVuvodo::set_codingtype_and_sampleinfo() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::set_codingtype_and_sampleinfo(void)");
    m_ffdSampinfo.wChannels = m_wfxOutput.nChannels;
    m_ffdSampinfo.dwSamplingRate = m_wfxOutput.nSamplesPerSec;
    m_ffdSampinfo.wBitsPerSample = m_wfxOutput.wBitsPerSample;
    m_ffdSampinfo.wBlockAlign = m_wfxOutput.nBlockAlign;
    m_ffdSampinfo.nAvgBytesPerSec = m_wfxOutput.nAvgBytesPerSec;
    m_byCodtype = 1;

    const int64_t duration = m_pSourceFile->DurationInHundredNanoseconds_;
    const int64_t msLength = duration / kHundredNanosecondsPerMillisecond;
    m_msLength = static_cast<FFD_DWORD>(
        std::clamp<int64_t>(msLength, 0, std::numeric_limits<FFD_DWORD>::max()));
    LOG_VALUE(kModuleDriver, "m_msLength", "%lu", m_msLength);

    // Whole sample frames only: a trailing part of a frame could never be planned (the last
    // plan would be refused) and a seek to the end would land off a block boundary.
    const FFD_DWORD dwBytes = BytesForDuration(m_ffdSampinfo.nAvgBytesPerSec, duration);
    m_ffdDataLengthInBy = dwBytes - dwBytes % m_ffdSampinfo.wBlockAlign;
    LOG_VALUE(kModuleDriver, "m_ffdDataLengthInBy", "%lld",
              static_cast<long long>(m_ffdDataLengthInBy));

    // A file of 4 GiB or more is told as the largest size a host can be given, never as what
    // is left of its size after a cut to 32 bits.
    m_dwFileSize = static_cast<FFD_DWORD>(std::min<uint64_t>(
        m_pSourceFile->TotalFileSizeInBytes_, std::numeric_limits<FFD_DWORD>::max()));
    LOG_VALUE(kModuleDriver, "m_dwFileSize", "%lu", m_dwFileSize);
    m_ffdCurrentPosInBy = 0;
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::MapZunError(ZunResult zunRet) {
    LOG_ENTER(kModuleDriver, "CVuvodo::MapZunError");
    LOG_PARAM(kModuleDriver, "zunRet", "%lu", static_cast<uint32_t>(zunRet));
    return FFD_INTERNAL_ERROR;
}

void CVuvodo::log_member_variables() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::log_member_variables()");
    LOG_VALUE(kModuleDriver, "m_ffdCreateTime", "%u", static_cast<uint32_t>(m_ffdCreateTime));
    LOG_VALUE(kModuleDriver, "m_ffdModTime", "%u", static_cast<uint32_t>(m_ffdModTime));
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.wChannels", "%d", int{m_ffdSampinfo.wChannels});
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.wBitsPerSample", "%d",
              int{m_ffdSampinfo.wBitsPerSample});
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.nAvgBytesPerSec", "%d",
              static_cast<int>(m_ffdSampinfo.nAvgBytesPerSec));
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.dwSamplingRate", "%d",
              static_cast<int>(m_ffdSampinfo.dwSamplingRate));
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.wBlockAlign", "%d", int{m_ffdSampinfo.wBlockAlign});
    LOG_VALUE(kModuleDriver, "m_bySource", "%d", int{m_bySource});
    LOG_VALUE(kModuleDriver, "m_byCodtype", "%d", int{m_byCodtype});
    LOG_VALUE(kModuleDriver, "m_byCodver", "%d", int{m_byCodver});
    LOG_VALUE(kModuleDriver, "m_msLength", "%lu", m_msLength);
    LOG_VALUE(kModuleDriver, "m_dwDiskspaceWarningBytes", "%lu", m_dwDiskspaceWarningBytes);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealSizeInBytes", "%lu", m_ReadInfo.RealSizeInBytes);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealStartPos", "%lu", m_ReadInfo.RealStartPos);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealEndPos", "%lu", m_ReadInfo.RealEndPos);
}

// ---- Closing and the small queries ----------------------------------------------------------

FFD_RESULT CVuvodo::FFDClose() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDClose()");
    // The reader's buffer goes back before the reader does.
    m_overflowData = {};
    m_overflowSource = nullptr;
    if (m_pSourceFile) {
        m_pSourceFile->Close();
        m_pSourceFile.reset();
    }
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDGetCurrentPos(FFD_DWORD* lpffdCurrentPos) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetCurrentPos(.)");
    if (lpffdCurrentPos == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpffdCurrentPos is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    *lpffdCurrentPos = m_ffdCurrentPosInBy;
    LOG_VALUE(kModuleDriver, "m_ffdCurrentPosInBy", "%lu", m_ffdCurrentPosInBy);
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDGetDictationFileSize(FFD_DWORD* lpffdFileSize) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetDictationFileSize(.)");
    if (lpffdFileSize == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpffdFileSize is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    *lpffdFileSize = m_dwFileSize;
    LOG_VALUE(kModuleDriver, "m_dwFileSize", "%lu", m_dwFileSize);
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDGetGranularitySize(FFD_GRANU_INFO* /*lpffdGranuInfo*/) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetGranularitySize(.)");
    LOG_ERROR(kModuleDriver, FFD_NOT_SUPPORTED,
              "FFDGetGranularitySize() returns FFD_NOT_SUPPORTED");
    return FFD_NOT_SUPPORTED;
}

FFD_RESULT CVuvodo::FFDGetAudioInfo(FFD_AUDIO_INFO* lpAudioInfo, FFD_DWORD ffdBufferSize) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetAudioInfo(..)");
    if (lpAudioInfo == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpAudioInfo is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    // The fields run up to byReserved; a shorter buffer would be written past its end.
    if (ffdBufferSize < FFD_AUDIO_INFO_WRITTEN_SIZE) {
        LOG_ERROR(kModuleDriver, FFD_BUFFER_OVERFLOW,
                  "ffdBufferSize is smaller than the audio info -> FFD_BUFFER_OVERFLOW");
        return FFD_BUFFER_OVERFLOW;
    }
    lpAudioInfo->wChannels = m_ffdSampinfo.wChannels;
    lpAudioInfo->wBitsPerSample = m_ffdSampinfo.wBitsPerSample;
    lpAudioInfo->dwSamplingRate = m_ffdSampinfo.dwSamplingRate;
    lpAudioInfo->wBlockAlign = m_ffdSampinfo.wBlockAlign;
    lpAudioInfo->bySource = m_bySource;
    lpAudioInfo->byCodtype = m_byCodtype;
    lpAudioInfo->byCodver = m_byCodver;
    lpAudioInfo->byReserved = 0;
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDGetDownloadLength(void* /*lpffdDownloadLen*/) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetDownloadLength(.)");
    return FFD_NOERROR;
}

// ---- Editing, which a read-only recording refuses -------------------------------------------

FFD_RESULT CVuvodo::FFDSaveAs(FFD_HANDLE /*ffdHandle*/, const char* lpNewName) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDSaveAs(..)");
    LOG_VALUE(kModuleDriver, "lpInputString", "%s", lpNewName);
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDWriteData(FFD_DWORD ffdMethod, FFD_DWORD ffdBufferSize,
                                 const void* /*lpffdBuffer*/) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDWriteData(...)");
    LOG_PARAM(kModuleDriver, "ffdMethod", "%lu", ffdMethod);
    LOG_PARAM(kModuleDriver, "ffdBufferSize", "%lu", ffdBufferSize);
    return FFD_NOT_SUPPORTED;
}

FFD_RESULT CVuvodo::FFDDeleteData(FFD_DWORD ffdLength) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDDeleteData(.)");
    LOG_PARAM(kModuleDriver, "ffdLength", "%lu", ffdLength);
    return FFD_NOT_SUPPORTED;
}

FFD_RESULT CVuvodo::FFDUndoLast() {
    LOG_ENTER(kModuleDriver, "---CVuvodo::FFDUndoLast()");
    return FFD_NOT_SUPPORTED;
}

FFD_RESULT CVuvodo::FFDStoreActualFileStatus() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDStoreActualFileStatus()");
    return FFD_NOT_SUPPORTED;
}

FFD_RESULT CVuvodo::FFDRestoreFileStatus() {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDRestoreFileStatus()");
    return FFD_NOT_SUPPORTED;
}

// ---- Planning, seeking and reading ----------------------------------------------------------

FFD_RESULT CVuvodo::FFDGetSizeOfData(FFD_DWORD ffdLength, FFD_READ_STRUCT** lplpffdReadHandle) {
    return WithLogKindsOnce(
        [this](auto kinds, FFD_DWORD length, FFD_READ_STRUCT** plan) {
            return plan_read(kinds, length, plan);
        },
        ffdLength, lplpffdReadHandle);
}

template <typename LogKinds>
FFD_RESULT CVuvodo::plan_read(LogKinds vivuruv_logKinds, FFD_DWORD ffdLength,
                              FFD_READ_STRUCT** lplpffdReadHandle) {
    const FFD_DWORD pos = m_ffdCurrentPosInBy;
    const FFD_DWORD len = m_ffdDataLengthInBy;
    const FFD_DWORD align = m_ffdSampinfo.wBlockAlign;

    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDGetSizeOfData(..)");
    LOG_PARAM(kModuleDriver, "ffdLength", "%lu", ffdLength);
    LOG_VALUE(kModuleDriver, "m_ffdSampinfo.wBlockAlign", "%u", FFD_DWORD{align});
    LOG_VALUE(kModuleDriver, "m_ffdCurrentPosInBy", "%lu", pos);
    LOG_VALUE(kModuleDriver, "m_ffdDataLengthInBy", "%lu", len);

    if (lplpffdReadHandle == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lplpffdReadHandle is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    if (pos > len || align == 0) {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                  "membervariable(s) not correct -> FFD_INTERNAL_ERRROR");
        return FFD_INTERNAL_ERROR;
    }
    if (ffdLength > len - pos) {
        ffdLength = len - pos;
    }
    LOG_VALUE(kModuleDriver, "ffdLength", "%lu", ffdLength);
    // The block alignment of 16-bit PCM is a power of two: a mask instead of a division.
    const FFD_DWORD rest = (align & (align - 1)) == 0 ? ffdLength & (align - 1) : ffdLength % align;
    if (rest != 0) {
        LOG_ERROR(kModuleDriver, FFD_GRANULARITY_ERROR,
                  "Block alignment does not fit into ffdLength -> FFD_GRANULARITY_ERROR");
        return FFD_GRANULARITY_ERROR;
    }

    m_ReadInfo.RealStartPos = pos;
    m_ReadInfo.RealEndPos = pos + ffdLength;
    m_ReadInfo.RealSizeInBytes = ffdLength;
    m_ReadInfo.ValidSizeInBytes = ffdLength;
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealSizeInBytes", "%lu", m_ReadInfo.RealSizeInBytes);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.ValidSizeInBytes", "%lu", m_ReadInfo.ValidSizeInBytes);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealStartPos", "%lu", m_ReadInfo.RealStartPos);
    LOG_VALUE(kModuleDriver, "m_ReadInfo.RealEndPos", "%lu", m_ReadInfo.RealEndPos);
    *lplpffdReadHandle = &m_ReadInfo;
    return FFD_NOERROR;
}

FFD_RESULT CVuvodo::FFDAudioSeek(FFD_DWORD ffdSeekPos, FFD_DWORD* lpffdNewPos) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDAudioSeek(..)");
    LOG_PARAM(kModuleDriver, "ffdSeekPos", "%lu", ffdSeekPos);

    if (lpffdNewPos == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpffdNewPos is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    if (!m_pSourceFile) {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                  "m_pSourceFile is null -> FFD_INTERNAL_ERROR in CVuvodo::FFDAudioSeek");
        return FFD_INTERNAL_ERROR;
    }
    const FFD_DWORD align = m_ffdSampinfo.wBlockAlign;
    if (align == 0) {
        LOG_ERROR(kModuleDriver, FFD_GRANULARITY_ERROR,
                  "Block align must not be 0 -> FFD_GRANULARITY_ERROR");
        return FFD_GRANULARITY_ERROR;
    }
    // Without bytes per second a position has no time; the open refuses such a source, so
    // this only guards against an object that was never opened properly.
    if (m_ffdSampinfo.nAvgBytesPerSec == 0) {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                  "nAvgBytesPerSec is 0 -> FFD_INTERNAL_ERROR in CVuvodo::FFDAudioSeek");
        return FFD_INTERNAL_ERROR;
    }

    FFD_DWORD newPos = 0;
    if (ffdSeekPos >= m_ffdDataLengthInBy) {
        LOG_INFO(kModuleDriver, "ffdSeekPos >= m_ffdDataLengthInBy");
        newPos = m_ffdDataLengthInBy;
    } else {
        const FFD_DWORD dwRest = ffdSeekPos % align;
        LOG_VALUE(kModuleDriver, "dwRest", "%lu", dwRest);
        newPos = ffdSeekPos - dwRest;
    }

    const double currentPositionInSeconds =
        PositionInSeconds(newPos, m_ffdSampinfo.nAvgBytesPerSec);
    LOG_VALUE(kModuleDriver, "currentPositionInSeconds", "%f", currentPositionInSeconds);
    const int64_t currentPositionIn100ns = SecondsIn100ns(currentPositionInSeconds);
    LOG_VALUE(kModuleDriver, "currentPositionIn100ns", "%lld",
              static_cast<long long>(currentPositionIn100ns));

    // The position and the kept bytes change only once the reader has moved: a reader left
    // behind would otherwise deliver the old place's audio under the new position.
    const ZunResult zunRet = m_pSourceFile->SetReadRange(currentPositionIn100ns, 0);
    if (zunRet != ZunResult::Ok) {
        LOG_ERROR(kModuleDriver, zunRet,
                  "SetReadRange() failed, position unchanged -> FFD_FILE_IO_ERROR in "
                  "CVuvodo::FFDAudioSeek");
        return FFD_FILE_IO_ERROR;
    }
    *lpffdNewPos = newPos;
    m_ffdCurrentPosInBy = newPos;
    m_bReaderBehind = false;
    // Logged once the reader has moved: a seek that fails takes no new position, and the log
    // must not show one.
    LOG_VALUE(kModuleDriver, "m_ffdCurrentPosInBy", "%lu", m_ffdCurrentPosInBy);
    clear_overflow();
    return FFD_NOERROR;
}

void CVuvodo::clear_overflow() {
    LOG_ENTER(kModuleDriver, "CVuvodo::clear_overflow");
    // The bytes are dropped; the memory stays for the next remainder.
    m_overflowData = {};
    m_overflowSource = nullptr;
}

bool CVuvodo::resync_reader_to_current_pos() {
    clear_overflow();
    if (!m_pSourceFile || m_ffdSampinfo.nAvgBytesPerSec == 0) {
        return true;
    }
    const int64_t currentPositionIn100ns =
        SecondsIn100ns(PositionInSeconds(m_ffdCurrentPosInBy, m_ffdSampinfo.nAvgBytesPerSec));
    LOG_VALUE(kModuleDriver, "currentPositionIn100ns", "%lld",
              static_cast<long long>(currentPositionIn100ns));
    const ZunResult zunRet = m_pSourceFile->SetReadRange(currentPositionIn100ns, 0);
    m_bReaderBehind = zunRet != ZunResult::Ok;
    if (m_bReaderBehind) {
        LOG_ERROR(kModuleDriver, zunRet,
                  "SetReadRange() failed after a failed read in CVuvodo::FFDReadData");
    }
    return !m_bReaderBehind;
}

FFD_RESULT CVuvodo::FFDReadData(const FFD_READ_STRUCT* lpcffdReadHandle, FFD_DWORD ffdBufferSize,
                                void* lpffdBuffer) {
    return WithLogKindsOnce(
        [this](auto kinds, const FFD_READ_STRUCT* plan, FFD_DWORD size, void* buffer) {
            return read_planned(kinds, plan, size, buffer);
        },
        lpcffdReadHandle, ffdBufferSize, lpffdBuffer);
}

template <typename LogKinds>
FFD_RESULT CVuvodo::read_planned(LogKinds vivuruv_logKinds, const FFD_READ_STRUCT* lpcffdReadHandle,
                                 FFD_DWORD ffdBufferSize, void* lpffdBuffer) {
    LOG_ENTER(kModuleDriver, "-----CVuvodo::FFDReadData(...)");
    LOG_PARAM(kModuleDriver, "ffdBufferSize", "%lu", ffdBufferSize);
    if (lpcffdReadHandle == nullptr) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpcffdReadHandle is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    LOG_PARAM(kModuleDriver, "lpcffdReadHandle->RealStartPos", "%lu",
              lpcffdReadHandle->RealStartPos);
    LOG_PARAM(kModuleDriver, "lpcffdReadHandle->RealEndPos", "%lu", lpcffdReadHandle->RealEndPos);
    LOG_PARAM(kModuleDriver, "lpcffdReadHandle->RealSizeInBytes", "%lu",
              lpcffdReadHandle->RealSizeInBytes);
    LOG_PARAM(kModuleDriver, "lpcffdReadHandle->ValidSizeInBytes", "%lu",
              lpcffdReadHandle->ValidSizeInBytes);

    if (lpffdBuffer == nullptr && lpcffdReadHandle->RealSizeInBytes > 0) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_PARAMETER,
                  "lpffdBuffer is NULL -> FFD_INVALID_PARAMETER");
        return FFD_INVALID_PARAMETER;
    }
    if (!m_pSourceFile) {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                  "m_pSourceFile is null -> FFD_INTERNAL_ERROR in CVuvodo::FFDReadData");
        return FFD_INTERNAL_ERROR;
    }
    if (lpcffdReadHandle->RealStartPos != m_ffdCurrentPosInBy) {
        LOG_ERROR(kModuleDriver, FFD_INVALID_POSITION,
                  "Startpos is not current pos -> FFD_INVALID_POSITION");
        return FFD_INVALID_POSITION;
    }
    const FFD_DWORD total = lpcffdReadHandle->RealSizeInBytes;
    if (total > ffdBufferSize) {
        LOG_ERROR(kModuleDriver, FFD_INTERNAL_ERROR,
                  "total bytes to read > buffer size -> FFD_INTERNAL_ERROR in "
                  "CVuvodo::FFDReadData");
        return FFD_INTERNAL_ERROR;
    }

    // A failed read whose repositioning failed as well left the reader past what was
    // delivered: nothing is read until it stands at the current position again.
    if (m_bReaderBehind && total != 0 && !resync_reader_to_current_pos()) {
        LOG_ERROR(kModuleDriver, FFD_FILE_IO_ERROR,
                  "reader not at the current position -> FFD_FILE_IO_ERROR in "
                  "CVuvodo::FFDReadData");
        return FFD_FILE_IO_ERROR;
    }

    std::span<uint8_t> currentOutputBuffer(static_cast<uint8_t*>(lpffdBuffer), total);

    const size_t overflowCopySize = std::min(currentOutputBuffer.size(), m_overflowData.size());
    if (overflowCopySize != 0) {
        LOG_VALUE(kModuleDriver, "overflowCopySize", "%lu",
                  static_cast<FFD_DWORD>(overflowCopySize));
        std::memcpy(currentOutputBuffer.data(), m_overflowData.data(), overflowCopySize);
        currentOutputBuffer = currentOutputBuffer.subspan(overflowCopySize);
        m_overflowData = m_overflowData.subspan(overflowCopySize);
        if (m_overflowData.empty()) {
            m_overflowSource = nullptr;  // all served: the reader may fill its buffer again
        }
    }

    try {
        if (!currentOutputBuffer.empty()) {
            const MediaFoundationOperations::ChunkProcessor chunkProcessor =
                // Two references, no more, so that the processor fits inside the function
                // object and making it allocates nothing; the kinds are read again inside.
                // Made once for all the chunks of a read, and not for a read that the kept
                // bytes serve whole.
                [&currentOutputBuffer, this](const ChunkProcessorCallbackArgs& args) {
                    LOG_KINDS_ONCE_PER_CALL();
                    const uint64_t n = args.ByteCount;
                    const size_t readCopySize =
                        static_cast<size_t>(std::min<uint64_t>(n, currentOutputBuffer.size()));
                    if (readCopySize != 0) {
                        LOG_VALUE(kModuleDriver, "readCopySize", "%lu",
                                  static_cast<FFD_DWORD>(readCopySize));
                        std::memcpy(currentOutputBuffer.data(), args.Data, readCopySize);
                        currentOutputBuffer = currentOutputBuffer.subspan(readCopySize);
                    }
                    if (readCopySize == n) {
                        return ChunkProcessorResult::Continue;
                    }
                    const size_t rest = static_cast<size_t>(n - readCopySize);
                    if (args.StableBuffer != nullptr && rest >= kKeepRatherThanCopy) {
                        // A large remainder stays where the reader put it: a reference to its
                        // buffer keeps the bytes for the reads after this one.
                        m_overflowSource = wil::com_ptr<IMFMediaBuffer>(args.StableBuffer);
                        m_overflowData = {args.Data + readCopySize, rest};
                        return ChunkProcessorResult::Stop;
                    }
                    // The kept bytes are all served before a chunk is asked for, so the
                    // buffer holds nothing that is still wanted here.
                    // Sized for the whole chunk (or twice what it held), so that the
                    // remainders of chunks of one size, which vary from read to read, all fit.
                    if (rest > m_overflowCapacity) {
                        const size_t capacity =
                            std::max<size_t>(static_cast<size_t>(n), 2 * m_overflowCapacity);
                        m_overflowData = {};
                        m_overflowBuffer.reset();
                        m_overflowCapacity = 0;
                        m_overflowBuffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
                        m_overflowCapacity = capacity;
                    }
                    std::memcpy(m_overflowBuffer.get(), args.Data + readCopySize, rest);
                    m_overflowData = {m_overflowBuffer.get(), rest};
                    return ChunkProcessorResult::Stop;
                };
            while (!currentOutputBuffer.empty()) {
                const ReadChunkResult readResult =
                    m_pSourceFile->ReadNextAudioChunk(chunkProcessor);
                if (readResult.ErrorCode != ZunResult::Ok) {
                    LOG_ERROR(kModuleDriver, readResult.ErrorCode,
                              "ReadNextAudioChunk() failed in CVuvodo::FFDReadData");
                    // The reader has moved past what it delivered and the kept bytes have been
                    // partly served; put both back at the unchanged position so that the next
                    // read neither repeats nor skips a byte.
                    resync_reader_to_current_pos();
                    return FFD_FILE_IO_ERROR;
                }
                if (readResult.Finished) {
                    LOG_INFO(kModuleDriver, "End of stream reached in CVuvodo::FFDReadData");
                    if (!currentOutputBuffer.empty()) {
                        LOG_INFO(kModuleDriver,
                                 "End of stream reached, but there are still bytes to read, fill "
                                 "rest of output buffer with silence");
                        LOG_VALUE(kModuleDriver, "currentOutputBuffer.size()", "%lu",
                                  static_cast<FFD_DWORD>(currentOutputBuffer.size()));
                        std::memset(currentOutputBuffer.data(), 0, currentOutputBuffer.size());
                        currentOutputBuffer = {};
                    }
                    break;
                }
            }
        }
    } catch (...) {
        // Exhausted memory in the reader or in the overflow: the entry turns it into a
        // result code, and the next read must still start where the position says.
        try {
            resync_reader_to_current_pos();
        } catch (...) {
        }
        throw;
    }

    m_ffdCurrentPosInBy += total;
    LOG_VALUE(kModuleDriver, "m_ffdCurrentPosInBy", "%lu", m_ffdCurrentPosInBy);
    return FFD_NOERROR;
}

// CreateFileA: dispositions, share modes between handles, delete-on-close, and the mapping of
// errno to Windows codes. Every case runs in a fresh temporary folder.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;
using vivuruv::test::ReadFileBytes;
using vivuruv::test::TempDir;

namespace {

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file. The bytes are therefore on hand for the CreateFileA call that follows. An existing file is
// replaced.
void WriteFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The bytes become a string so that they compare with literals and print as text when a test
// fails.
std::string Contents(const fs::path& file) {
    const auto bytes = ReadFileBytes(file);
    return {bytes.begin(), bytes.end()};
}

// Closes the handle at the end of the scope, failing the test when closing fails.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { Close(); }
    // A copy would close the same handle a second time. Open can still return a Handle by value,
    // because the object is built directly in the caller's place.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
    // Tests call this early to look at the folder after a close. Resetting the member keeps the
    // destructor from closing again, and a handle that never opened is skipped.
    void Close() {
        if (valid()) {
            EXPECT_TRUE(CloseHandle(h_));
            h_ = INVALID_HANDLE_VALUE;
        }
    }

  private:
    HANDLE h_;
};

// In an expression such as Open(...).valid() the handle is closed at the end of that statement, so
// a probe leaves nothing open. When the open failed, the destructor makes no call, and
// GetLastError on the next line still reports the failure of CreateFileA.
Handle Open(const fs::path& file, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
    return Handle(CreateFileA(file.c_str(), access, share, nullptr, disposition, flags, nullptr));
}

constexpr DWORD kRead = GENERIC_READ;
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
// Tests that are about something else pass this, so that the share mode they ask for cannot be the
// reason for a refusal.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// One row gives the state before, the request and the state after. "create_always_existing" starts
// with "old" in the file, opens, reports ERROR_ALREADY_EXISTS and leaves the file empty.
struct DispositionCase {
    const char* name;
    DWORD disposition;
    bool exists;  // the file is there before, holding "old"
    DWORD access;
    DWORD error;  // the last error afterwards; success when the handle opens
    bool opens;
    const char* contents;  // afterwards; null: the file must not exist
};

class Dispositions : public testing::TestWithParam<DispositionCase> {};

TEST_P(Dispositions, OpenCreateOrRefuse) {
    const DispositionCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    if (c.exists) {
        WriteFile(file, "old");
    }
    // An arbitrary value other than 0 shows that a successful open sets the last error to 0
    // itself; were it left alone, the rows that expect 0 would fail.
    SetLastError(12345);
    {
        // The inner scope closes the handle before the file is examined. The last error is read
        // inside it, before CloseHandle has a chance to change it.
        Handle h = Open(file, c.access, FILE_SHARE_READ, c.disposition);
        EXPECT_EQ(h.valid(), c.opens);
        EXPECT_EQ(GetLastError(), c.error);
    }
    if (c.contents == nullptr) {
        EXPECT_FALSE(fs::exists(file));
    } else {
        // A missing file ends the test here, since its contents could not be compared.
        ASSERT_TRUE(fs::exists(file));
        EXPECT_EQ(Contents(file), c.contents);
    }
}

// Opening and the last error are separate answers. CREATE_ALWAYS and OPEN_ALWAYS succeed on an
// existing file and still report ERROR_ALREADY_EXISTS, while CREATE_NEW fails with
// ERROR_FILE_EXISTS. The contents column tells emptying from keeping: "" after CREATE_ALWAYS,
// "old" after OPEN_ALWAYS and after each refused open of an existing file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Dispositions,
    testing::Values(
        DispositionCase{"create_new_missing", CREATE_NEW, false, kReadWrite, 0, true, ""},
        DispositionCase{"create_new_existing", CREATE_NEW, true, kReadWrite, ERROR_FILE_EXISTS,
                        false, "old"},
        DispositionCase{"create_always_missing", CREATE_ALWAYS, false, kReadWrite, 0, true, ""},
        DispositionCase{"create_always_existing", CREATE_ALWAYS, true, kReadWrite,
                        ERROR_ALREADY_EXISTS, true, ""},
        DispositionCase{"open_existing_existing", OPEN_EXISTING, true, kRead, 0, true, "old"},
        DispositionCase{"open_existing_missing", OPEN_EXISTING, false, kRead, ERROR_FILE_NOT_FOUND,
                        false, nullptr},
        DispositionCase{"open_always_missing", OPEN_ALWAYS, false, kRead, 0, true, ""},
        DispositionCase{"open_always_existing", OPEN_ALWAYS, true, kRead, ERROR_ALREADY_EXISTS,
                        true, "old"},
        DispositionCase{"truncate_existing_existing", TRUNCATE_EXISTING, true, kReadWrite, 0, true,
                        ""},
        DispositionCase{"truncate_existing_missing", TRUNCATE_EXISTING, false, kReadWrite,
                        ERROR_FILE_NOT_FOUND, false, nullptr},
        // Windows insists on write access for TRUNCATE_EXISTING, once it found the file.
        DispositionCase{"truncate_existing_read_only", TRUNCATE_EXISTING, true, kRead,
                        ERROR_INVALID_PARAMETER, false, "old"},
        DispositionCase{"truncate_existing_read_only_missing", TRUNCATE_EXISTING, false, kRead,
                        ERROR_FILE_NOT_FOUND, false, nullptr},
        // GENERIC_ALL and FILE_WRITE_DATA include write access.
        DispositionCase{"truncate_existing_generic_all", TRUNCATE_EXISTING, true, GENERIC_ALL, 0,
                        true, ""},
        DispositionCase{"truncate_existing_write_data", TRUNCATE_EXISTING, true, FILE_WRITE_DATA, 0,
                        true, ""},
        DispositionCase{"unknown_disposition", 6, true, kRead, ERROR_INVALID_PARAMETER, false,
                        "old"}),
    [](const auto& info) { return std::string(info.param.name); });

// Sharing is checked in both directions: the first handle must share what the second asks for, and
// the second must share what the first already has. In "new_refuses_held_writer" the held handle
// shares everything, but it can write and the newcomer shares reading alone, so the second open
// fails.
struct SharingCase {
    const char* name;
    DWORD heldAccess;
    DWORD heldShare;
    DWORD newAccess;
    DWORD newShare;
    bool opens;
};

class Sharing : public testing::TestWithParam<SharingCase> {};

TEST_P(Sharing, EnforcedBetweenHandles) {
    const SharingCase& c = GetParam();
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    WriteFile(file, "old");
    Handle held = Open(file, c.heldAccess, c.heldShare, OPEN_EXISTING);
    // Without the first handle the second open would meet no rival, and its result would say
    // nothing about sharing.
    ASSERT_TRUE(held.valid());
    // Cleared after the first open, so that the code checked below belongs to the second one.
    SetLastError(0);
    Handle second = Open(file, c.newAccess, c.newShare, OPEN_EXISTING);
    EXPECT_EQ(second.valid(), c.opens);
    EXPECT_EQ(GetLastError(), c.opens ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Sharing,
    testing::Values(
        SharingCase{"readers_sharing_read", kRead, FILE_SHARE_READ, kRead, FILE_SHARE_READ, true},
        SharingCase{"held_without_sharing", kRead, 0, kRead, kShareAll, false},
        SharingCase{"held_shares_read_new_writes", kRead, FILE_SHARE_READ, kReadWrite, kShareAll,
                    false},
        SharingCase{"new_refuses_held_writer", kReadWrite, kShareAll, kRead, FILE_SHARE_READ,
                    false},
        SharingCase{"writer_and_reader_share_both", kReadWrite, kShareAll, kRead, kShareAll, true},
        // A handle with GENERIC_ALL or FILE_WRITE_DATA writes, and a reader that does not share
        // writing is refused beside it.
        SharingCase{"generic_all_is_a_writer", GENERIC_ALL, kShareAll, kRead, FILE_SHARE_READ,
                    false},
        SharingCase{"write_data_is_a_writer", FILE_WRITE_DATA, kShareAll, kRead, FILE_SHARE_READ,
                    false},
        // A handle without access conflicts with nothing it did not ask for.
        SharingCase{"attribute_handle", 0, 0, kRead, FILE_SHARE_READ, false},
        SharingCase{"new_attribute_handle", kRead, 0, 0, kShareAll, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateFileA, SharingViolationLeavesTheFileAlone) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    WriteFile(file, "old");
    Handle held = Open(file, kRead, 0, OPEN_EXISTING);
    ASSERT_TRUE(held.valid());
    // CREATE_ALWAYS would empty the file. The sharing check has to come before the truncation, or
    // the refused call would already have destroyed "old".
    Handle truncating = Open(file, kReadWrite, kShareAll, CREATE_ALWAYS);
    EXPECT_FALSE(truncating.valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Contents(file), "old");
}

TEST(CreateFileA, SharingFollowsTheFileNotTheName) {
    TempDir dir;
    WriteFile(dir / "a", "old");
    // A hard link gives the same file a second name, so a record of open files kept by path would
    // miss the conflict.
    fs::create_hard_link(dir / "a", dir / "b");
    Handle held = Open(dir / "a", kRead, 0, OPEN_EXISTING);
    ASSERT_TRUE(held.valid());
    EXPECT_FALSE(Open(dir / "b", kRead, kShareAll, OPEN_EXISTING).valid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Closing through one name must lift the restriction for the other as well. The same open that
    // was just refused now succeeds.
    held.Close();
    EXPECT_TRUE(Open(dir / "b", kRead, kShareAll, OPEN_EXISTING).valid());
}

TEST(CreateFileA, ExclusiveOpenWinsOnceAcrossThreads) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    WriteFile(file, "old");
    constexpr int kThreads = 8;
    // Each thread waits here until all eight have arrived, which makes the opens overlap as
    // closely as possible. Started one by one, they might run in sequence and never compete.
    std::latch start(kThreads);
    // Each thread writes its own element and the vector is not resized, so no lock is needed. The
    // main thread reads the elements after the joins.
    std::vector<HANDLE> handles(kThreads, INVALID_HANDLE_VALUE);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            handles[i] = CreateFileA(file.c_str(), kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    int opened = 0;
    // Handles are closed after all threads have finished. If the winner closed its own at once, a
    // slower thread could open the file legitimately and the count would be 2.
    for (HANDLE h : handles) {
        if (h != INVALID_HANDLE_VALUE) {
            ++opened;
            CloseHandle(h);
        }
    }
    // The lookup of existing handles and the entry of the new one must act as a single step.
    // Otherwise two threads could both find the file free.
    EXPECT_EQ(opened, 1);
}

TEST(DeleteOnClose, RemovesAtTheLastClose) {
    TempDir dir;
    const fs::path file = dir / "probe.tmp";
    Handle first = Open(file, kReadWrite, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_TRUE(first.valid());
    // The second handle is opened without the delete flag, yet its close is the one that removes
    // the file. The request made by the first handle must therefore outlive that handle.
    Handle second = Open(file, kRead, kShareAll, OPEN_EXISTING);
    ASSERT_TRUE(second.valid());
    first.Close();
    EXPECT_TRUE(fs::exists(file));  // the other handle still holds it
    // Deletion is pending: Windows lets no new handle open the file now.
    EXPECT_FALSE(Open(file, kRead, kShareAll, OPEN_EXISTING).valid());
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    second.Close();
    EXPECT_FALSE(fs::exists(file));
}

TEST(DeleteOnClose, NeedsShareDeleteFromEveryone) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    WriteFile(file, "old");
    {
        // Here the existing handle is the obstacle: it shares reading but not deletion, so a
        // handle that will delete the file may not join it.
        Handle held = Open(file, kRead, FILE_SHARE_READ, OPEN_EXISTING);
        ASSERT_TRUE(held.valid());
        EXPECT_FALSE(
            Open(file, kRead, kShareAll, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE).valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    {
        // Now the roles are swapped, and the newcomer that does not share deletion is refused.
        // That this open succeeds also shows that the refused delete-on-close open above did not
        // remove the file.
        Handle deleting = Open(file, kRead, kShareAll, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE);
        ASSERT_TRUE(deleting.valid());
        EXPECT_FALSE(Open(file, kRead, FILE_SHARE_READ, OPEN_EXISTING).valid());
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    EXPECT_FALSE(fs::exists(file));
}

TEST(DeleteOnClose, SparesAFileThatReplacedTheName) {
    TempDir dir;
    const fs::path file = dir / "rec.wma";
    Handle h = Open(file, kReadWrite, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_TRUE(h.valid());
    // After the rename the handle's file is called "moved", and the original name is free for an
    // unrelated file. Removing whatever bears the remembered name would delete the wrong one, so
    // the close has to check the file's identity.
    fs::rename(file, dir / "moved");
    WriteFile(file, "someone else's");
    h.Close();
    EXPECT_EQ(Contents(file), "someone else's");
}

TEST(DeleteOnClose, FollowsThePathTheKernelResolved) {
    // "link/.." is "sub" for the kernel but the folder itself for a lexical reading: the file
    // created in "sub" must be the one removed.
    TempDir dir;
    fs::create_directories(dir / "sub" / "deep");
    fs::create_directory_symlink(dir / "sub" / "deep", dir / "link");
    Handle h = Open(dir.path().string() + "/link/../probe.tmp", kReadWrite, kShareAll, CREATE_NEW,
                    FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_TRUE(h.valid());
    // This proves where the file was created. Had it landed elsewhere, the check after the close
    // would pass without testing the removal.
    ASSERT_TRUE(fs::exists(dir / "sub" / "probe.tmp"));
    h.Close();
    EXPECT_FALSE(fs::exists(dir / "sub" / "probe.tmp"));
}

TEST(DeleteOnClose, SurvivesAChangeOfDirectory) {
    TempDir dir;
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The name is relative to the temporary folder, which is no longer the current one when the
    // handle closes. The path to remove must be fixed while opening; looked up later,
    // "relative.tmp" would be sought in the wrong folder.
    Handle h = Open("relative.tmp", kReadWrite, kShareAll, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    // The folder is restored before the ASSERT, since a failure there returns at once and would
    // leave the whole process in a folder about to be removed.
    fs::current_path(before);
    ASSERT_TRUE(h.valid());
    h.Close();
    EXPECT_FALSE(fs::exists(dir / "relative.tmp"));
}

TEST(CreateFileA, DirectoryIsAccessDenied) {
    TempDir dir;
    fs::create_directory(dir / "sub");
    // The two modes fail for different reasons underneath. Linux refuses to open a directory for
    // writing, but allows it for reading, so the read case needs a check of its own in
    // CreateFileA.
    for (DWORD access : {kRead, kReadWrite}) {
        EXPECT_FALSE(Open(dir / "sub", access, kShareAll, OPEN_EXISTING).valid());
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
}

TEST(CreateFileA, RefusesBadArguments) {
    EXPECT_EQ(CreateFileA(nullptr, kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(CreateFileA("", kRead, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(CloseHandle, RefusesWhatIsNotOpen) {
    TempDir dir;
    // A raw handle is used because the wrapper forgets its value on closing, and the loop below
    // needs the stale value.
    HANDLE h = CreateFileA((dir / "f").c_str(), kReadWrite, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    // The first value was valid a moment ago, so this covers closing twice as well as values that
    // were never open.
    for (HANDLE bad : {h, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(bad));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

TEST(SetErrorMode, KeepsAndReturnsTheMode) {
    // The mode outlasts the test, so the first value is kept and put back by the last call. Each
    // call returns what the one before it set, which lets the chain check both storing and
    // returning.
    const UINT original = SetErrorMode(SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
    EXPECT_EQ(SetErrorMode(original), SEM_NOOPENFILEERRORBOX);
}

// ---- errno mapping, seen through CreateFileA --------------------------------------------------

struct ErrorCase {
    const char* name;
    // Prepares the folder and returns the path to open.
    fs::path (*prepare)(const TempDir&);
    DWORD disposition;
    DWORD access;
    DWORD error;
};

class ErrnoMapping : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrnoMapping, GivesTheWindowsCode) {
    const ErrorCase& c = GetParam();
    TempDir dir;
    // The preparation comes before the error is cleared, so that nothing it does can be mistaken
    // for the result of the open.
    const fs::path path = c.prepare(dir);
    SetLastError(0);
    EXPECT_EQ(Open(path, c.access, kShareAll, c.disposition).valid(), false);
    EXPECT_EQ(GetLastError(), c.error);
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// ErrorCase; each gets the folder as its argument. The two "missing" results differ by what is
// absent: "none.wma" lacks just the file, "nodir/x.wma" lacks its folder. A name of 300 characters
// is over the 255 bytes that common Linux file systems allow for one component.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrnoMapping,
    testing::Values(ErrorCase{"missing_file", [](const TempDir& d) { return d / "none.wma"; },
                              OPEN_EXISTING, kRead, ERROR_FILE_NOT_FOUND},
                    ErrorCase{"missing_directory",
                              [](const TempDir& d) { return d / "nodir" / "x.wma"; }, OPEN_EXISTING,
                              kRead, ERROR_PATH_NOT_FOUND},
                    ErrorCase{"missing_directory_create",
                              [](const TempDir& d) { return d / "nodir" / "x.wma"; }, CREATE_NEW,
                              kReadWrite, ERROR_PATH_NOT_FOUND},
                    ErrorCase{"file_as_directory",
                              [](const TempDir& d) {
                                  // A regular file in the middle of a path makes the kernel answer
                                  // ENOTDIR, which is reported in the same way as a missing
                                  // folder.
                                  WriteFile(d / "plain", "x");
                                  return d / "plain" / "x.wma";
                              },
                              OPEN_EXISTING, kRead, ERROR_PATH_NOT_FOUND},
                    ErrorCase{"exists",
                              [](const TempDir& d) {
                                  WriteFile(d / "x", "x");
                                  return d / "x";
                              },
                              CREATE_NEW, kRead, ERROR_FILE_EXISTS},
                    ErrorCase{"name_too_long",
                              [](const TempDir& d) { return d / std::string(300, 'n'); },
                              OPEN_EXISTING, kRead, ERROR_FILENAME_EXCED_RANGE},
                    ErrorCase{"link_loop",
                              [](const TempDir& d) {
                                  // The link points at itself, so following it never reaches a
                                  // file and the kernel gives up with ELOOP.
                                  fs::create_symlink(d / "loop", d / "loop");
                                  return d / "loop";
                              },
                              OPEN_EXISTING, kRead, ERROR_CANT_RESOLVE_FILENAME}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs body in a child process, where the test may give up root or enter namespaces of its
// own without touching this process. The child's exit status is body's answer; kCannotSetUp
// says the child could not prepare what the case needs.
constexpr int kCannotSetUp = 77;

// The body reports through its return value, because an EXPECT that failed in the child would
// change the child's copy of the test state and not the parent's. Exit statuses hold 8 bits, so
// answers must stay between 0 and 255. A child ended by a signal gives -1, which no body returns
// and which fails the caller's check for 0.
template <typename F>
int InChild(F body) {
    const pid_t pid = fork();
    if (pid == 0) {
        // _exit skips the exit handlers and does not flush stdio buffers. With exit, output that
        // was buffered before the fork could appear twice.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ErrnoMapping, PermissionDenied) {
    TempDir dir;
    const fs::path file = dir / "locked";
    WriteFile(file, "x");
    // With no permission bits even the owner is refused, so the case also works when the tests run
    // as an ordinary user.
    fs::permissions(file, fs::perms::none);
    fs::create_directory(dir / "closed");
    // The folder can be listed and entered but not written, so creating "new" fails for want of
    // write permission and not because the path cannot be reached. The bits for others matter to a
    // child that gave up root and no longer owns the folder.
    fs::permissions(dir / "closed", fs::perms::owner_read | fs::perms::owner_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    // Root is refused nothing: the child takes an ordinary user's identity.
    fs::permissions(dir.path(), fs::perms::all);
    const int rc = InChild([&] {
        // The group has to change first: once setuid has given up root, the process may no longer
        // call setgid. A child that is not root keeps its identity and goes straight to the
        // checks.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            return kCannotSetUp;
        }
        HANDLE h = CreateFileA(file.c_str(), kRead, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
            return 1;
        }
        h = CreateFileA((dir / "closed" / "new").c_str(), kReadWrite, kShareAll, nullptr,
                        CREATE_NEW, 0, nullptr);
        return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
    });
    // A machine that cannot provide the conditions skips the test, so that this is not mistaken
    // for a wrong error code.
    if (rc == kCannotSetUp) {
        GTEST_SKIP() << "running as root and cannot take another user's identity";
    }
    EXPECT_EQ(rc, 0) << "1: unreadable file, 2: unwritable directory";
}

TEST(ErrnoMapping, ReadOnlyFileSystem) {
    TempDir dir;
    WriteFile(dir / "rec.wma", "old");
    // A read-only bind mount of the folder, in a user and mount namespace of the child's own.
    const int rc = InChild([&] {
        // The ids are read before unshare. Inside the new user namespace they have no mapping yet,
        // and geteuid would return the overflow id in place of the real one.
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        // The new user namespace gives the child the rights to mount, and the new mount namespace
        // limits the effect to the child. This lets the case run without root where the system
        // permits such namespaces.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return kCannotSetUp;
        }
        const auto put = [](const char* file, const std::string& text) {
            std::ofstream(file) << text;
        };
        // The kernel accepts a gid_map from an unprivileged process only after setgroups has been
        // denied, so this line must stay ahead of the gid_map one.
        put("/proc/self/setgroups", "deny");
        // The fields are the id inside, the id outside and the length of the range. For uid 1000
        // the text is "0 1000 1": that one user appears as root in the namespace.
        put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        const char* path = dir.path().c_str();
        // The order matters. Making the tree private keeps the later mounts from spreading to
        // other namespaces. Binding the folder onto itself turns it into a mount point, and a
        // remount can then make it read-only; Linux ignores MS_RDONLY on the first bind, hence the
        // separate step.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(path, path, nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, path, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return kCannotSetUp;
        }
        HANDLE h =
            CreateFileA((dir / "new").c_str(), kReadWrite, 0, nullptr, CREATE_NEW, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_WRITE_PROTECT) {
            return 1;
        }
        // The file existed before the mount and would open for writing on a normal file system, so
        // this failure comes from the mount. The mount goes away with the child's namespace, and
        // the parent's view of the folder stays writable.
        h = CreateFileA((dir / "rec.wma").c_str(), kReadWrite, 0, nullptr, OPEN_EXISTING, 0,
                        nullptr);
        return h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_WRITE_PROTECT ? 0 : 2;
    });
    if (rc == kCannotSetUp) {
        GTEST_SKIP() << "cannot make a read-only mount here (no user namespaces)";
    }
    EXPECT_EQ(rc, 0) << "1: create on a read-only mount, 2: open for writing there";
}

TEST(Win32ErrorFromErrno, MapsEveryClass) {
    struct Row {
        int err;
        DWORD expected;
    };
    // ENOENT is absent because its result depends on the path, and the path is null here; the next
    // test covers it. Several errno values share one Windows code, such as EMFILE and ENFILE, so
    // the mapping cannot be reversed. The last row takes a network error, which opening a file
    // does not normally give, and expects the same general failure as EIO.
    const Row rows[] = {{0, ERROR_SUCCESS},
                        {ENOTDIR, ERROR_PATH_NOT_FOUND},
                        {EACCES, ERROR_ACCESS_DENIED},
                        {EPERM, ERROR_ACCESS_DENIED},
                        {EISDIR, ERROR_ACCESS_DENIED},
                        {EEXIST, ERROR_FILE_EXISTS},
                        {EROFS, ERROR_WRITE_PROTECT},
                        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
                        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
                        {ENOSPC, ERROR_DISK_FULL},
                        {EDQUOT, ERROR_DISK_QUOTA_EXCEEDED},
                        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
                        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
                        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
                        {EINVAL, ERROR_INVALID_PARAMETER},
                        {EBADF, ERROR_INVALID_HANDLE},
                        {EFBIG, ERROR_FILE_TOO_LARGE},
                        {EBUSY, ERROR_BUSY},
                        {ETXTBSY, ERROR_BUSY},
                        {EAGAIN, ERROR_LOCK_VIOLATION},
                        {ENXIO, ERROR_NOT_READY},
                        {ENOTSUP, ERROR_NOT_SUPPORTED},
                        {EIO, ERROR_GEN_FAILURE},
                        {ECONNRESET, ERROR_GEN_FAILURE}};
    for (const Row& row : rows) {
        // The errno is added to the message because a failing EXPECT inside a loop does not say
        // which row it was on.
        EXPECT_EQ(vivuruv::Win32ErrorFromErrno(row.err, nullptr), row.expected)
            << "errno " << row.err;
    }
}

// The kernel reports ENOENT both for a missing file and for a missing folder on the way to it,
// while Windows has a code for each. The path is passed along to tell them apart: in "x" the
// parent exists, in "d/x" it does not.
TEST(Win32ErrorFromErrno, NotFoundLooksAtTheParent) {
    TempDir dir;
    EXPECT_EQ(vivuruv::Win32ErrorFromErrno(ENOENT, (dir / "x").c_str()), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(vivuruv::Win32ErrorFromErrno(ENOENT, (dir / "d" / "x").c_str()),
              ERROR_PATH_NOT_FOUND);
    // A name without a slash has no parent to cut off. It belongs to the current folder, which
    // exists, so the file itself is what is missing.
    EXPECT_EQ(vivuruv::Win32ErrorFromErrno(ENOENT, "bare-name-in-cwd"), ERROR_FILE_NOT_FOUND);
    // Joining an empty component adds a trailing slash, giving "d/x/". Whether the parent is taken
    // as "d" or as "d/x", it does not exist.
    EXPECT_EQ(vivuruv::Win32ErrorFromErrno(ENOENT, (dir / "d" / "x" / "").c_str()),
              ERROR_PATH_NOT_FOUND);
}

}  // namespace

// The Windows half of the buffered streams (the shared half, stream_wrapper.cpp,
// reads, writes and positions them): the file is opened with CreateFileW (the
// name resolved once, the handle never inherited by a started program) and
// handed to the C runtime's stdio for buffering; what asks the open file
// itself goes through its handle.
#include <fcntl.h>
#include <io.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/stream_wrapper.h"
#include "win32_internal.h"

// The native calls for a file's index and a volume's free space need
// windows.h before them.
#include <winternl.h>

namespace arq {

namespace {

// One mode in the forms its three consumers want: access and disposition for CreateFileW, flags
// for _open_osfhandle, text for _fdopen. They have to agree, since each layer applies its own.
struct OpenMode {
    DWORD access;
    DWORD disposition;
    int descriptorFlags;
    const char* stdioMode;
};

// The stdio modes the library uses; anything else is refused.
bool ParseMode(const char* mode, OpenMode* out) {
    struct Known {
        const char* mode;
        OpenMode open;
    };
    // Matching is by exact text, so "rb+" is refused though "r+b" passes. The disposition decides
    // what happens to old contents: CREATE_ALWAYS empties an existing file, OPEN_ALWAYS keeps it
    // for appending, and OPEN_EXISTING never creates one.
    static constexpr Known KNOWN[] = {
        {"rb", {GENERIC_READ, OPEN_EXISTING, _O_RDONLY, "rb"}},
        {"r+b", {GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING, 0, "r+b"}},
        {"wb", {GENERIC_WRITE, CREATE_ALWAYS, 0, "wb"}},
        {"w+b", {GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, 0, "w+b"}},
        {"ab", {GENERIC_WRITE, OPEN_ALWAYS, _O_APPEND, "ab"}},
        {"a+b", {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_APPEND, "a+b"}},
    };
    for (const Known& known : KNOWN)
        if (std::strcmp(mode, known.mode) == 0) {
            *out = known.open;
            return true;
        }
    return false;
}

PlatStream* Wrap(HANDLE handle, int descriptorFlags, const char* stdioMode) {
    int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), descriptorFlags);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, stdioMode);
    if (file == nullptr) {
        _close(descriptor);
        return nullptr;
    }
    return backend::Wrap(file);
}

}  // namespace

namespace win32 {

// The handle still belongs to the stream and must not be closed by the caller. It knows nothing of
// bytes waiting in stdio's buffer, so whoever depends on them flushes first.
HANDLE StreamHandle(PlatStream* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream->file)));
}

// Wraps a handle the directory services opened.
PlatStream* WrapHandle(HANDLE handle, const char* stdioMode) {
    return Wrap(handle, 0, stdioMode);
}

void NoteStreamVolume(PlatStream* stream, DWORD serial) {
    stream->volumeKnown = true;
    stream->volume = serial;
}

namespace {

// ntdll's own calls, found in the module every process has loaded: the
// import library is not one that programs on the library link by default.
template <typename Call>
Call NativeCall(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
    return reinterpret_cast<Call>(reinterpret_cast<void (*)()>(found));
}

using QueryFile = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FILE_INFORMATION_CLASS);
using QueryVolume = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG, FS_INFORMATION_CLASS);

}  // namespace

bool FileIndexOf(HANDLE handle, uint64_t* index) {
    static const QueryFile query = NativeCall<QueryFile>("NtQueryInformationFile");
    IO_STATUS_BLOCK status;
    FILE_INTERNAL_INFORMATION info;
    if (query == nullptr || query(handle, &status, &info, sizeof info, FileInternalInformation) < 0)
        return false;
    *index = static_cast<uint64_t>(info.IndexNumber.QuadPart);
    return true;
}

bool FreeSpaceOf(HANDLE handle, uint64_t* available) {
    static const QueryVolume query = NativeCall<QueryVolume>("NtQueryVolumeInformationFile");
    IO_STATUS_BLOCK status;
    FILE_FS_FULL_SIZE_INFORMATION size;
    if (query == nullptr ||
        query(handle, &status, &size, sizeof size, FileFsFullSizeInformation) < 0)
        return false;
    *available = static_cast<uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) *
                 size.SectorsPerAllocationUnit * size.BytesPerSector;
    return true;
}

}  // namespace win32

using win32::StreamHandle;

// A directory does not open as a file (no FILE_FLAG_BACKUP_SEMANTICS), so it
// reads as missing, as on the other hosts.
PlatStream* PlatOpen(const char* name, const char* mode) {
    if (name == nullptr || mode == nullptr) return nullptr;
    OpenMode open;
    win32::WidePath path;
    if (!ParseMode(mode, &open) || !win32::ResolveName(name, &path)) return nullptr;
    HANDLE handle =
        CreateFileW(path.text, open.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, open.disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    // ResolveName judged only the name; this judges the object that opened, and turns away pipes
    // and character devices.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        CloseHandle(handle);
        return nullptr;
    }
    return Wrap(handle, open.descriptorFlags, open.stdioMode);
}

int backend::SyncHostFile(std::FILE* file) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return FlushFileBuffers(handle) != 0 ? 0 : -1;
}

int PlatStatStream(PlatStream* stream, StatRecord* record) {
    if (stream == nullptr || record == nullptr) return -1;
    // Bytes still in the stream's buffer count towards the size.
    backend::FlushPending(stream);
    // Not GetFileInformationByHandle: it asks for the volume's serial too,
    // which costs Wine a round trip to another process, on every entry.
    HANDLE handle = StreamHandle(stream);
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0 ||
        GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) == 0)
        return -1;
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(basic.LastWriteTime.QuadPart);
    written.dwHighDateTime =
        static_cast<DWORD>(static_cast<uint64_t>(basic.LastWriteTime.QuadPart) >> 32);
    win32::FillStatRecord(basic.FileAttributes, static_cast<uint64_t>(standard.EndOfFile.QuadPart),
                          written, record);
    return 0;
}

// The open file itself: what stdio holds is written first, so the time set
// here is the file's last.
int PlatSetModeStream(PlatStream* stream, uint16_t mode) {
    if (stream == nullptr) return -1;
    FILE_BASIC_INFO info;
    HANDLE handle = StreamHandle(stream);
    // The structure also carries the file's times; reading it first lets them go back unchanged
    // with the new attributes.
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &info, sizeof info) == 0) return -1;
    // Only this bit of the mode counts: 0x180 clears the read-only attribute, 0x100 sets it.
    if ((mode & 0x80) != 0)
        info.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    else
        info.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    // Zero tells the system to leave the attributes alone, so a file whose sole attribute was
    // read-only would stay so.
    if (info.FileAttributes == 0) info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    return SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info) != 0 ? 0 : -1;
}

int PlatSetTimeStream(PlatStream* stream, uint32_t time) {
    // Flushed first, because a later write of buffered bytes would move the time again.
    if (stream == nullptr || std::fflush(stream->file) != 0) return -1;
    FILETIME written = win32::FileTime(time);
    return SetFileTime(StreamHandle(stream), nullptr, &written, &written) != 0 ? 0 : -1;
}

// The volume comes from the stream where the backend noted it (a file it
// made in a directory it holds is on that directory's volume); the file is
// asked only for its index then. The pair is the same as the system's own.
int PlatIdentify(PlatStream* stream, PlatFileId* id) {
    if (stream == nullptr || id == nullptr) return -1;
    if (stream->volumeKnown) {
        uint64_t index = 0;
        if (!win32::FileIndexOf(StreamHandle(stream), &index)) return -1;
        id->device = stream->volume;
        id->inode = index;
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(StreamHandle(stream), &info) == 0) return -1;
    id->device = info.dwVolumeSerialNumber;
    id->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

// A mutex belongs to the thread that waited for it, so the lock has to be released on the thread
// that took it.
struct PlatLock {
    HANDLE mutex;
};

// A file open anywhere cannot be replaced by a rename on Windows, and its
// byte-range locks would stop readers; so the lock is a named mutex of the
// user's session, named after the file's full path, which outlives the file
// handle and the rename alike.
int PlatLockStream(PlatStream* stream, bool wait, PlatLock** lock) {
    if (stream == nullptr || lock == nullptr) return -1;
    *lock = nullptr;
    wchar_t path[win32::WIDE_PATH_SIZE];
    DWORD length = GetFinalPathNameByHandleW(StreamHandle(stream), path, win32::WIDE_PATH_SIZE,
                                             FILE_NAME_NORMALIZED);
    if (length == 0 || length >= win32::WIDE_PATH_SIZE) return -1;
    // A mutex name may hold no backslash beyond its namespace prefix, so the path enters as a
    // hash. ASCII letters are folded to upper case first, giving spellings that differ only in
    // their case one lock. Two paths with the same hash would merely share a lock.
    uint64_t hash = 14695981039346656037ull;
    for (DWORD i = 0; i < length; ++i) {
        wchar_t c = path[i];
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        hash = (hash ^ static_cast<uint64_t>(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\arq-archive-%016llx", static_cast<unsigned long long>(hash));
    // Created unowned, so the creator and those who find it existing all acquire it by the same
    // wait.
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    if (mutex == nullptr) return -1;
    DWORD waited = WaitForSingleObject(mutex, wait ? INFINITE : 0);
    // An abandoned mutex, whose holder ended without releasing it, still passes to this thread and
    // counts as taken. Without waiting, a lock held elsewhere gives 1; other failures give -1.
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        CloseHandle(mutex);
        return waited == WAIT_TIMEOUT ? 1 : -1;
    }
    auto* held = static_cast<PlatLock*>(std::malloc(sizeof(PlatLock)));
    if (held == nullptr) {
        // Closing the handle alone would not give up ownership.
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        return -1;
    }
    held->mutex = mutex;
    *lock = held;
    return 0;
}

void PlatUnlock(PlatLock* lock) {
    if (lock == nullptr) return;
    ReleaseMutex(lock->mutex);
    CloseHandle(lock->mutex);
    std::free(lock);
}

unsigned PlatProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    // Counts the processors this process may use: a mask of 0x0F gives 4. The mask is zero when
    // the process spans several processor groups, and then the system's count serves.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

uint32_t PlatProcessSeed() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // The process id separates programs started at the same moment, the counter separates calls
    // within one process.
    return static_cast<uint32_t>(GetCurrentProcessId()) * 2654435761u ^
           static_cast<uint32_t>(now.QuadPart) ^ static_cast<uint32_t>(now.QuadPart >> 32);
}

}  // namespace arq

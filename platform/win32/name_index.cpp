// The names a directory has had, for answering "no such name" without asking
// the system, which on Wine reads the whole directory for every name it does
// not find in the spelling given. A directory is watched for changes of names
// before it is listed once; every name the listing, a change report or this
// process's own creates and renames bring is kept, and none is ever taken
// out, so the index can only claim too few absences, never one too many.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "win32_internal.h"

namespace arq::win32 {

namespace {

constexpr DWORD WATCHED = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr DWORD REPORT_BYTES = 64 * 1024;

// Upper case as far as a plain name can meet it: ASCII letters, and the two
// letters whose upper case is an ASCII one (dotless i, long s). Any other
// character keeps itself and so never equals a plain name's.
wchar_t Fold(wchar_t c) {
    if (c >= L'a' && c <= L'z') return static_cast<wchar_t>(c - L'a' + L'A');
    if (c == 0x0131) return L'I';
    if (c == 0x017F) return L'S';
    return c;
}

uint32_t FoldedHash(const wchar_t* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<uint32_t>(Fold(name[i]))) * 16777619u;
    return hash;
}

// A name the index may answer for: printable ASCII without '~' (short names
// have one), wildcards or what the system trims from a name's end. Anything
// else goes to the system, which knows its own rules for it.
bool Answerable(const wchar_t* name, size_t length) {
    if (length == 0 || name[length - 1] == L'.' || name[length - 1] == L' ') return false;
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = name[i];
        if (c < 0x20 || c > 0x7E || c == L'~' || c == L'*' || c == L'?' || c == L'<' || c == L'>' ||
            c == L'"' || c == L'|' || c == L'\\' || c == L'/' || c == L':')
            return false;
    }
    return true;
}

}  // namespace

struct NameIndex {
    WidePath directory;
    HANDLE pinned;  // the directory's pin, to check that the watch is on it
    HANDLE watch;
    HANDLE event;
    OVERLAPPED overlapped;
    DWORD* report;  // REPORT_BYTES, DWORD-aligned as the reports are
    bool trusted;
    // The directory cannot be watched (some network shares): never tried
    // again for this handle, and every question goes to the system.
    bool unwatchable;
    // Folded names, in an arena; slots hold arena offset + 1 (0 is empty).
    wchar_t* arena;
    size_t arenaUsed, arenaSize;
    uint32_t* hashes;
    size_t* slots;
    size_t slotCount, used;
};

namespace {

bool Contains(const NameIndex& index, const wchar_t* folded, size_t length, uint32_t hash) {
    if (index.slotCount == 0) return false;
    for (size_t at = hash & (index.slotCount - 1); index.slots[at] != 0;
         at = (at + 1) & (index.slotCount - 1)) {
        const wchar_t* kept = index.arena + index.slots[at] - 1;
        if (index.hashes[at] == hash && std::wcsncmp(kept, folded, length) == 0 &&
            kept[length] == L'\0')
            return true;
    }
    return false;
}

bool Grow(NameIndex& index) {
    size_t count = index.slotCount == 0 ? 256 : index.slotCount * 2;
    auto* slots = static_cast<size_t*>(std::calloc(count, sizeof(size_t)));
    auto* hashes = static_cast<uint32_t*>(std::calloc(count, sizeof(uint32_t)));
    if (slots == nullptr || hashes == nullptr) {
        std::free(slots);
        std::free(hashes);
        return false;
    }
    for (size_t i = 0; i < index.slotCount; ++i) {
        if (index.slots[i] == 0) continue;
        size_t at = index.hashes[i] & (count - 1);
        while (slots[at] != 0) at = (at + 1) & (count - 1);
        slots[at] = index.slots[i];
        hashes[at] = index.hashes[i];
    }
    std::free(index.slots);
    std::free(index.hashes);
    index.slots = slots;
    index.hashes = hashes;
    index.slotCount = count;
    return true;
}

// Keeps a name; a name that cannot be kept leaves the index untrusted.
void Keep(NameIndex& index, const wchar_t* name, size_t length) {
    wchar_t folded[NAME_INDEX_NAME_SIZE];
    if (length >= NAME_INDEX_NAME_SIZE) {
        index.trusted = false;
        return;
    }
    for (size_t i = 0; i < length; ++i) folded[i] = Fold(name[i]);
    folded[length] = L'\0';
    uint32_t hash = FoldedHash(name, length);
    if (Contains(index, folded, length, hash)) return;
    if ((index.used + 1) * 2 > index.slotCount && !Grow(index)) {
        index.trusted = false;
        return;
    }
    if (index.arenaUsed + length + 1 > index.arenaSize) {
        size_t size = index.arenaSize == 0 ? 4096 : index.arenaSize * 2;
        while (size < index.arenaUsed + length + 1) size *= 2;
        void* grown = std::realloc(index.arena, size * sizeof(wchar_t));
        if (grown == nullptr) {
            index.trusted = false;
            return;
        }
        index.arena = static_cast<wchar_t*>(grown);
        index.arenaSize = size;
    }
    std::wmemcpy(index.arena + index.arenaUsed, folded, length + 1);
    size_t at = hash & (index.slotCount - 1);
    while (index.slots[at] != 0) at = (at + 1) & (index.slotCount - 1);
    index.slots[at] = index.arenaUsed + 1;
    index.hashes[at] = hash;
    index.arenaUsed += length + 1;
    ++index.used;
}

void Forget(NameIndex& index) {
    if (index.watch != INVALID_HANDLE_VALUE) {
        CancelIoEx(index.watch, &index.overlapped);
        DWORD ignored = 0;
        GetOverlappedResult(index.watch, &index.overlapped, &ignored, TRUE);
        CloseHandle(index.watch);
        index.watch = INVALID_HANDLE_VALUE;
    }
    std::free(index.arena);
    std::free(index.slots);
    std::free(index.hashes);
    index.arena = nullptr;
    index.slots = nullptr;
    index.hashes = nullptr;
    index.arenaUsed = index.arenaSize = index.slotCount = index.used = 0;
    index.trusted = false;
}

bool Arm(NameIndex& index) {
    ResetEvent(index.event);
    std::memset(&index.overlapped, 0, sizeof index.overlapped);
    index.overlapped.hEvent = index.event;
    return ReadDirectoryChangesW(index.watch, index.report, REPORT_BYTES, FALSE, WATCHED, nullptr,
                                 &index.overlapped, nullptr) != 0;
}

bool SameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION one;
    BY_HANDLE_FILE_INFORMATION two;
    return GetFileInformationByHandle(a, &one) != 0 && GetFileInformationByHandle(b, &two) != 0 &&
           one.dwVolumeSerialNumber == two.dwVolumeSerialNumber &&
           one.nFileIndexHigh == two.nFileIndexHigh && one.nFileIndexLow == two.nFileIndexLow;
}

// The watch first, then the listing: a change made while the names are read
// is reported too, and its names kept.
void Build(NameIndex& index) {
    Forget(index);
    index.watch =
        CreateFileW(index.directory.text, FILE_LIST_DIRECTORY,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (index.watch == INVALID_HANDLE_VALUE || !SameFile(index.watch, index.pinned) ||
        !Arm(index)) {
        Forget(index);
        index.unwatchable = true;
        return;
    }
    WIN32_FIND_DATAW found;
    HANDLE find = FindEveryEntry(index.directory, &found);
    if (find == INVALID_HANDLE_VALUE) {
        // An empty drive root lists nothing, not even "." and "..".
        index.trusted = GetLastError() == ERROR_FILE_NOT_FOUND;
        return;
    }
    index.trusted = true;
    do {
        Keep(index, found.cFileName, std::wcslen(found.cFileName));
    } while (FindNextFileW(find, &found) != 0);
    if (GetLastError() != ERROR_NO_MORE_FILES) index.trusted = false;
    FindClose(find);
    if (!index.trusted) Forget(index);
}

// Takes in every report that has come: its names are kept, whatever the
// change. A report that overflowed (no names) or a watch that fails leaves
// the index untrusted until it is built again.
void Drain(NameIndex& index) {
    // A wait, not only a look at the OVERLAPPED: Wine completes the report
    // in this thread when it next talks to the server.
    while (index.trusted && WaitForSingleObject(index.event, 0) == WAIT_OBJECT_0) {
        DWORD got = 0;
        if (GetOverlappedResult(index.watch, &index.overlapped, &got, FALSE) == 0 || got == 0) {
            index.trusted = false;
            return;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(index.report);
        for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= got;) {
            const auto* change = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + at);
            if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + change->FileNameLength > got) {
                index.trusted = false;  // a report that does not hold together
                return;
            }
            Keep(index, change->FileName, change->FileNameLength / sizeof(wchar_t));
            if (change->NextEntryOffset == 0) break;
            at += change->NextEntryOffset;
        }
        if (!Arm(index)) index.trusted = false;
    }
}

}  // namespace

NameIndex* NameIndexOpen(const WidePath& directory, HANDLE pinned) {
    auto* index = static_cast<NameIndex*>(std::calloc(1, sizeof(NameIndex)));
    if (index == nullptr) return nullptr;
    index->report = static_cast<DWORD*>(std::malloc(REPORT_BYTES));
    index->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (index->report == nullptr || index->event == nullptr) {
        if (index->event != nullptr) CloseHandle(index->event);
        std::free(index->report);
        std::free(index);
        return nullptr;
    }
    index->directory = directory;
    index->pinned = pinned;
    index->watch = INVALID_HANDLE_VALUE;
    return index;
}

void NameIndexClose(NameIndex* index) {
    if (index == nullptr) return;
    Forget(*index);
    CloseHandle(index->event);
    std::free(index->report);
    std::free(index);
}

bool NameIndexSurelyAbsent(NameIndex* index, const wchar_t* name, size_t length) {
    if (index == nullptr || index->unwatchable || !Answerable(name, length)) return false;
    if (!index->trusted) Build(*index);
    Drain(*index);
    if (!index->trusted) return false;
    wchar_t folded[NAME_INDEX_NAME_SIZE];
    if (length >= NAME_INDEX_NAME_SIZE) return false;
    for (size_t i = 0; i < length; ++i) folded[i] = Fold(name[i]);
    folded[length] = L'\0';
    return !Contains(*index, folded, length, FoldedHash(name, length));
}

void NameIndexNoteMade(NameIndex* index, const wchar_t* name, size_t length) {
    if (index != nullptr && index->trusted) Keep(*index, name, length);
}

}  // namespace arq::win32

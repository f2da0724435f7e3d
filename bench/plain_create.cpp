// The Windows row's yardstick: a plain Win32 program that makes the files a
// launcher payload holds, the way any installer would, so the launcher under
// Wine can be timed against the host's own cost of making them. It copies
// every file of SOURCE into TARGET (made if missing): one listing of SOURCE,
// then for each file CreateFileW(CREATE_NEW), WriteFileW of its bytes, its
// time, CloseHandle. Built by bench/windows-run with mingw-w64.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

bool CopyOne(const std::wstring& from, const std::wstring& to, std::vector<char>& buffer) {
    HANDLE in = CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    HANDLE out = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    bool ok = out != INVALID_HANDLE_VALUE;
    for (DWORD got = 0; ok;) {
        ok = ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) != 0;
        if (!ok || got == 0) break;
        DWORD put = 0;
        ok = WriteFile(out, buffer.data(), got, &put, nullptr) != 0 && put == got;
    }
    FILETIME written;
    if (ok && GetFileTime(in, nullptr, nullptr, &written) != 0)
        ok = SetFileTime(out, nullptr, nullptr, &written) != 0;
    if (out != INVALID_HANDLE_VALUE) ok = CloseHandle(out) != 0 && ok;
    CloseHandle(in);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: plain_create SOURCE TARGET\n", stderr);
        return 2;
    }
    std::wstring source = argv[1], target = argv[2];
    CreateDirectoryW(target.c_str(), nullptr);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileExW((source + L"\\*").c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE) return 1;
    std::vector<std::wstring> names;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(found.cFileName);
    } while (FindNextFileW(find, &found) != 0);
    FindClose(find);
    std::vector<char> buffer(1 << 20);
    size_t made = 0;
    for (const std::wstring& name : names) {
        if (!CopyOne(source + L"\\" + name, target + L"\\" + name, buffer)) {
            std::fwprintf(stderr, L"plain_create: cannot make %ls\n", name.c_str());
            return 1;
        }
        ++made;
    }
    std::printf("%zu files\n", made);
    return 0;
}

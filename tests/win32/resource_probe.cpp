// A test helper that reads a built Windows program the way the system does,
// for the tests of the programs' architectures and resources under Wine: the
// kind of program the loader takes it for, its manifest, its version record
// and its icon. The program is loaded as data only, so a probe of one
// architecture reads programs of both. Output is UTF-8, one item a line.
//   resource_probe machine EXE    x86 or x64 (what GetBinaryType says)
//   resource_probe manifest EXE   the manifest's text (resource 1 of RT_MANIFEST)
//   resource_probe version EXE    FIXED a.b.c.d, then KEY<TAB>VALUE of the strings
//   resource_probe icons EXE      WIDTHxHEIGHT BITS ok|bad for each image of the
//                                 first icon group (ok: the system makes an icon of it)
// The wide forms of the system's names (RT_MANIFEST and the like).
#ifndef UNICODE
#define UNICODE
#endif
#include <windows.h>
// After <windows.h>, which it builds on.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void Print(const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

std::string Utf8(const wchar_t* text, int length = -1) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(size > 0 ? size : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    if (length < 0 && !out.empty()) out.pop_back();  // the terminator
    return out;
}

// The bytes of one resource of module, or false when it has none.
bool ResourceBytes(HMODULE module, const wchar_t* type, const wchar_t* name,
                   std::vector<unsigned char>* bytes) {
    HRSRC found = FindResourceW(module, name, type);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return false;
    const auto* begin = static_cast<const unsigned char*>(data);
    bytes->assign(begin, begin + SizeofResource(module, found));
    return true;
}

BOOL CALLBACK TakeFirstName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR context) {
    *reinterpret_cast<LPWSTR*>(context) = name;
    return FALSE;
}

#pragma pack(push, 2)
// An icon group's entry as the resource holds it.
struct GroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bits;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

int Icons(HMODULE module) {
    LPWSTR group = nullptr;
    EnumResourceNamesW(module, RT_GROUP_ICON, TakeFirstName, reinterpret_cast<LONG_PTR>(&group));
    std::vector<unsigned char> directory;
    if (group == nullptr || !ResourceBytes(module, RT_GROUP_ICON, group, &directory) ||
        directory.size() < 6)
        return 1;
    WORD count = static_cast<WORD>(directory[4] | directory[5] << 8);
    if (directory.size() < 6 + count * sizeof(GroupEntry)) return 1;
    for (WORD i = 0; i < count; ++i) {
        GroupEntry entry;
        std::memcpy(&entry, directory.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
        int width = entry.width == 0 ? 256 : entry.width;
        int height = entry.height == 0 ? 256 : entry.height;
        std::vector<unsigned char> image;
        bool ok = ResourceBytes(module, RT_ICON, MAKEINTRESOURCEW(entry.id), &image);
        HICON icon = ok ? CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()),
                                                   TRUE, 0x00030000, width, height, 0)
                        : nullptr;
        Print(std::to_string(width) + "x" + std::to_string(height) + " " +
              std::to_string(entry.bits) + (icon != nullptr ? " ok\n" : " bad\n"));
        if (icon != nullptr) DestroyIcon(icon);
    }
    return 0;
}

int Version(const wchar_t* file) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file, &ignored);
    std::vector<unsigned char> record(size);
    if (size == 0 || !GetFileVersionInfoW(file, 0, size, record.data())) return 1;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr)
        return 1;
    char text[64];
    std::snprintf(text, sizeof text, "FIXED %lu.%lu.%lu.%lu\n", fixed->dwFileVersionMS >> 16,
                  fixed->dwFileVersionMS & 0xFFFF, fixed->dwFileVersionLS >> 16,
                  fixed->dwFileVersionLS & 0xFFFF);
    Print(text);
    // The strings of the record's first translation.
    WORD* translation = nullptr;
    if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < 4)
        return 1;
    for (const wchar_t* key : {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName",
                               L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        wchar_t path[128];
        std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1],
                      key);
        wchar_t* value = nullptr;
        if (VerQueryValueW(record.data(), path, reinterpret_cast<void**>(&value), &length) &&
            value != nullptr)
            Print(Utf8(key) + "\t" + Utf8(value) + "\n");
    }
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 3) {
        Print("usage: resource_probe machine|manifest|version|icons EXE\n");
        return 2;
    }
    const std::wstring command = argv[1];
    const wchar_t* file = argv[2];
    if (command == L"machine") {
        DWORD kind = 0;
        if (!GetBinaryTypeW(file, &kind)) return 1;
        Print(kind == SCS_32BIT_BINARY ? "x86\n" : kind == SCS_64BIT_BINARY ? "x64\n" : "other\n");
        return 0;
    }
    if (command == L"version") return Version(file);
    HMODULE module =
        LoadLibraryExW(file, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return 1;
    int status = 2;
    if (command == L"manifest") {
        std::vector<unsigned char> manifest;
        status = ResourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(1), &manifest) ? 0 : 1;
        Print(std::string(manifest.begin(), manifest.end()));
    } else if (command == L"icons") {
        status = Icons(module);
    }
    FreeLibrary(module);
    return status;
}

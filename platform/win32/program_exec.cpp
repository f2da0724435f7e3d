// Starting the installer on Windows, the environment and the TEMP safety
// test. WinExec starts exactly the named file: CreateProcessW gets it as the
// application name and a quoted command line, so blanks in the path never
// split it into a shorter program name and arguments, and no search path or
// shell takes part. The started program inherits no handle.
#include <cstring>
#include <cwchar>

#include "windows_win32_internal.h"

namespace arq::win16 {
namespace {

constexpr uint16_t EXEC_STARTED = 33;
constexpr size_t VALUE_SIZE = 8192;

uint16_t ExecFailure(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
            return 2;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_DIRECTORY:
            return 3;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return 5;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return 8;
        case ERROR_BAD_EXE_FORMAT:
        case ERROR_EXE_MACHINE_TYPE_MISMATCH:
        case ERROR_BAD_FORMAT:
            return 11;
        default:
            return 0;
    }
}

// Rights that let their holder put files into a directory, take them out or
// change who may.
constexpr ACCESS_MASK WRITE_RIGHTS = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// The system and the administrators can change anything anyway; the user is
// the one asking.
bool TrustedSid(PSID sid, PSID user) {
    if (EqualSid(sid, user) != 0) return true;
    return IsWellKnownSid(sid, WinLocalSystemSid) != 0 ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) != 0;
}

// No entry of the list grants a right of WRITE_RIGHTS on the directory itself
// to anyone but a trusted SID. An entry for inheritance only does not count.
bool OnlyTrustedMayWrite(PACL dacl, PSID user) {
    if (dacl == nullptr) return false;  // no list at all: everyone may do everything
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) == 0) return false;
        auto* header = static_cast<ACE_HEADER*>(entry);
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            return false;  // a kind the test cannot judge
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & WRITE_RIGHTS) == 0) continue;
        if (!TrustedSid(reinterpret_cast<PSID>(&allowed->SidStart), user)) return false;
    }
    return true;
}

}  // namespace

uint16_t WinExec(const char* commandLine, int16_t showCommand) {
    win32::WidePath program;
    if (!win32::ResolveName(commandLine, &program)) return 2;
    wchar_t line[win32::WIDE_PATH_SIZE + 3];
    line[0] = L'"';
    std::wmemcpy(line + 1, program.text, program.length);
    line[program.length + 1] = L'"';
    line[program.length + 2] = L'\0';
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION process;
    if (CreateProcessW(program.text, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process) == 0)
        return ExecFailure(GetLastError());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return EXEC_STARTED;
}

// The value converted to UTF-8 lives until the next call; a value that does
// not convert or fit reads as unset.
const char* GetEnvironmentValue(const char* name) {
    static char value[VALUE_SIZE];
    wchar_t wideName[256];
    wchar_t wideValue[VALUE_SIZE];
    if (name == nullptr || !win32::Utf8ToWide(name, wideName, 256) || wideName[0] == L'\0')
        return nullptr;
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName, wideValue, VALUE_SIZE);
    if (length == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return nullptr;
        value[0] = '\0';
        return value;
    }
    if (length >= VALUE_SIZE || !win32::WideToUtf8(wideValue, length, value, sizeof value))
        return nullptr;
    return value;
}

// A directory of its own (no junction or link that could be turned elsewhere
// between this test and the writes), owned by the user or by the system, into
// which no one but the user, the system and the administrators may put files.
bool UsePrivateTempDirectory(const char* path) {
    win32::WidePath wide;
    win32::PinnedDirectory pinned;
    if (!win32::ResolveName(path, &wide) || !win32::PinDirectory(wide, &pinned)) return false;
    UserIdentity identity;
    PSID user = CurrentUserSid(&identity);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    bool ok = user != nullptr &&
              GetSecurityInfo(pinned.handle, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) == ERROR_SUCCESS &&
              owner != nullptr && TrustedSid(owner, user) && OnlyTrustedMayWrite(dacl, user);
    if (descriptor != nullptr) ::LocalFree(descriptor);
    win32::UnpinDirectory(&pinned);
    return ok;
}

}  // namespace arq::win16

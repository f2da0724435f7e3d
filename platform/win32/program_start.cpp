// The Windows part of the launcher's program start (the rest is shared, in
// platform/program_start.cpp). The system passes no previous instance on
// Win32, so a named mutex held for the whole run stands in for it: one per
// user in the session's Local\ namespace, named after the module and the
// user's SID, and never inherited by the started installer.
#include <cwchar>

#include "windows_win32_internal.h"

namespace arq::win16 {

namespace {

constinit HANDLE guard = nullptr;

// The user's SID as text ("S-1-5-21-..."); false when the token cannot say.
bool UserSidText(wchar_t* buffer, size_t size) {
    UserIdentity identity;
    PSID sid = CurrentUserSid(&identity);
    wchar_t* text = nullptr;
    if (sid == nullptr || ConvertSidToStringSidW(sid, &text) == 0) return false;
    bool fits = std::wcslen(text) < size;
    if (fits) std::wcscpy(buffer, text);
    ::LocalFree(text);
    return fits;
}

}  // namespace

// Without a guard (no SID, a name taken by an object of another kind or
// owner) the run goes on unguarded.
bool AnotherInstanceRuns(const char* moduleName) {
    if (guard != nullptr) return false;  // this process holds it already
    wchar_t sid[256];
    wchar_t module[64];
    if (!UserSidText(sid, sizeof sid / sizeof sid[0]) ||
        !win32::Utf8ToWide(moduleName != nullptr ? moduleName : "program", module,
                           sizeof module / sizeof module[0]))
        return false;
    wchar_t name[400];
    int written = std::swprintf(name, sizeof name / sizeof name[0], L"Local\\%ls-%ls", module, sid);
    if (written < 0) return false;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name);
    if (mutex == nullptr) return false;
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return true;
    }
    guard = mutex;  // held until the process ends
    return false;
}

PSID CurrentUserSid(UserIdentity* identity) {
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) == 0) return nullptr;
    DWORD length = 0;
    bool ok =
        GetTokenInformation(token, TokenUser, identity->raw, sizeof identity->raw, &length) != 0;
    CloseHandle(token);
    return ok ? reinterpret_cast<TOKEN_USER*>(identity->raw)->User.Sid : nullptr;
}

HINSTANCE ModuleOf(InstanceHandle instance) {
    return instance != nullptr ? reinterpret_cast<HINSTANCE>(instance) : GetModuleHandleW(nullptr);
}

InstanceHandle ThisInstance() {
    return reinterpret_cast<InstanceHandle>(GetModuleHandleW(nullptr));
}

int16_t FirstShowCommand() {
    STARTUPINFOW startup;
    GetStartupInfoW(&startup);
    return (startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? static_cast<int16_t>(startup.wShowWindow)
                                                         : WIN_SW_SHOWNORMAL;
}

}  // namespace arq::win16

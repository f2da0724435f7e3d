// The setup launcher's flow: WinMain's nine steps, the payload copy, the
// library session that unpacks it, and the error boxes. Every failure shows
// one text of the string table and skips the remaining steps.
#include "launcher/setup_flow.h"

#include <arq.hpp>

#include <cstring>

#include "launcher/resource_ids.h"
#include "launcher/resource_texts.h"

namespace arq::launcher {

using namespace arq::win16;

namespace {

// Bounded copy and append: false (buffer unchanged) when the text does not fit.
bool CopyText(char* buffer, size_t size, const char* text) {
    size_t length = std::strlen(text);
    if (length >= size) return false;
    std::memcpy(buffer, text, length + 1);
    return true;
}

bool AppendText(char* buffer, size_t size, const char* text) {
    size_t used = std::strlen(buffer);
    size_t length = std::strlen(text);
    if (used + length >= size) return false;
    std::memcpy(buffer + used, text, length + 1);
    return true;
}

OfStruct FreshOfStruct() {
    OfStruct record = {};
    record.cBytes = OFSTRUCT_BYTES;
    return record;
}

}  // namespace

// A TEMP the launcher may write into: short enough for every path derived
// from it, and a directory no one but the user can plant files in (a link
// named like the archive, or a read-only SETUP.EXE that extraction would pass
// over and the launcher would then start).
bool UsableTempDirectory(const char* value) {
    return TempLength(value) <= MAX_TEMP_LENGTH && UsePrivateTempDirectory(value);
}

size_t TempLength(const char* text) {
    auto byte = [text](size_t i) { return static_cast<unsigned char>(text[i]); };
    auto continues = [&byte](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    size_t units = 0;
    size_t i = 0;
    while (byte(i) != 0) {
        unsigned char lead = byte(i);
        // The sequence's length and the range of its second byte, which rules
        // out overlong forms, surrogates and code points past U+10FFFF.
        size_t size = 1;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            size = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            size = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            size = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        bool whole = size > 1 && byte(i + 1) >= low && byte(i + 1) <= high;
        for (size_t k = 2; whole && k < size; ++k) whole = continues(i + k);
        if (!whole) size = 1;  // a stray byte: one character of its own
        units += size == 4 ? 2 : 1;
        i += size;
    }
    return units;
}

void CentreWindow(WindowHandle dialog) {
    WinRect screen;
    int16_t width = GetSystemMetrics(WIN_SM_CXSCREEN);
    int16_t height = GetSystemMetrics(WIN_SM_CYSCREEN);
    SetRect(&screen, 0, 0, width, height);
    WinRect window;
    GetWindowRect(dialog, &window);
    int16_t x = CentredOrigin(screen.left, screen.right, window.left, window.right);
    int16_t y = CentredOrigin(screen.top, screen.bottom, window.top, window.bottom);
    SetWindowPos(dialog, nullptr, x, y, 0, 0, WIN_SWP_NOSIZE | WIN_SWP_NOZORDER);
}

int16_t CentredOrigin(int16_t screenLow, int16_t screenHigh, int16_t windowLow,
                      int16_t windowHigh) {
    // Each step wraps at 16 bits; C++ division truncates towards zero.
    auto spare = static_cast<int16_t>(screenHigh - screenLow - windowHigh + windowLow);
    auto half = static_cast<int16_t>(spare / 2);
    return static_cast<int16_t>(half + screenLow);
}

int16_t SetupDialogProc(WindowHandle, uint16_t, uint16_t, int32_t) {
    return WIN_FALSE;
}

void ShowSetupError(InstanceHandle instance, uint16_t id) {
    char text[MESSAGE_BUFFER_SIZE] = {};
    if (LoadStringResource(instance, id, text, MESSAGE_BUFFER_SIZE) == 0) return;
    ShowMessageBox(nullptr, text, TEXT_ERROR_CAPTION, WIN_MB_ICONHAND);
}

bool CopyPayloadToFile(InstanceHandle instance, const char* path, uint16_t id, uint16_t type) {
    ResourceHandle resource = LocateResource(instance, id, type);
    if (path == nullptr || path[0] == '\0' || resource == nullptr) return false;

    FileHandle input = AccessResource(instance, resource);
    if (input == WIN_HFILE_ERROR) {
        ShowSetupError(instance, IDS_RESOURCE_OPEN_FAILED);
        return false;
    }
    OfStruct record = FreshOfStruct();
    FileHandle output = OpenFile(path, &record, WIN_OF_CREATE);
    if (output == WIN_HFILE_ERROR) {
        ShowSetupError(instance, IDS_CREATE_FAILED);
        _lclose(input);
        return false;
    }
    uint32_t remaining = SizeofResource(instance, resource);
    void* buffer = LocalAlloc(WIN_LMEM_FIXED, COPY_CHUNK_SIZE);
    if (buffer == nullptr) {
        ShowSetupError(instance, IDS_NO_MEMORY);
        _lclose(output);
        _lclose(input);
        return false;
    }
    while (remaining != 0) {
        uint16_t piece =
            remaining > COPY_CHUNK_SIZE ? COPY_CHUNK_SIZE : static_cast<uint16_t>(remaining);
        remaining -= piece;
        uint16_t got = _lread(input, buffer, piece);
        // A failing read ends the copy: nothing of this piece is written.
        uint16_t failure = 0;
        if (got == WIN_LFILE_ERROR) {
            failure = IDS_RESOURCE_OPEN_FAILED;
        } else {
            // Only what was read is written; a short count (a full disk) is
            // as much a failure as -1.
            uint16_t put = _lwrite(output, buffer, got);
            if (put != got) failure = IDS_NO_DISK_SPACE;
        }
        if (failure != 0) {
            ShowSetupError(instance, failure);
            LocalFree(buffer);
            _lclose(output);
            _lclose(input);
            return false;
        }
    }
    LocalFree(buffer);
    _lclose(output);
    _lclose(input);
    return true;
}

namespace {

struct ExtractionReport {
    bool passedOver;
    bool installerExtracted;
};

// The installer's stored name may carry a directory; TEMP gets its file-name
// part, and names in TEMP are compared ignoring case.
bool IsInstallerName(const char* name) {
    const char* part = name;
    for (const char* p = name; *p != '\0'; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') part = p + 1;
    const char* wanted = INSTALLER_FILE_NAME + 1;  // without its '\'
    for (; *part != '\0' && *wanted != '\0'; ++part, ++wanted) {
        char c = (*part >= 'a' && *part <= 'z') ? static_cast<char>(*part - 'a' + 'A') : *part;
        if (c != *wanted) return false;
    }
    return *part == '\0' && *wanted == '\0';
}

void NoteExtraction(const ArqProgress* progress, void* context) {
    auto* report = static_cast<ExtractionReport*>(context);
    // A stop the user asked for while the pass runs: the library ends the
    // pass at its next chunk and takes away the entry it was writing.
    if (StopRequested()) ArqRequestAbort();
    if (progress->event == ARQ_EVENT_ENTRY_SKIPPED) report->passedOver = true;
    if (progress->event == ARQ_EVENT_ENTRY_DONE && progress->name != nullptr &&
        IsInstallerName(progress->name))
        report->installerExtracted = true;
}

}  // namespace

bool ExtractArchive(ArchiveOpener open, void* context, const char* destination,
                    bool* installerExtracted) {
    ExtractionReport report{false, false};
    ArqInit();
    ArqSetProgressHook(NoteExtraction, &report);
    int16_t result = open(context);
    if (result == ARQ_OK) result = ArqAddJob(EXTRACT_PATTERN, destination);
    // ArqOpen clears a stop request, so one that came earlier is made again.
    if (result == ARQ_OK && StopRequested()) ArqRequestAbort();
    if (result == ARQ_OK) result = ArqExecute();
    // A stop that came after the last entry still ends the run: the user
    // asked for no installer.
    if (result == ARQ_OK && StopRequested()) result = ARQ_ABORTED;
    if (result == ARQ_OK && report.passedOver) result = ARQ_FAILED;
    if (result != ARQ_OK) {
        // The session stays open: the program ends right after.
        ArqShutdown();
        return false;
    }
    ArqClose();
    ArqShutdown();
    *installerExtracted = report.installerExtracted;
    return true;
}

bool ExtractPayload(char* archivePath, const char* destination, bool* installerExtracted) {
    auto openByName = [](void* path) {
        return ArqOpen(static_cast<const char*>(path), ARQ_OPEN_READ_ONLY);
    };
    return ExtractArchive(openByName, archivePath, destination, installerExtracted);
}

bool DeletePayloadFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    OfStruct record = FreshOfStruct();
    OpenFile(path, &record, WIN_OF_DELETE);
    return true;
}

WindowHandle ShowProgressWindow(InstanceHandle instance) {
    WindowHandle dialog = CreateModelessDialog(instance, IDD_PROGRESS, nullptr,
                                               MakeDialogThunk(SetupDialogProc, instance));
    if (dialog != nullptr) {
        CentreWindow(dialog);
        ShowWindow(dialog, WIN_SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    return dialog;
}

int16_t WinMain(InstanceHandle instance, InstanceHandle previous, char*, int16_t) {
    // 1. Another copy runs: end at once, silently.
    if (previous != nullptr) return 0;

    // 2. The progress window, centred and painted once; the run goes on without it.
    WindowHandle dialog = ShowProgressWindow(instance);

    // 3. The TEMP directory and the archive path in it.
    char tempDir[TEMP_DIR_SIZE];
    char workPath[WORK_PATH_SIZE];
    std::memset(tempDir, 0, sizeof tempDir);
    std::memset(workPath, 0, sizeof workPath);
    const char* temp = GetEnvironmentValue(TEMP_VARIABLE);
    if (temp == nullptr) {
        ShowSetupError(instance, IDS_TEMP_NOT_SET);
    } else if (temp[0] != '\0') {
        // A TEMP that cannot be used is as good as none: the user must set another.
        if (!UsableTempDirectory(temp) || !CopyText(tempDir, sizeof tempDir, temp) ||
            !CopyText(workPath, sizeof workPath, temp) ||
            !AppendText(workPath, sizeof workPath, ARCHIVE_FILE_NAME)) {
            std::memset(tempDir, 0, sizeof tempDir);
            std::memset(workPath, 0, sizeof workPath);
            ShowSetupError(instance, IDS_TEMP_NOT_SET);
        }
    }

    // 4. to 8. Write the payload out, unpack it, delete it, start the installer.
    if (tempDir[0] != '\0' && workPath[0] != '\0' &&
        CopyPayloadToFile(instance, workPath, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE)) {
        bool installerExtracted = false;
        if (!ExtractPayload(workPath, tempDir, &installerExtracted)) {
            ShowSetupError(instance, IDS_INSTALL_FAILED);
        } else {
            DeletePayloadFile(workPath);
            std::memset(workPath, 0, sizeof workPath);
            // Only the installer this payload brought is started, never one
            // that an earlier setup left in TEMP.
            if (!installerExtracted) {
                ShowSetupError(instance, IDS_LAUNCH_FAILED);
            } else if (CopyText(workPath, sizeof workPath, tempDir) &&
                       AppendText(workPath, sizeof workPath, INSTALLER_FILE_NAME)) {
                uint16_t started = WinExec(workPath, WIN_SW_SHOWNORMAL);
                if (started < WIN_EXEC_FAILURE_LIMIT) ShowSetupError(instance, IDS_LAUNCH_FAILED);
            }
        }
    }

    // 9.
    if (dialog != nullptr) DestroyWindow(dialog);
    return 0;
}

}  // namespace arq::launcher

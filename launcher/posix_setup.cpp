// The launcher as Linux users start it: the install run (the payload unpacked
// into TEMP or into a private directory of its own, SETUP.EXE started with the
// user's arguments and waited for, the private directory removed) and the
// modes that only look at the payload or only unpack it.
#include "launcher/posix_setup.h"

#include <arq.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "launcher/resource_ids.h"
#include "launcher/resource_texts.h"
#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"
#include "platform/platform.h"
#include "platform/windows_services.h"

namespace arq::launcher {

using namespace arq::win16;

namespace {

constexpr const char* TMPDIR_VARIABLE = "TMPDIR";
constexpr const char* DEFAULT_TEMP_BASE = "/tmp";
constexpr const char* TEXT_PAYLOAD_CUT =
    "This setup file is incomplete: it ends before the data it carries. Copy it again.";
constexpr const char* TEXT_NO_PAYLOAD = "This setup file carries no files.";

// Where the payload goes: the directory, the archive file in it, and whether
// the launcher made that directory itself (then it removes it again).
struct Place {
    char directory[TEMP_DIR_SIZE] = {};
    char archive[WORK_PATH_SIZE] = {};
    bool own = false;
};

bool SetArchivePath(Place* place) {
    size_t length = std::strlen(place->directory);
    if (length > MAX_TEMP_LENGTH) return false;
    std::snprintf(place->archive, sizeof place->archive, "%s%s", place->directory,
                  ARCHIVE_FILE_NAME);
    return true;
}

// The base for a directory of the launcher's own: TMPDIR, else /tmp. Others
// may write there; the private directory made inside is the user's alone.
const char* TempBase() {
    const char* tmpdir = GetEnvironmentValue(TMPDIR_VARIABLE);
    return tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : DEFAULT_TEMP_BASE;
}

bool MakeOwnPlace(const char* base, Place* place) {
    if (!MakePrivateDirectory(base, place->directory, sizeof place->directory)) return false;
    place->own = true;
    if (SetArchivePath(place)) return true;
    RemovePrivateDirectory();
    place->own = false;
    return false;
}

// The install run's place: TEMP as the Windows launcher takes it when the
// user set one; without it a private directory of the launcher's own.
bool ChooseInstallPlace(Place* place) {
    const char* temp = GetEnvironmentValue(TEMP_VARIABLE);
    if (temp == nullptr || temp[0] == '\0') return MakeOwnPlace(TempBase(), place);
    if (!UsableTempDirectory(temp) || std::strlen(temp) >= sizeof place->directory) return false;
    std::memcpy(place->directory, temp, std::strlen(temp) + 1);
    return SetArchivePath(place);
}

// A scratch place for the modes that write nothing the user keeps: always a
// private directory, inside TEMP when set, else TMPDIR or /tmp.
bool ChooseScratchPlace(Place* place) {
    const char* temp = GetEnvironmentValue(TEMP_VARIABLE);
    return MakeOwnPlace(temp != nullptr && temp[0] != '\0' ? temp : TempBase(), place);
}

void ShowStop(const char* text) {
    ShowMessageBox(nullptr, text, TEXT_ERROR_CAPTION, WIN_MB_ICONHAND);
}

WindowHandle ShowProgress(InstanceHandle instance) {
    WindowHandle dialog = CreateModelessDialog(instance, IDD_PROGRESS, nullptr,
                                               MakeDialogThunk(SetupDialogProc, instance));
    if (dialog != nullptr) {
        CentreWindow(dialog);
        ShowWindow(dialog, WIN_SW_SHOWNORMAL);
        UpdateWindow(dialog);
    }
    return dialog;
}

// Writes the payload into the place; false (after its message) when it could
// not be written, silently when there is none.
bool WritePayload(InstanceHandle instance, const Place& place) {
    return CopyPayloadToFile(instance, place.archive, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE);
}

int InstallRun(InstanceHandle instance, const LaunchOptions& options) {
    WindowHandle dialog = options.quiet ? nullptr : ShowProgress(instance);
    int status = 0;
    Place place;
    if (PayloadCutShort()) {
        ShowStop(TEXT_PAYLOAD_CUT);
    } else if (!ChooseInstallPlace(&place)) {
        ShowSetupError(instance, IDS_TEMP_NOT_SET);
    } else if (WritePayload(instance, place)) {
        bool installerExtracted = false;
        if (!ExtractPayload(place.archive, place.directory, &installerExtracted)) {
            ShowSetupError(instance, IDS_INSTALL_FAILED);
        } else {
            DeletePayloadFile(place.archive);
            // Only the installer this payload brought is started.
            char installer[WORK_PATH_SIZE];
            std::snprintf(installer, sizeof installer, "%s%s", place.directory,
                          INSTALLER_FILE_NAME);
            std::vector<const char*> arguments;
            for (const std::string& argument : options.installerArguments)
                arguments.push_back(argument.c_str());
            if (!installerExtracted ||
                RunProgramAndWait(installer, arguments.data(), arguments.size(), &status) <
                    WIN_EXEC_FAILURE_LIMIT) {
                status = 0;
                ShowSetupError(instance, IDS_LAUNCH_FAILED);
            }
        }
    }
    if (place.own && options.keep) {
        std::fprintf(stderr, "Setup files kept in %s\n", place.directory);
    } else if (place.own) {
        RemovePrivateDirectory();
    }
    if (dialog != nullptr) DestroyWindow(dialog);
    // A stop box ends the run with 1 (FinishProgram); otherwise the installer's status.
    int finished = FinishProgram(0);
    return finished != 0 ? finished : status;
}

// The payload written to a scratch place and opened there by the library,
// read only. False (after a message) when there is nothing to open.
bool OpenScratchPayload(InstanceHandle instance, Place* place) {
    if (PayloadCutShort()) {
        ShowStop(TEXT_PAYLOAD_CUT);
        return false;
    }
    if (LocateResource(instance, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE) == nullptr) {
        ShowStop(TEXT_NO_PAYLOAD);
        return false;
    }
    if (!ChooseScratchPlace(place)) {
        ShowSetupError(instance, IDS_TEMP_NOT_SET);
        return false;
    }
    if (!WritePayload(instance, *place)) return false;
    ArqInit();
    int16_t result = ArqOpen(place->archive, ARQ_OPEN_READ_ONLY);
    if (result == ARQ_OK) return true;
    ArqShutdown();
    std::fprintf(stderr, "Setup Error: the files this setup carries cannot be read (%s).\n",
                 ArqResultName(result));
    return false;
}

struct Totals {
    unsigned long entries = 0;
    unsigned long long original = 0;
    unsigned long long compressed = 0;
    bool print = false;
};

void NoteEntry(const ArqEntryInfo* entry, void* context) {
    auto* totals = static_cast<Totals*>(context);
    ++totals->entries;
    totals->original += entry->originalSize;
    totals->compressed += entry->compressedSize;
    if (!totals->print) return;
    std::time_t when = static_cast<std::time_t>(entry->fileTime);
    char stamp[32] = "-";
    if (std::tm* utc = std::gmtime(&when))
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", utc);
    std::printf("%10lu %10lu  %s  %s\n", static_cast<unsigned long>(entry->originalSize),
                static_cast<unsigned long>(entry->compressedSize), stamp, entry->name);
}

struct CheckReport {
    unsigned long good = 0;
    std::vector<std::string> failed;
};

void NoteCheck(const ArqProgress* progress, void* context) {
    auto* report = static_cast<CheckReport*>(context);
    if (progress->name == nullptr) return;
    if (progress->event == ARQ_EVENT_ENTRY_DONE) ++report->good;
    if (progress->event == ARQ_EVENT_ENTRY_FAILED || progress->event == ARQ_EVENT_ENTRY_SKIPPED)
        report->failed.push_back(std::string(progress->name) + " (" +
                                 ArqResultName(progress->result) + ")");
}

int LookRun(InstanceHandle instance, LaunchMode mode) {
    Place place;
    int status = 1;
    if (OpenScratchPayload(instance, &place)) {
        Totals totals;
        totals.print = mode == LaunchMode::List;
        if (mode == LaunchMode::List)
            std::printf("%10s %10s  %-16s  %s\n", "Size", "Packed", "Date (UTC)", "Name");
        int16_t listed = ArqListEntries(NoteEntry, &totals);
        if (listed != ARQ_OK) {
            std::fprintf(stderr, "Setup Error: the list of files is damaged (%s).\n",
                         ArqResultName(listed));
        } else if (mode == LaunchMode::List) {
            std::printf("%10llu %10llu  %-16s  %lu entries\n", totals.original, totals.compressed,
                        "", totals.entries);
            status = 0;
        } else if (mode == LaunchMode::Info) {
            std::printf("Launcher: %s %s (Linux)\n", TEXT_PROGRESS_CAPTION, ArqVersion());
            std::printf("Entries: %lu\n", totals.entries);
            std::printf("Unpacked size: %llu bytes\n", totals.original);
            std::printf("Packed size: %llu bytes\n", totals.compressed);
            status = 0;
        }
        if (mode == LaunchMode::Check && listed == ARQ_OK) {
            CheckReport report;
            ArqSetProgressHook(NoteCheck, &report);
            int16_t result = ArqAddTestJob(EXTRACT_PATTERN);
            if (result == ARQ_OK) result = ArqExecute();
            ArqSetProgressHook(nullptr, nullptr);
            for (const std::string& name : report.failed) std::printf("FAILED  %s\n", name.c_str());
            if (result == ARQ_OK && report.failed.empty() && report.good == totals.entries) {
                std::printf("All %lu entries are intact.\n", totals.entries);
                status = 0;
            } else {
                std::printf("%lu of %lu entries are damaged (%s).\n", totals.entries - report.good,
                            totals.entries, ArqResultName(result));
            }
        }
        ArqClose();
        ArqShutdown();
    }
    if (place.own) RemovePrivateDirectory();
    FinishProgram(0);
    return status;
}

// Makes directory and the directories above it that are missing.
bool MakeDirectories(const std::string& directory) {
    for (size_t at = 1; at <= directory.size(); ++at) {
        if (at != directory.size() && directory[at] != '/') continue;
        std::string prefix = directory.substr(0, at);
        StatRecord record;
        if (PlatStat(prefix.c_str(), &record) == 0 && (record.mode & 0x4000) != 0) continue;
        if (PlatMakeDirectory(prefix.c_str()) != 0) return false;
    }
    return true;
}

int ExtractRun(InstanceHandle instance, const LaunchOptions& options) {
    Place place;
    int status = 1;
    if (!MakeDirectories(options.extractDirectory)) {
        std::fprintf(stderr, "Setup Error: cannot make the directory %s.\n",
                     options.extractDirectory.c_str());
    } else if (PayloadCutShort()) {
        ShowStop(TEXT_PAYLOAD_CUT);
    } else if (LocateResource(instance, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE) == nullptr) {
        ShowStop(TEXT_NO_PAYLOAD);
    } else if (!ChooseScratchPlace(&place)) {
        ShowSetupError(instance, IDS_TEMP_NOT_SET);
    } else if (WritePayload(instance, place)) {
        bool installer = false;
        if (ExtractPayload(place.archive, options.extractDirectory.c_str(), &installer)) {
            if (!options.quiet)
                std::printf("Unpacked into %s; nothing was started.\n",
                            options.extractDirectory.c_str());
            status = 0;
        } else {
            ShowSetupError(instance, IDS_INSTALL_FAILED);
        }
    }
    if (place.own) RemovePrivateDirectory();
    FinishProgram(0);
    return status;
}

}  // namespace

int RunLauncher(const LaunchOptions& options, const std::string& program) {
    if (options.mode == LaunchMode::Help) {
        std::fputs(LaunchUsage(program).c_str(), stdout);
        return 0;
    }
    ProgramStart start = {};
    StartProgram(&SetupResources(), &start);
    switch (options.mode) {
        case LaunchMode::Info:
        case LaunchMode::List:
        case LaunchMode::Check:
            return LookRun(start.instance, options.mode);
        case LaunchMode::Extract:
            return ExtractRun(start.instance, options);
        default:
            break;
    }
    // Another copy runs: end at once, silently.
    if (start.previous != nullptr) return FinishProgram(0);
    return InstallRun(start.instance, options);
}

}  // namespace arq::launcher

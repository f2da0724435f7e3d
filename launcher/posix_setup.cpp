// The launcher as Linux users start it: the install run (the payload unpacked
// into TEMP or into a private directory of its own, SETUP.EXE started with the
// user's arguments and waited for, the private directory removed) and the
// modes that only look at the payload or only unpack it, which read it where
// it lies in the launcher's own file and write no archive anywhere.
#include "launcher/posix_setup.h"

#include <arq.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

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
    if (TempLength(place->directory) > MAX_TEMP_LENGTH) return false;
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

void ShowStop(const char* text) {
    ShowMessageBox(nullptr, text, TEXT_ERROR_CAPTION, WIN_MB_ICONHAND);
}

// Writes the payload into the place; false (after its message) when it could
// not be written, silently when there is none.
bool WritePayload(InstanceHandle instance, const Place& place) {
    return CopyPayloadToFile(instance, place.archive, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE);
}

int InstallRun(InstanceHandle instance, const LaunchOptions& options) {
    WindowHandle dialog = options.quiet ? nullptr : ShowProgressWindow(instance);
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

// The library's reader over the payload where it lies in the launcher's own
// file, through the resource handle of the window services (a copy of the
// one descriptor the program opened at its start). That handle reads forward
// only: a seek ahead reads over the bytes between, a seek back takes a fresh
// handle at the payload's start (the library seeks back only to begin a walk
// and to retry an entry). The size is the resource's, as a copy would hold it.
class PayloadReader {
  public:
    PayloadReader(InstanceHandle instance, ResourceHandle resource)
        : instance_(instance),
          resource_(resource),
          reader_{Read, Seek, SizeofResource(instance, resource), this} {}
    PayloadReader(const PayloadReader&) = delete;
    PayloadReader& operator=(const PayloadReader&) = delete;
    ~PayloadReader() {
        if (file_ != WIN_HFILE_ERROR) _lclose(file_);
    }

    // False when the window services give no handle on the payload.
    bool Open() {
        file_ = AccessResource(instance_, resource_);
        return file_ != WIN_HFILE_ERROR;
    }
    const ArqReader* Reader() const { return &reader_; }

  private:
    static constexpr size_t FAILED = static_cast<size_t>(-1);
    static constexpr uint16_t PIECE = 0x8000;

    static size_t Read(void* context, void* buffer, size_t count) {
        auto* self = static_cast<PayloadReader*>(context);
        if (!self->MoveTo(self->wanted_)) return FAILED;
        size_t left = self->reader_.size - self->at_;
        size_t want = count < left ? count : left;
        auto* bytes = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        while (done < want) {
            size_t rest = want - done;
            auto piece = static_cast<uint16_t>(rest < PIECE ? rest : PIECE);
            uint16_t got = _lread(self->file_, bytes + done, piece);
            if (got == WIN_LFILE_ERROR) return self->Broken();
            done += got;
            self->at_ += got;
            if (got < piece) break;  // the file ends before its payload
        }
        self->wanted_ = self->at_;
        return done;
    }

    static int Seek(void* context, uint32_t offset) {
        auto* self = static_cast<PayloadReader*>(context);
        if (offset > self->reader_.size) return -1;
        self->wanted_ = offset;
        return 0;
    }

    // Brings the handle to offset; false when it cannot get there.
    bool MoveTo(uint32_t offset) {
        if (offset < at_ || file_ == WIN_HFILE_ERROR) {
            if (file_ != WIN_HFILE_ERROR) _lclose(file_);
            at_ = 0;
            if (!Open()) return false;
        }
        unsigned char skipped[PIECE];
        while (at_ < offset) {
            uint32_t rest = offset - at_;
            auto piece = static_cast<uint16_t>(rest < PIECE ? rest : PIECE);
            if (_lread(file_, skipped, piece) != piece) {
                Broken();
                return false;
            }
            at_ += piece;
        }
        return true;
    }

    // After a failed read the position is unknown: the next read starts over.
    size_t Broken() {
        _lclose(file_);
        file_ = WIN_HFILE_ERROR;
        return FAILED;
    }

    InstanceHandle instance_;
    ResourceHandle resource_;
    FileHandle file_ = WIN_HFILE_ERROR;
    uint32_t at_ = 0;      // where the handle stands
    uint32_t wanted_ = 0;  // where the library's next read starts
    ArqReader reader_;
};

// The payload found and its reader opened on it; false (after a message)
// when there is nothing to read.
bool OpenPayloadReader(InstanceHandle instance, std::unique_ptr<PayloadReader>* reader) {
    if (PayloadCutShort()) {
        ShowStop(TEXT_PAYLOAD_CUT);
        return false;
    }
    ResourceHandle resource = LocateResource(instance, PAYLOAD_RESOURCE_ID, PAYLOAD_RESOURCE_TYPE);
    if (resource == nullptr) {
        ShowStop(TEXT_NO_PAYLOAD);
        return false;
    }
    *reader = std::make_unique<PayloadReader>(instance, resource);
    if ((*reader)->Open()) return true;
    ShowSetupError(instance, IDS_RESOURCE_OPEN_FAILED);
    return false;
}

int16_t OpenSessionOnReader(void* reader) {
    return ArqOpenReader(static_cast<PayloadReader*>(reader)->Reader(), ARCHIVE_FILE_NAME + 1,
                         ARQ_OPEN_READ_ONLY);
}

// A read-only library session on the payload where it lies: nothing is
// written. False (after a message) when there is nothing to read.
bool OpenPayloadSession(InstanceHandle instance, std::unique_ptr<PayloadReader>* reader) {
    if (!OpenPayloadReader(instance, reader)) return false;
    ArqInit();
    int16_t result = OpenSessionOnReader(reader->get());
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
    std::unique_ptr<PayloadReader> reader;
    int status = 1;
    if (OpenPayloadSession(instance, &reader)) {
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

// Unpacks straight from the payload where it lies: no archive file is written.
int ExtractRun(InstanceHandle instance, const LaunchOptions& options) {
    std::unique_ptr<PayloadReader> reader;
    int status = 1;
    if (!MakeDirectories(options.extractDirectory)) {
        std::fprintf(stderr, "Setup Error: cannot make the directory %s.\n",
                     options.extractDirectory.c_str());
    } else if (OpenPayloadReader(instance, &reader)) {
        bool installer = false;
        if (ExtractArchive(OpenSessionOnReader, reader.get(), options.extractDirectory.c_str(),
                           &installer)) {
            if (!options.quiet)
                std::printf("Unpacked into %s; nothing was started.\n",
                            options.extractDirectory.c_str());
            status = 0;
        } else {
            ShowSetupError(instance, IDS_INSTALL_FAILED);
        }
    }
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

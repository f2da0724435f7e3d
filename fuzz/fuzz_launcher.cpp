// Fuzz target for the launcher's flow: the input is the payload. WinMain runs
// on the recording backend with TEMP in a scratch directory, the payload
// served as a resource (zero-filled to whole 256-byte units, as the
// launcher's resources are) and its archive file written for real, and the
// real archive library unpacks it. Whatever the payload:
//  - nothing is written outside TEMP, and a file beside it stays as it was;
//  - TEMP holds nothing but the archive and the file-name parts of the
//    payload's entries, no directory and no temporary file;
//  - at most one error box is shown; without one, the archive is gone and
//    the installer this run unpacked is started once, by its path in TEMP;
//  - a run without an error box leaves TEMP as a read-only session of the
//    library would have made it from the same archive;
//  - every block, handle and file-table slot is released when WinMain ends.
#include <arq.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"
#include "platform/platform.h"
#include "platform/testing/recording_windows.h"

namespace {

using arq::fuzzing::Require;
using arq::fuzzing::fs::path;
namespace recording = arq::win16::recording;

// Payloads whose entries claim more than this in all are not unpacked twice.
constexpr uint64_t MAX_OUTPUT = 1u << 20;

// The launcher's archive file, written through the library's own file table
// so that its names resolve as the library's do (case ignored, '\' or '/').
class LibraryFiles : public recording::FileSink {
  public:
    bool Create(const char* name) override {
        handle_ = arq::FileOpen(name, arq::OPEN_WRITE | arq::OPEN_CREATE);
        return handle_ >= 0;
    }
    uint16_t Write(const void* bytes, uint16_t count) override {
        return count == 0 ? 0 : arq::FileWrite(handle_, bytes, count);
    }
    void Close() override {
        arq::FileClose(handle_);
        handle_ = -1;
    }
    void Delete(const char* path) override {
        // Through the directory's handle, as the library removes files.
        std::string whole = path;
        size_t cut = whole.find_last_of("\\/");
        std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : whole.substr(0, cut);
        arq::PlatDir* dir = arq::PlatDirOpen(parent.c_str());
        if (dir == nullptr) return;
        arq::PlatDeleteAt(dir, whole.c_str() + (cut == std::string::npos ? 0 : cut + 1));
        arq::PlatDirClose(dir);
    }

  private:
    int16_t handle_ = -1;
};

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

struct Entry {
    std::string part;  // the file-name part, upper case
    uint32_t originalSize;
};

void Visit(const arq::ArqEntryInfo* entry, void* context) {
    std::string name = entry->name;
    size_t part = name.find_last_of("\\:");
    static_cast<std::vector<Entry>*>(context)->push_back(
        {Upper(part == std::string::npos ? name : name.substr(part + 1)), entry->originalSize});
}

// The payload's entries as the library reads them.
std::vector<Entry> Entries(const path& archive) {
    std::vector<Entry> entries;
    std::string name = archive.string();
    arq::ArqInit();
    if (arq::ArqOpen(name.data(), arq::ARQ_OPEN_READ_ONLY) == arq::ARQ_OK) {
        arq::ArqListEntries(Visit, &entries);
        arq::ArqClose();
    }
    arq::ArqShutdown();
    return entries;
}

// The same archive unpacked by a read-only session of the library alone.
bool Unpack(const path& archive, const path& destination) {
    std::string name = archive.string();
    arq::ArqInit();
    int16_t result = arq::ArqOpen(name.data(), arq::ARQ_OPEN_READ_ONLY);
    if (result == arq::ARQ_OK) result = arq::ArqAddJob("*.*", destination.c_str());
    if (result == arq::ARQ_OK) result = arq::ArqExecute();
    arq::ArqClose();
    arq::ArqShutdown();
    return result == arq::ARQ_OK;
}

std::vector<std::string> Starting(const std::vector<std::string>& calls, const std::string& start) {
    std::vector<std::string> found;
    for (const std::string& call : calls)
        if (call.rfind(start, 0) == 0) found.push_back(call);
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string payload = arq::fuzzing::Bytes(data, size);
    const path root = arq::fuzzing::FreshDirectory("L");
    const path temp = root / "TEMP";
    arq::fuzzing::fs::create_directories(temp);
    arq::fuzzing::fs::create_directories(root / "BESIDE");
    arq::fuzzing::WriteBytes(root / "BESIDE" / "KEEP.TXT", "beside TEMP");

    // What the library makes of the archive the launcher will write.
    const path reference = root / "REFERENCE";
    arq::fuzzing::fs::create_directories(reference);
    std::string padded = payload + std::string((256 - payload.size() % 256) % 256, '\0');
    arq::fuzzing::WriteBytes(reference / "PAYLOAD.ARQ", padded);
    uint64_t output = 0;
    std::vector<std::string> parts;
    for (const Entry& entry : Entries(reference / "PAYLOAD.ARQ")) {
        parts.push_back(entry.part);
        output += entry.originalSize;
    }
    if (output > MAX_OUTPUT) {
        arq::ResetAllState();
        return 0;
    }
    const bool unpacked = Unpack(reference / "PAYLOAD.ARQ", reference / "OUT");
    arq::ResetAllState();

    LibraryFiles files;
    recording::Script script;
    script.temp = temp.string();
    script.payload = payload;
    script.files = &files;
    recording::Reset(script);
    arq::win16::ProgramStart start = {};
    arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
    Require(arq::launcher::WinMain(start.instance, start.previous, start.commandLine,
                                   start.showCommand) == 0,
            "WinMain answered other than 0");
    Require(recording::LiveBlocks() == 0 && recording::OpenHandles() == 0,
            "the launcher kept a block or a handle");
    arq::fuzzing::RequireReleased("when WinMain ended");

    for (const std::string& found : arq::fuzzing::EverythingBelow(root)) {
        if (found == "TEMP" || found == "BESIDE" || found == "BESIDE/KEEP.TXT" ||
            found.rfind("REFERENCE", 0) == 0)
            continue;
        Require(found.rfind("TEMP/", 0) == 0, "written outside TEMP: " + found);
        const std::string name = Upper(found.substr(5));
        Require(name.find('/') == std::string::npos, "a directory in TEMP: " + found);
        Require(name == "MERIDOX.ARQ" || std::find(parts.begin(), parts.end(), name) != parts.end(),
                "a file in TEMP that no entry names: " + found);
        Require(arq::fuzzing::fs::is_regular_file(root / found), "not a plain file: " + found);
    }
    Require(arq::fuzzing::ReadBytes(root / "BESIDE" / "KEEP.TXT") == "beside TEMP",
            "the file beside TEMP changed");

    const std::vector<std::string>& calls = recording::Calls();
    const auto boxes = Starting(calls, "MessageBox");
    const auto started = Starting(calls, "WinExec");
    Require(boxes.size() <= 1, "more than one error box");
    Require(started.size() <= 1, "the installer started more than once");
    const bool archiveLeft = arq::fuzzing::fs::exists(temp / "MERIDOX.ARQ");
    if (!started.empty()) {
        Require(started[0] == "WinExec " + temp.string() + "\\SETUP.EXE 1",
                "started something else: " + started[0]);
        Require(boxes.empty(), "an error box and the installer started");
        Require(!archiveLeft, "the installer started with the archive still in TEMP");
        bool installer = false;
        for (const std::string& found : arq::fuzzing::EverythingBelow(temp))
            installer = installer || Upper(found) == "SETUP.EXE";
        Require(installer, "started an installer that is not in TEMP");
    }
    if (boxes.empty()) {
        Require(started.size() == 1, "no error box and no installer started");
        Require(unpacked, "the launcher unpacked what the library alone refuses");
        // The same files, byte for byte, as the library's own unpacking.
        std::vector<std::string> made = arq::fuzzing::EverythingBelow(temp);
        std::vector<std::string> expected = arq::fuzzing::EverythingBelow(reference / "OUT");
        Require(made == expected, "TEMP holds other files than the library unpacks");
        for (const std::string& file : made)
            Require(arq::fuzzing::ReadBytes(temp / file) ==
                        arq::fuzzing::ReadBytes(reference / "OUT" / file),
                    "other bytes than the library unpacks in " + file);
    }
    arq::ResetAllState();
    return 0;
}

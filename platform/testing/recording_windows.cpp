// The recording backend of the launcher's window services: logs each call with
// its arguments in order and answers from the test's script. It keeps one
// dialog, one payload resource and the handles the launcher opens on them.
#include "recording_windows.h"

#include <cstdio>
#include <cstring>

namespace arq::win16 {

// Stands in for the Windows calls the launcher makes: service calls write a line to one log,
// answer from the script and update the small state behind the counters. That state is a single
// State object reached through Current(). Reset has to come before StartProgram, which takes the
// previous instance from the script at that moment. Handles, blocks and the dialog are then
// tracked until _lclose, LocalFree or DestroyWindow gives them back, and a FileSink, when set,
// also receives the launcher's own file. The handle objects carry no data; only their addresses
// are compared.
struct WindowObject {
    int unused;
};
struct InstanceObject {
    int unused;
};
struct ResourceObject {
    int unused;
};

namespace recording {

namespace {

// Neither value equals the 1 that OpenFile answers for a delete, so that answer used as a handle
// shows up in the log as "bad-handle 1".
constexpr FileHandle RESOURCE_HANDLE = 3;
constexpr FileHandle FILE_HANDLE = 4;

// The defaults here are what a fresh run starts from: Reset assigns a new State, so a counter or
// flag added here is cleared without further code.
struct State {
    Script script;
    std::vector<std::string> calls;
    const ProgramResources* resources = nullptr;
    int reads = 0;
    int writes = 0;
    uint64_t bytesRead = 0;
    uint64_t bytesWritten = 0;
    int liveBlocks = 0;
    uint32_t payloadRead = 0;  // bytes of a given payload handed out so far
    bool resourceOpen = false;
    bool fileOpen = false;
    bool windowLive = false;
    WinRect rect = {};
};

// Returns a reference to a static built on first use, so callers change the shared state in place
// and no start-up order between files matters.
State& Current() {
    static State state;
    return state;
}

WindowObject dialog;
InstanceObject instance;
InstanceObject previous;
ResourceObject payload;
char commandLine[1];

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// An unknown handle is logged with its number instead of being rejected, so a test comparing the
// log sees which wrong value was passed.
std::string HandleName(FileHandle file) {
    if (file == RESOURCE_HANDLE) return "resource";
    if (file == FILE_HANDLE) return "file";
    return "bad-handle " + std::to_string(file);
}

std::string WindowName(WindowHandle window) {
    if (window == nullptr) return "null";
    return window == &dialog ? "dialog" : "bad-window";
}

}  // namespace

void Reset(const Script& script) {
    // The resources pointer is carried over the wipe because StartProgram, not the script,
    // supplies it. The script itself is copied, but its files pointer still refers to the test's
    // own sink.
    const ProgramResources* resources = Current().resources;
    Current() = State{};
    Current().script = script;
    Current().resources = resources;
}

void RequestStop() {
    Current().script.stopRequested = true;
}

const std::vector<std::string>& Calls() {
    return Current().calls;
}
void Record(const std::string& call) {
    Current().calls.push_back(call);
}
uint64_t BytesRead() {
    return Current().bytesRead;
}
uint64_t BytesWritten() {
    return Current().bytesWritten;
}
int LiveBlocks() {
    return Current().liveBlocks;
}
// At most 2, since there is one flag for the resource and one for the file: opening the same one
// twice still counts as a single open handle.
int OpenHandles() {
    return (Current().resourceOpen ? 1 : 0) + (Current().fileOpen ? 1 : 0);
}

}  // namespace recording

using recording::Current;
using recording::Record;

void StartProgram(const ProgramResources* resources, ProgramStart* start) {
    // Only the pointer is kept, so the resources must outlive later LoadStringResource calls,
    // including those after a Reset.
    Current().resources = resources;
    start->instance = &recording::instance;
    start->previous = Current().script.previousInstance ? &recording::previous : nullptr;
    start->commandLine = recording::commandLine;
    start->showCommand = WIN_SW_SHOWNORMAL;
}

int FinishProgram(int16_t entryResult) {
    return entryResult;
}

DialogProc MakeDialogThunk(DialogProc procedure, InstanceHandle) {
    Record("MakeProcInstance");
    return procedure;
}

WindowHandle CreateModelessDialog(InstanceHandle, uint16_t templateId, WindowHandle parent,
                                  DialogProc procedure) {
    Record("CreateDialog " + std::to_string(templateId) + " parent=" +
           recording::WindowName(parent) + (procedure != nullptr ? " proc" : " no-proc"));
    // The attempt is already in the log when a scripted failure returns; the window state stays
    // untouched, so a later DestroyWindow finds nothing live.
    if (Current().script.dialogFails) return nullptr;
    Current().windowLive = true;
    Current().rect = Current().script.windowRect;
    return &recording::dialog;
}

int16_t GetSystemMetrics(int16_t index) {
    Record("GetSystemMetrics " + std::to_string(index));
    if (index == WIN_SM_CXSCREEN) return Current().script.screenWidth;
    if (index == WIN_SM_CYSCREEN) return Current().script.screenHeight;
    return 0;
}

void SetRect(WinRect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    Record("SetRect " + std::to_string(left) + " " + std::to_string(top) + " " +
           std::to_string(right) + " " + std::to_string(bottom));
    *rect = WinRect{left, top, right, bottom};
}

// Answers the rectangle copied from the script when the dialog was created. SetWindowPos only
// logs, so a move does not change what is read here.
void GetWindowRect(WindowHandle window, WinRect* rect) {
    Record("GetWindowRect " + recording::WindowName(window));
    *rect = Current().rect;
}

int16_t SetWindowPos(WindowHandle window, WindowHandle insertAfter, int16_t x, int16_t y,
                     int16_t cx, int16_t cy, uint16_t flags) {
    Record("SetWindowPos " + recording::WindowName(window) + " after=" +
           recording::WindowName(insertAfter) + " " + std::to_string(x) + " " + std::to_string(y) +
           " " + std::to_string(cx) + " " + std::to_string(cy) + " " + recording::Hex(flags));
    return WIN_TRUE;
}

int16_t ShowWindow(WindowHandle window, int16_t command) {
    Record("ShowWindow " + recording::WindowName(window) + " " + std::to_string(command));
    return WIN_FALSE;
}

void UpdateWindow(WindowHandle window) {
    Record("UpdateWindow " + recording::WindowName(window));
}

int16_t DestroyWindow(WindowHandle window) {
    Record("DestroyWindow " + recording::WindowName(window));
    // Liveness is read before it is cleared, so the first destroy of the dialog answers WIN_TRUE
    // and a second one WIN_FALSE.
    bool live = window == &recording::dialog && Current().windowLive;
    Current().windowLive = false;
    return live ? WIN_TRUE : WIN_FALSE;
}

int16_t LoadStringResource(InstanceHandle, uint16_t id, char* buffer, int16_t size) {
    Record("LoadString " + std::to_string(id) + " " + std::to_string(size));
    const ProgramResources* resources = Current().resources;
    // Without resources, or with no room even for the terminator, the buffer is left as it was and
    // the answer is 0, the same as for an unknown id.
    if (resources == nullptr || size <= 0) return 0;
    for (uint16_t i = 0; i < resources->stringCount; ++i) {
        if (resources->strings[i].id != id) continue;
        size_t length = std::strlen(resources->strings[i].text);
        // One byte is held back for the terminator: a 5-letter string with size 5 is cut to 4
        // letters, the zero goes to buffer[4] and the answer is 4.
        if (length > static_cast<size_t>(size - 1)) length = static_cast<size_t>(size - 1);
        std::memcpy(buffer, resources->strings[i].text, length);
        buffer[length] = '\0';
        return static_cast<int16_t>(length);
    }
    return 0;
}

int16_t ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint16_t style) {
    Record("MessageBox owner=" + recording::WindowName(owner) + " " + recording::Hex(style) + " " +
           caption + ": " + text);
    return WIN_IDOK;
}

ResourceHandle LocateResource(InstanceHandle, uint16_t id, uint16_t type) {
    Record("FindResource " + std::to_string(id) + " " + std::to_string(type));
    return Current().script.payloadPresent ? &recording::payload : nullptr;
}

FileHandle AccessResource(InstanceHandle, ResourceHandle resource) {
    Record(std::string("AccessResource") +
           (resource == &recording::payload ? "" : " bad-resource"));
    if (Current().script.accessFails) return WIN_HFILE_ERROR;
    Current().resourceOpen = true;
    return recording::RESOURCE_HANDLE;
}

uint32_t SizeofResource(InstanceHandle, ResourceHandle resource) {
    Record(std::string("SizeofResource") +
           (resource == &recording::payload ? "" : " bad-resource"));
    const std::optional<std::string>& bytes = Current().script.payload;
    // Rounds up to whole 256-byte units: 300 bytes give 555 / 256 = 2 units, so 512, while exactly
    // 256 stay 256 and an empty payload gives 0. The scripted payloadSize counts only when no
    // bytes are given.
    if (bytes) return static_cast<uint32_t>((bytes->size() + 255) / 256 * 256);
    return Current().script.payloadSize;
}

FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style) {
    std::string kind = style == WIN_OF_CREATE   ? "create"
                       : style == WIN_OF_DELETE ? "delete"
                                                : "style " + recording::Hex(style);
    Record("OpenFile " + std::string(path) + " " + kind + " " + std::to_string(record->cBytes));
    recording::FileSink* files = Current().script.files;
    // Deletes are handled before createFails is looked at, so a test that makes creation fail can
    // still follow the clean-up. No handle is opened here.
    if (style == WIN_OF_DELETE) {
        if (files != nullptr) files->Delete(path);
        return 1;
    }
    // The scripted failure comes before the sink is asked, so it leaves no real file behind; a
    // sink that refuses gives the launcher the same answer.
    if (Current().script.createFails) return WIN_HFILE_ERROR;
    if (files != nullptr && !files->Create(path)) return WIN_HFILE_ERROR;
    Current().fileOpen = true;
    return recording::FILE_HANDLE;
}

// Settles the outcome from the script first, then logs the request with its result, and fills the
// buffer only when the read did not fail.
uint16_t _lread(FileHandle file, void* buffer, uint16_t count) {
    // Counts from 0 over reads of either handle, failed ones included. The script's default of -1
    // therefore never matches.
    int index = Current().reads++;
    uint16_t got = count;
    if (index == Current().script.readFailsAt) got = WIN_LFILE_ERROR;
    // Checked after the failure, so a short read wins if both name the same call. It applies only
    // when it really is shorter: a readShortCount of 100 leaves a request for 50 whole.
    if (index == Current().script.readShortAt && Current().script.readShortCount < count)
        got = Current().script.readShortCount;
    Record("_lread " + recording::HandleName(file) + " " + std::to_string(count) + " -> " +
           (got == WIN_LFILE_ERROR ? std::string("-1") : std::to_string(got)));
    if (got != WIN_LFILE_ERROR) {
        const std::optional<std::string>& bytes = Current().script.payload;
        if (bytes && file == recording::RESOURCE_HANDLE) {
            // The payload's bytes from where the last read ended, then zeros.
            uint32_t& done = Current().payloadRead;
            // The test against the size keeps the unsigned subtraction from wrapping once reads
            // have passed the end. With 300 bytes read 200 at a time, the second read finds 100
            // left, copies them and adds 100 zeros.
            size_t left = done < bytes->size() ? bytes->size() - done : 0;
            size_t copied = left < got ? left : got;
            if (copied > 0) std::memcpy(buffer, bytes->data() + done, copied);
            std::memset(static_cast<unsigned char*>(buffer) + copied, 0, got - copied);
            // Advances by the bytes handed out, zeros included, so after that second read it
            // stands at 400 and later reads give zeros only.
            done += got;
        } else {
            std::memset(buffer, 0x5A, got);
        }
        Current().bytesRead += got;
    }
    return got;
}

uint16_t _lwrite(FileHandle file, const void* buffer, uint16_t count) {
    int index = Current().writes++;
    uint16_t put = count;
    if (index == Current().script.writeFailsAt) put = WIN_LFILE_ERROR;
    // A short write takes one byte less, 511 of 512. An empty write is left alone, as 0 - 1 would
    // wrap to a huge count.
    if (index == Current().script.writeShortAt && count > 0) put = static_cast<uint16_t>(count - 1);
    recording::FileSink* files = Current().script.files;
    // The sink gets only the bytes the script lets through, and its own answer replaces the count,
    // so the log, bytesWritten and the launcher all see what it really took.
    if (files != nullptr && file == recording::FILE_HANDLE && put != WIN_LFILE_ERROR)
        put = files->Write(buffer, put);
    Record("_lwrite " + recording::HandleName(file) + " " + std::to_string(count) + " -> " +
           (put == WIN_LFILE_ERROR ? std::string("-1") : std::to_string(put)));
    if (put != WIN_LFILE_ERROR) Current().bytesWritten += put;
    return put;
}

FileHandle _lclose(FileHandle file) {
    Record("_lclose " + recording::HandleName(file));
    bool& open = file == recording::RESOURCE_HANDLE ? Current().resourceOpen : Current().fileOpen;
    bool was = open;
    // The sink is closed only while the file counts as open, so a repeated _lclose does not reach
    // it again and answers WIN_HFILE_ERROR.
    if (was && file == recording::FILE_HANDLE && Current().script.files != nullptr)
        Current().script.files->Close();
    open = false;
    return was ? 0 : WIN_HFILE_ERROR;
}

void* LocalAlloc(uint16_t flags, uint16_t bytes) {
    Record("LocalAlloc " + recording::Hex(flags) + " " + std::to_string(bytes));
    if (Current().script.allocFails) return nullptr;
    // Counted only after the scripted failure is ruled out, so a refused allocation does not look
    // like a block still held.
    ++Current().liveBlocks;
    return new unsigned char[bytes];
}

void* LocalFree(void* block) {
    Record("LocalFree");
    // Freeing null is logged but not counted. Other blocks must come from LocalAlloc, whose new[]
    // the delete[] below matches.
    if (block != nullptr) --Current().liveBlocks;
    delete[] static_cast<unsigned char*>(block);
    return nullptr;
}

uint16_t WinExec(const char* commandLine, int16_t showCommand) {
    Record("WinExec " + std::string(commandLine) + " " + std::to_string(showCommand));
    return Current().script.execResult;
}

const char* GetEnvironmentValue(const char* name) {
    Record("GetEnvironment " + std::string(name));
    if (std::strcmp(name, "TEMP") != 0 || !Current().script.temp) return nullptr;
    // Points into the script's own string, so the text is valid only until the next Reset replaces
    // the script.
    return Current().script.temp->c_str();
}

// A query rather than a service of the flow's: answered, not logged.
bool StopRequested() {
    return Current().script.stopRequested;
}

bool UsePrivateTempDirectory(const char* path) {
    Record("UsePrivateTempDirectory " + std::string(path));
    return Current().script.tempPrivate;
}

}  // namespace arq::win16

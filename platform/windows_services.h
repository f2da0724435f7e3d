// The Windows KERNEL and USER services the setup launcher calls, in the
// launcher's own terms: a modeless dialog and its placement, string and custom
// resources, message boxes, file creation and deletion, the local heap, program
// start and the environment. Backends: posix_windows/ (Linux), testing/ (a
// recording one for the launcher's flow), win32/ (the real API).
#ifndef ARQ_PLATFORM_WINDOWS_SERVICES_H
#define ARQ_PLATFORM_WINDOWS_SERVICES_H

#include <cstddef>
#include <cstdint>

// Everything lives in arq::win16. <windows.h> defines many of the Windows names
// as macros (CreateDialog, MessageBox, LoadString, FindResource, MakeProcInstance
// and all the OF_, SW_, SM_, MB_ constants), so those get names of our own here:
// services keep the Windows name where <windows.h> has a plain function and
// take a descriptive name where it has a macro; constants carry the prefix WIN_.
// This header can then be included before or after <windows.h>.
namespace arq::win16 {

struct WindowObject;
struct InstanceObject;
struct ResourceObject;
using WindowHandle = WindowObject*;      // null: no window
using InstanceHandle = InstanceObject*;  // null: no instance
using ResourceHandle = ResourceObject*;  // null: not found
using FileHandle = int16_t;              // -1 (WIN_HFILE_ERROR): no file

// A dialog procedure: window, message, 16-bit parameter, 32-bit parameter.
using DialogProc = int16_t (*)(WindowHandle window, uint16_t message, uint16_t wParam,
                               int32_t lParam);

struct WinRect {
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
};

// The record OpenFile fills in. Its size is the 136 bytes callers put in cBytes.
struct OfStruct {
    uint8_t cBytes;
    uint8_t fFixedDisk;
    uint16_t nErrCode;
    uint8_t reserved[4];
    char szPathName[128];
};
static_assert(sizeof(OfStruct) == 136);

// Fills in the record for path (null: no name) with a DOS error code, 0 for
// success.
void FillOfStruct(OfStruct* record, const char* path, uint16_t error);

inline constexpr FileHandle WIN_HFILE_ERROR = -1;
inline constexpr uint16_t WIN_LFILE_ERROR = 0xFFFF;  // _lread / _lwrite failure (-1 as UINT)

inline constexpr int16_t WIN_FALSE = 0;
inline constexpr int16_t WIN_TRUE = 1;

inline constexpr uint16_t WIN_WM_INITDIALOG = 0x0110;

inline constexpr int16_t WIN_SM_CXSCREEN = 0;
inline constexpr int16_t WIN_SM_CYSCREEN = 1;

inline constexpr int16_t WIN_SW_HIDE = 0;
inline constexpr int16_t WIN_SW_SHOWNORMAL = 1;

inline constexpr uint16_t WIN_SWP_NOSIZE = 0x0001;
inline constexpr uint16_t WIN_SWP_NOMOVE = 0x0002;
inline constexpr uint16_t WIN_SWP_NOZORDER = 0x0004;

inline constexpr uint16_t WIN_MB_OK = 0x0000;
inline constexpr uint16_t WIN_MB_ICONHAND = 0x0010;
inline constexpr int16_t WIN_IDOK = 1;

inline constexpr uint16_t WIN_OF_DELETE = 0x0200;
inline constexpr uint16_t WIN_OF_CREATE = 0x1000;

inline constexpr uint16_t WIN_LMEM_FIXED = 0x0000;

// WinExec results below this value are failures (2 file not found, 3 path not
// found, 5 access denied, 8 not enough memory, 11 bad executable format).
inline constexpr uint16_t WIN_EXEC_FAILURE_LIMIT = 32;

// Resources as a program carries them. Where the host has no resource compiler
// (POSIX), the program hands its string table and dialogs over at start.
struct DialogItemTemplate {
    uint16_t id;
    uint32_t style;
    int16_t x, y, cx, cy;  // dialog units
    const char* text;
};
struct DialogTemplate {
    uint16_t id;
    uint32_t style;
    int16_t x, y, cx, cy;  // dialog units
    const char* caption;
    uint16_t fontPoints;
    const char* fontName;
    const DialogItemTemplate* items;
    uint16_t itemCount;
};
struct StringResource {
    uint16_t id;
    const char* text;
};
struct ProgramResources {
    const char* moduleName;  // names the previous-instance guard
    const DialogTemplate* dialogs;
    uint16_t dialogCount;
    const StringResource* strings;
    uint16_t stringCount;
};

// What a Windows program receives at its entry.
struct ProgramStart {
    InstanceHandle instance;
    InstanceHandle previous;  // non-null when another copy of the program runs
    char* commandLine;
    int16_t showCommand;
};

// Program start and end on hosts where the system does not call the entry
// routine itself: StartProgram installs the resources and answers the entry's
// arguments (on POSIX it takes the previous-instance guard, held until the
// process ends); FinishProgram turns the entry's result into the exit status
// (on POSIX 1 when a message box with the stop icon was shown, else 0).
void StartProgram(const ProgramResources* resources, ProgramStart* start);
int FinishProgram(int16_t entryResult);

// Dialogs and windows.
DialogProc MakeDialogThunk(DialogProc procedure, InstanceHandle instance);  // MakeProcInstance
WindowHandle CreateModelessDialog(InstanceHandle instance, uint16_t templateId, WindowHandle parent,
                                  DialogProc procedure);  // CreateDialog
int16_t GetSystemMetrics(int16_t index);
void SetRect(WinRect* rect, int16_t left, int16_t top, int16_t right, int16_t bottom);
void GetWindowRect(WindowHandle window, WinRect* rect);
int16_t SetWindowPos(WindowHandle window, WindowHandle insertAfter, int16_t x, int16_t y,
                     int16_t cx, int16_t cy, uint16_t flags);
int16_t ShowWindow(WindowHandle window, int16_t command);
void UpdateWindow(WindowHandle window);
int16_t DestroyWindow(WindowHandle window);

// Strings and message boxes.
// LoadString: copies the string into buffer (at most size - 1 characters and
// a NUL) and answers the characters copied; 0 when there is no such string.
int16_t LoadStringResource(InstanceHandle instance, uint16_t id, char* buffer, int16_t size);
// MessageBox: answers the button that closed the box (WIN_IDOK).
int16_t ShowMessageBox(WindowHandle owner, const char* text, const char* caption, uint16_t style);

// Custom resources (numeric id and type).
ResourceHandle LocateResource(InstanceHandle instance, uint16_t id, uint16_t type);  // FindResource
// A read handle positioned at the resource's data, for _lread and _lclose.
FileHandle AccessResource(InstanceHandle instance, ResourceHandle resource);
// The resource's size in whole 256-byte units: the data and the zero bytes
// that fill its last unit. 0 for a null handle.
uint32_t SizeofResource(InstanceHandle instance, ResourceHandle resource);

// Files. OpenFile with WIN_OF_CREATE creates or truncates the file and opens
// it for writing; with WIN_OF_DELETE it deletes the file (answering a
// non-negative value). -1 on failure, with record->nErrCode set.
FileHandle OpenFile(const char* path, OfStruct* record, uint16_t style);
uint16_t _lread(FileHandle file, void* buffer, uint16_t count);         // bytes, or WIN_LFILE_ERROR
uint16_t _lwrite(FileHandle file, const void* buffer, uint16_t count);  // bytes, or WIN_LFILE_ERROR
FileHandle _lclose(FileHandle file);                                    // 0, or -1

// The local heap.
void* LocalAlloc(uint16_t flags, uint16_t bytes);  // null when refused
void* LocalFree(void* block);                      // null when released

// Starts the program named by the whole of commandLine and does not wait for
// it. Answers 32 or more on success, a failure code below 32 otherwise.
uint16_t WinExec(const char* commandLine, int16_t showCommand);

// The process environment: the value of name (exact, case-sensitive), or null.
const char* GetEnvironmentValue(const char* name);

// True when path is a directory that only its owner, the current user, may
// write: no one else can plant or replace files in it. On Windows 3.1 every
// existing directory qualifies. A directory that qualifies becomes the run's
// temporary directory: where the host resolves names through handles it is
// held open from here on, so later names below it cannot be turned elsewhere.
bool UsePrivateTempDirectory(const char* path);

// True once the user or the system has asked the program to stop: its
// window was closed, or the session ends. The request comes from the
// window's own thread at any time; the flow hands it on to the library
// (ArqRequestAbort) and ends through its failure path. Hosts without such a
// request answer false.
bool StopRequested();

// The Linux launcher's own services, for the conventions of Linux users that
// the Windows flow does not have (the posix_windows backend only).
//
// Notes the name the launcher was started by (argv[0]) and opens its own
// file at once, for hosts where the program cannot ask the system for it
// (no /proc/self/exe): called first thing, before the current directory
// changes. Where the system can say, its answer is taken instead.
void NoteProgramName(const char* argv0);
// True when the program carries a payload trailer whose payload is cut short:
// the trailer names more bytes than stand in front of it.
bool PayloadCutShort();
// Makes a new directory inside base that only the user may enter (0700, a
// fresh name made exclusively, never through a link) and holds it for the
// run: names below it resolve through that handle. Its path goes to path
// (size bytes). False, nothing left behind, when none can be made.
bool MakePrivateDirectory(const char* base, char* path, size_t size);
// Removes the directory MakePrivateDirectory made and everything in it, by
// handle, never through a link. False when there is none or something stayed.
bool RemovePrivateDirectory();
// Starts the program named by the whole of commandLine, as WinExec does,
// with arguments[0 .. count) after its own name and the directory that holds
// it as its working directory, and waits for it to end, passing SIGINT,
// SIGTERM and SIGHUP that a process sends the launcher on to it. Answers 32
// or more when it started, with its exit status in *status (128 + the signal
// when a signal ended it); otherwise a WinExec failure code below 32.
uint16_t RunProgramAndWait(const char* commandLine, const char* const* arguments, size_t count,
                           int* status);

}  // namespace arq::win16

#endif

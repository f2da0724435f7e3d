// The setup launcher's flow: the entry routine and its steps. It runs on the
// window services of platform/windows_services.h and the archive library's
// session interface, nothing else, so the same code serves every host and the
// recording backend can watch every call it makes.
#ifndef ARQ_LAUNCHER_SETUP_FLOW_H
#define ARQ_LAUNCHER_SETUP_FLOW_H

#include <arq.hpp>

#include <cstddef>
#include <cstdint>

#include "platform/windows_services.h"

namespace arq::launcher {

inline constexpr uint16_t COPY_CHUNK_SIZE = 4096;
inline constexpr int16_t MESSAGE_BUFFER_SIZE = 512;
inline constexpr uint8_t OFSTRUCT_BYTES = 136;

inline constexpr const char* TEMP_VARIABLE = "TEMP";
inline constexpr char ARCHIVE_FILE_NAME[] = "\\MERIDOX.ARQ";

// The archive path TEMP plus "\MERIDOX.ARQ" stays within the 253 characters
// the launcher's own path buffers were made for (241 characters of TEMP at
// most), on every host, however long a path the host's library takes.
// Characters are counted as the Windows API counts them, in UTF-16 units
// (TempLength), on every host, so one TEMP is good or bad for both launchers.
inline constexpr size_t LAUNCHER_MAX_PATH = 253;
inline constexpr size_t MAX_TEMP_LENGTH = LAUNCHER_MAX_PATH - (sizeof ARCHIVE_FILE_NAME - 1);

// The buffers hold their texts in UTF-8, where one UTF-16 unit takes at most
// three bytes: room for the longest TEMP whatever its characters.
inline constexpr size_t UTF8_BYTES_PER_UNIT = 3;
inline constexpr size_t TEMP_DIR_SIZE = UTF8_BYTES_PER_UNIT * MAX_TEMP_LENGTH + 1;
inline constexpr size_t WORK_PATH_SIZE = TEMP_DIR_SIZE + 16;  // and "\MERIDOX.ARQ" or "\SETUP.EXE"
static_assert(TEMP_DIR_SIZE <= arq::ARQ_MAX_DIRECTORY_PATH &&
              WORK_PATH_SIZE <= arq::ARQ_MAX_FULL_PATH);

// The length of text in UTF-16 units: one for each character of UTF-8 up to
// three bytes long, two for a four-byte one (outside the BMP), and one for
// each byte that is not part of well-formed UTF-8 (a byte-named directory on
// Linux counts as the single-byte characters it would be read as).
size_t TempLength(const char* text);

inline constexpr const char* INSTALLER_FILE_NAME = "\\SETUP.EXE";
inline constexpr const char* EXTRACT_PATTERN = "*.*";

// The entry routine: only the two instance handles are used. Always returns 0.
int16_t WinMain(win16::InstanceHandle instance, win16::InstanceHandle previous, char* commandLine,
                int16_t showCommand);

// A TEMP the launcher may write into: at most MAX_TEMP_LENGTH characters
// (TempLength), and a directory only the user can plant files in.
bool UsableTempDirectory(const char* value);

// Centres the window on the screen.
void CentreWindow(win16::WindowHandle dialog);

// The progress window, centred and painted once; null when it cannot be
// made (the run goes on without it).
win16::WindowHandle ShowProgressWindow(win16::InstanceHandle instance);

// Shows string id in a "Setup Error" box; nothing when the string is missing.
void ShowSetupError(win16::InstanceHandle instance, uint16_t id);

// Writes the payload resource to path in pieces of COPY_CHUNK_SIZE. True
// when it was written; otherwise false, after its own message (none when the
// path is empty or the resource is missing).
bool CopyPayloadToFile(win16::InstanceHandle instance, const char* path, uint16_t id,
                       uint16_t type);

// One read-only library session extracting every entry of the archive into
// destination. True when open, job and execute succeeded. The library
// upper-cases archivePath in place.
// *installerExtracted tells whether this run unpacked the installer itself.
// An entry passed over (a read-only file of that name in TEMP, say) fails the
// extraction: a file left from before must never be taken for this payload's.
// A stop request (StopRequested: the window was closed, the session ends)
// before the pass has ended fails it too, through the library's abort.
bool ExtractPayload(char* archivePath, const char* destination, bool* installerExtracted);

// What opens the archive for ExtractArchive: ArqOpen on a name, or
// ArqOpenReader on a reader; answers the library's result.
using ArchiveOpener = int16_t (*)(void* context);
// ExtractPayload with the session opened by open(context) after ArqInit.
bool ExtractArchive(ArchiveOpener open, void* context, const char* destination,
                    bool* installerExtracted);

// Deletes the file; false without doing anything for a null or empty path.
bool DeletePayloadFile(const char* path);

// The progress dialog's procedure: the dialog manager does all the work.
int16_t SetupDialogProc(win16::WindowHandle window, uint16_t message, uint16_t wParam,
                        int32_t lParam);

// The origin that centres a window span on a screen span, in signed 16-bit
// arithmetic with division truncating towards zero.
int16_t CentredOrigin(int16_t screenLow, int16_t screenHigh, int16_t windowLow, int16_t windowHigh);

}  // namespace arq::launcher

#endif

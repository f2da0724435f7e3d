// The recording backend of the launcher's window services: every call goes into
// one ordered log (as readable lines such as "OpenFile C:\TEMP\MERIDOX.ARQ
// create 136") and answers what the test's script says, so flow tests can make
// any service fail and check what the launcher did about it.
#ifndef ARQ_PLATFORM_TESTING_RECORDING_WINDOWS_H
#define ARQ_PLATFORM_TESTING_RECORDING_WINDOWS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows_services.h"

namespace arq::win16::recording {

// Where the launcher's own file (the archive it writes out) goes when a test
// runs the flow on real files: OpenFile's create and delete, _lwrite and
// _lclose of that file are handed on here besides going into the log.
class FileSink {
  public:
    virtual ~FileSink() = default;
    virtual bool Create(const char* path) = 0;                      // false: OpenFile answers -1
    virtual uint16_t Write(const void* bytes, uint16_t count) = 0;  // the bytes taken
    virtual void Close() = 0;
    virtual void Delete(const char* path) = 0;
};

struct Script {
    bool previousInstance = false;  // StartProgram answers a previous instance
    bool dialogFails = false;       // CreateDialog answers no window
    WinRect windowRect = {0, 0, 191, 69};
    int16_t screenWidth = 640;
    int16_t screenHeight = 480;
    std::optional<std::string> temp = "C:\\TEMP";  // the TEMP value; nullopt: not set
    bool tempPrivate = true;                       // UsePrivateTempDirectory's answer
    bool payloadPresent = true;                    // FindResource finds the payload
    uint32_t payloadSize = 8192;                   // SizeofResource
    bool accessFails = false;                      // AccessResource answers -1
    bool createFails = false;                      // OpenFile with OF_CREATE answers -1
    bool allocFails = false;                       // LocalAlloc answers null
    int readFailsAt = -1;                          // the n-th _lread (from 0) answers -1
    int readShortAt = -1;                          // the n-th _lread gives readShortCount bytes
    uint16_t readShortCount = 0;
    int writeFailsAt = -1;       // the n-th _lwrite answers -1
    int writeShortAt = -1;       // the n-th _lwrite takes one byte less
    uint16_t execResult = 33;    // WinExec's answer
    bool stopRequested = false;  // StopRequested's answer: the window was closed
    // The payload's bytes: SizeofResource then answers them in whole 256-byte
    // units and _lread hands them out followed by the zeros of the last unit.
    // Without them the payload is payloadSize bytes of 0x5A.
    std::optional<std::string> payload;
    FileSink* files = nullptr;  // real files for the launcher's own file; null: the log only
};

// Starts a fresh log under script; resources installed by StartProgram stay.
void Reset(const Script& script);
// The user closes the window now: StopRequested answers true from here on.
void RequestStop();
const std::vector<std::string>& Calls();
// For test doubles of other interfaces that log into the same order.
void Record(const std::string& call);

// Bytes the launcher was given by _lread and handed to _lwrite, in total.
uint64_t BytesRead();
uint64_t BytesWritten();
// Blocks from LocalAlloc not yet given back; handles not yet closed.
int LiveBlocks();
int OpenHandles();

}  // namespace arq::win16::recording

#endif

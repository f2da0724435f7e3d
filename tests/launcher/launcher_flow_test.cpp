// The launcher's flow on the recording backend and a scripted session: the
// order of the calls, every failure the launcher can meet and what follows it, the copy
// loop's pieces, and the centring arithmetic.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_session.h"
#include "launcher/resource_ids.h"
#include "launcher/resource_texts.h"
#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"
#include "platform/testing/recording_windows.h"

namespace {

using arq::launcher::WinMain;
using arq::testing::SessionScript;
using arq::win16::recording::Script;
using Calls = std::vector<std::string>;

Calls RunLauncher(const Script& script, const SessionScript& session = {}) {
    arq::win16::recording::Reset(script);
    arq::testing::ResetSession(session);
    arq::win16::ProgramStart start = {};
    arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
    EXPECT_EQ(WinMain(start.instance, start.previous, start.commandLine, start.showCommand), 0);
    return arq::win16::recording::Calls();
}

Calls Starting(const Calls& calls, const std::string& prefix) {
    Calls found;
    for (const auto& call : calls)
        if (call.rfind(prefix, 0) == 0) found.push_back(call);
    return found;
}

bool Has(const Calls& calls, const std::string& prefix) {
    return !Starting(calls, prefix).empty();
}

std::string Box(const char* text) {
    return std::string("MessageBox owner=null 0x10 " TEXT_ERROR_CAPTION ": ") + text;
}

std::string Repeat(const std::string& text, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += text;
    return out;
}

Script WithTemp(const char* temp) {
    Script script;
    script.temp = temp;
    return script;
}

// A good run makes every call in the order of its steps; ArqOpen upper-cases the
// archive path, so the delete names it upper-cased, while the installer path
// is rebuilt from TEMP as given.
TEST(LauncherFlow, GoodRunCallsEveryStepInOrder) {
    Calls expected = {
        "MakeProcInstance",
        "CreateDialog 101 parent=null proc",
        "GetSystemMetrics 0",
        "GetSystemMetrics 1",
        "SetRect 0 0 640 480",
        "GetWindowRect dialog",
        "SetWindowPos dialog after=null 224 205 0 0 0x5",
        "ShowWindow dialog 1",
        "UpdateWindow dialog",
        "GetEnvironment TEMP",
        "UsePrivateTempDirectory c:\\temp",
        "FindResource 100 256",
        "AccessResource",
        "OpenFile c:\\temp\\MERIDOX.ARQ create 136",
        "SizeofResource",
        "LocalAlloc 0x0 4096",
        "_lread resource 4096 -> 4096",
        "_lwrite file 4096 -> 4096",
        "_lread resource 4096 -> 4096",
        "_lwrite file 4096 -> 4096",
        "LocalFree",
        "_lclose file",
        "_lclose resource",
        "ArqInit",
        "ArqOpen c:\\temp\\MERIDOX.ARQ 0x10",
        "ArqAddJob *.* c:\\temp",
        "ArqExecute",
        "ArqClose",
        "ArqShutdown",
        "OpenFile c:\\temp\\MERIDOX.ARQ delete 136",
        "WinExec c:\\temp\\SETUP.EXE 1",
        "DestroyWindow dialog",
    };
    EXPECT_EQ(RunLauncher(WithTemp("c:\\temp")), expected);
    EXPECT_EQ(arq::win16::recording::LiveBlocks(), 0);
    EXPECT_EQ(arq::win16::recording::OpenHandles(), 0);
}

// A second copy ends before touching anything: no window, no message.
TEST(LauncherFlow, PreviousInstanceEndsAtOnce) {
    Script script;
    script.previousInstance = true;
    EXPECT_EQ(RunLauncher(script), Calls{});
}

// Without a window the run goes on: nothing is centred, shown or destroyed.
TEST(LauncherFlow, FailedDialogLeavesTheRunWithoutAWindow) {
    Script script;
    script.dialogFails = true;
    Calls calls = RunLauncher(script);
    EXPECT_FALSE(Has(calls, "SetWindowPos"));
    EXPECT_FALSE(Has(calls, "ShowWindow"));
    EXPECT_FALSE(Has(calls, "DestroyWindow"));
    EXPECT_EQ(calls.back(), "WinExec C:\\TEMP\\SETUP.EXE 1");
}

// A TEMP that is missing, empty, too long for the archive path or open to
// other users ends the run before anything is written; only an empty one is
// silent. The window is destroyed last.
TEST(LauncherFlow, UnusableTempEndsTheRunBeforeAnyWrite) {
    struct Case {
        const char* what;
        Script script;
        Calls messages;
    };
    Script missing;
    missing.temp.reset();
    Script unsafe;
    unsafe.tempPrivate = false;
    std::string tooLong(arq::launcher::MAX_TEMP_LENGTH + 1, 'T');
    // One character over in accented letters (two bytes each), and in
    // characters outside the BMP (two UTF-16 units each).
    std::string accentedTooLong = "C:\\" + Repeat("\u00e9", arq::launcher::MAX_TEMP_LENGTH - 2);
    std::string wideTooLong = "C:\\\u00e9" + Repeat("\U0001F600", 119);
    std::vector<Case> cases = {
        {"missing", missing, {Box(TEXT_TEMP_NOT_SET)}},
        {"empty", WithTemp(""), {}},
        {"too long", WithTemp(tooLong.c_str()), {Box(TEXT_TEMP_NOT_SET)}},
        {"accented, too long", WithTemp(accentedTooLong.c_str()), {Box(TEXT_TEMP_NOT_SET)}},
        {"outside the BMP, too long", WithTemp(wideTooLong.c_str()), {Box(TEXT_TEMP_NOT_SET)}},
        {"not private", unsafe, {Box(TEXT_TEMP_NOT_SET)}},
    };
    for (const auto& c : cases) {
        Calls calls = RunLauncher(c.script);
        EXPECT_EQ(Starting(calls, "MessageBox"), c.messages) << c.what;
        EXPECT_FALSE(Has(calls, "FindResource")) << c.what;
        EXPECT_FALSE(Has(calls, "OpenFile")) << c.what;
        EXPECT_EQ(calls.back(), "DestroyWindow dialog") << c.what;
    }
}

// The longest TEMP accepted gives an archive path of 253 characters, whole,
// however many bytes its characters take in UTF-8: a TEMP of 128 accented
// characters (253 bytes) is far from the limit.
TEST(LauncherFlow, LongestTempKeepsTheWholeArchivePath) {
    const size_t longest = arq::launcher::MAX_TEMP_LENGTH;
    ASSERT_EQ(longest + std::strlen("\\MERIDOX.ARQ"), 253u);
    const std::vector<std::string> temps = {
        std::string(longest, 'T'),
        "C:\\" + Repeat("\u00e9", 125),          // 128 characters
        "C:\\" + Repeat("\u00e9", longest - 3),  // 482 bytes
        "C:\\" + Repeat("\u65e5", longest - 3),  // CJK: 717 bytes
        "C:\\" + Repeat("\U0001F600", 119),      // 241 units in 479 bytes
    };
    for (const std::string& temp : temps) {
        SCOPED_TRACE(temp);
        Calls calls = RunLauncher(WithTemp(temp.c_str()));
        EXPECT_TRUE(Has(calls, "OpenFile " + temp + "\\MERIDOX.ARQ create"));
        EXPECT_TRUE(Has(calls, "WinExec " + temp + "\\SETUP.EXE 1"));
        EXPECT_FALSE(Has(calls, "MessageBox"));
    }
}

// TEMP is measured in UTF-16 units, as Windows counts it: one for each
// character of up to three UTF-8 bytes, two outside the BMP, and one for
// every byte of a broken or overlong sequence (a Linux directory name may
// hold any bytes).
TEST(LauncherFlow, TempLengthCountsUtf16Units) {
    struct Case {
        const char* text;
        size_t units;
    };
    const Case cases[] = {
        {"", 0},
        {"C:\\TEMP", 7},
        {"caf\u00e9", 4},
        {"\u65e5\u672c\u8a9e", 3},
        {"\U0001F600", 2},
        {"a\U0010FFFFb", 4},
        {"\xff", 1},
        {"\xc3", 1},              // cut short at the end
        {"\xc3(", 2},             // cut short by a plain byte
        {"\xe6\x97", 2},          // three-byte sequence cut short
        {"\xc0\xaf", 2},          // overlong '/'
        {"\xe0\x80\xaf", 3},      // overlong, three bytes
        {"\xed\xa0\x80", 3},      // a surrogate
        {"\xf4\x90\x80\x80", 4},  // past U+10FFFF
        {"\x80\x80", 2},          // continuations alone
    };
    for (const Case& c : cases)
        EXPECT_EQ(arq::launcher::TempLength(c.text), c.units) << testing::PrintToString(c.text);
}

// Each failure of the copy shows its own text (none for a missing payload),
// releases the buffer and every handle it opened, and stops the run: a failed
// read or write is the last transfer, and nothing is written that was not read.
TEST(LauncherFlow, CopyFailuresShowTheirTextAndReleaseEverything) {
    struct Case {
        const char* what;
        Script script;
        Calls messages;
        const char* absent;  // a step the failure must skip
        size_t reads, writes;
    };
    Script noPayload, noAccess, noCreate, noMemory, writeFails, shortWrite, readFails;
    noPayload.payloadPresent = false;
    noAccess.accessFails = true;
    noCreate.createFails = true;
    noMemory.allocFails = true;
    writeFails.writeFailsAt = 1;
    shortWrite.writeShortAt = 0;
    readFails.readFailsAt = 1;
    for (Script* script : {&writeFails, &shortWrite, &readFails}) script->payloadSize = 5 * 4096;
    std::vector<Case> cases = {
        {"no payload", noPayload, {}, "AccessResource", 0, 0},
        {"access fails", noAccess, {Box(TEXT_RESOURCE_OPEN_FAILED)}, "OpenFile", 0, 0},
        {"create fails", noCreate, {Box(TEXT_CREATE_FAILED)}, "LocalAlloc", 0, 0},
        {"no memory", noMemory, {Box(TEXT_NO_MEMORY)}, "_lread", 0, 0},
        {"write fails", writeFails, {Box(TEXT_NO_DISK_SPACE)}, "ArqInit", 2, 2},
        {"short write", shortWrite, {Box(TEXT_NO_DISK_SPACE)}, "ArqInit", 1, 1},
        {"read fails", readFails, {Box(TEXT_RESOURCE_OPEN_FAILED)}, "ArqInit", 2, 1},
    };
    for (const auto& c : cases) {
        Calls calls = RunLauncher(c.script);
        EXPECT_EQ(Starting(calls, "MessageBox"), c.messages) << c.what;
        EXPECT_FALSE(Has(calls, c.absent)) << c.what;
        EXPECT_FALSE(Has(calls, "ArqInit")) << c.what;
        EXPECT_EQ(Starting(calls, "_lread").size(), c.reads) << c.what;
        EXPECT_EQ(Starting(calls, "_lwrite").size(), c.writes) << c.what;
        EXPECT_EQ(calls.back(), "DestroyWindow dialog") << c.what;
        EXPECT_EQ(arq::win16::recording::LiveBlocks(), 0) << c.what;
        EXPECT_EQ(arq::win16::recording::OpenHandles(), 0) << c.what;
        EXPECT_LE(arq::win16::recording::BytesWritten(), arq::win16::recording::BytesRead())
            << c.what;
    }
}

// The payload moves in pieces of 4096 bytes and a last smaller piece.
TEST(LauncherFlow, PayloadIsCopiedInWholePieces) {
    struct Case {
        uint32_t size;
        std::vector<uint16_t> pieces;
    };
    std::vector<Case> cases = {
        {4096, {4096}}, {2 * 4096, {4096, 4096}}, {3 * 4096, {4096, 4096, 4096}}, {4097, {4096, 1}},
        {256, {256}},
    };
    for (const auto& c : cases) {
        Script script;
        script.payloadSize = c.size;
        Calls calls = RunLauncher(script);
        Calls reads, writes;
        for (uint16_t piece : c.pieces) {
            std::string n = std::to_string(piece);
            reads.push_back("_lread resource " + n + " -> " + n);
            writes.push_back("_lwrite file " + n + " -> " + n);
        }
        EXPECT_EQ(Starting(calls, "_lread"), reads) << c.size;
        EXPECT_EQ(Starting(calls, "_lwrite"), writes) << c.size;
        EXPECT_EQ(arq::win16::recording::BytesWritten(), c.size);
    }
}

// A short read is written as read, no more, and the copy goes on.
TEST(LauncherFlow, ShortReadWritesOnlyWhatWasRead) {
    Script script;
    script.readShortAt = 0;
    script.readShortCount = 100;
    Calls calls = RunLauncher(script);
    EXPECT_EQ(Starting(calls, "_lwrite"),
              (Calls{"_lwrite file 100 -> 100", "_lwrite file 4096 -> 4096"}));
    EXPECT_TRUE(Has(calls, "ArqInit"));
}

// A failing open, job or execute shows text 7 once, shuts the library down
// without closing the session, and keeps the archive file.
TEST(LauncherFlow, LibraryFailureShowsText7OnceAndSkipsTheClose) {
    SessionScript open, job, execute;
    open.open = arq::ARQ_FILE_ERROR;
    job.job = arq::ARQ_BAD_ARGUMENT;
    execute.execute = arq::ARQ_CRC_ERROR;
    struct Case {
        const char* what;
        SessionScript session;
        const char* lastLibraryCall;
    };
    for (const auto& c : std::vector<Case>{{"open", open, "ArqOpen"},
                                           {"job", job, "ArqAddJob"},
                                           {"execute", execute, "ArqExecute"}}) {
        Calls calls = RunLauncher(Script{}, c.session);
        Calls library = Starting(calls, "Arq");
        ASSERT_GE(library.size(), 2u) << c.what;
        EXPECT_EQ(library.back(), "ArqShutdown") << c.what;
        EXPECT_EQ(library[library.size() - 2].rfind(c.lastLibraryCall, 0), 0u) << c.what;
        EXPECT_FALSE(Has(calls, "ArqClose")) << c.what;
        EXPECT_EQ(Starting(calls, "MessageBox"), Calls{Box(TEXT_INSTALL_FAILED)}) << c.what;
        EXPECT_FALSE(Has(calls, "OpenFile C:\\TEMP\\MERIDOX.ARQ delete")) << c.what;
        EXPECT_FALSE(Has(calls, "WinExec")) << c.what;
        EXPECT_EQ(calls.back(), "DestroyWindow dialog") << c.what;
    }
}

// A stop the user asks for (the window closed, the session ending) goes to
// the library's abort however early it came, even before ArqOpen cleared the
// library's request, and ends the run through the failure path: text 7 once,
// the archive kept, nothing started. One that comes after the last entry
// still starts nothing.
TEST(LauncherFlow, StopRequestAbortsThePassAndEndsWithText7) {
    const std::vector<std::string> entries = {"README.TXT", "SETUP.EXE", "DATA.BIN"};
    struct Case {
        const char* what;
        bool stoppedBefore;
        int stopAfter;
        bool abortBeforeExecute;
        bool abortRequested;
    };
    for (const auto& c : std::vector<Case>{
             {"before the run", true, -1, true, true},
             {"after the first entry", false, 1, false, true},
             {"after the last entry", false, 3, false, false},
         }) {
        Script script;
        script.stopRequested = c.stoppedBefore;
        SessionScript session;
        session.extracted = entries;
        session.stopAfter = c.stopAfter;
        Calls calls = RunLauncher(script, session);
        Calls library = Starting(calls, "Arq");
        auto at = [&](const char* name) {
            return std::find(library.begin(), library.end(), name) - library.begin();
        };
        EXPECT_EQ(Has(calls, "ArqRequestAbort"), c.abortRequested) << c.what;
        if (c.abortRequested) {
            EXPECT_EQ(at("ArqRequestAbort") < at("ArqExecute"), c.abortBeforeExecute) << c.what;
        }
        EXPECT_EQ(Starting(calls, "MessageBox"), Calls{Box(TEXT_INSTALL_FAILED)}) << c.what;
        EXPECT_FALSE(Has(calls, "ArqClose")) << c.what;
        EXPECT_FALSE(Has(calls, "OpenFile C:\\TEMP\\MERIDOX.ARQ delete")) << c.what;
        EXPECT_FALSE(Has(calls, "WinExec")) << c.what;
        EXPECT_EQ(calls.back(), "DestroyWindow dialog") << c.what;
    }
}

// Only an installer this run extracted is started: an entry passed over
// (a read-only file of its name in TEMP) fails the extraction with text 7,
// and a payload without SETUP.EXE shows text 8 without starting anything.
TEST(LauncherFlow, OnlyAnInstallerJustExtractedIsStarted) {
    SessionScript passedOver;
    passedOver.passedOver = {"SETUP.EXE"};
    SessionScript noInstaller;
    noInstaller.extracted = {"README.TXT", "SETUP.EXE.TXT"};
    SessionScript inDirectory;
    inDirectory.extracted = {"BIN\\setup.exe"};
    struct Case {
        const char* what;
        SessionScript session;
        Calls boxes;
        bool started;
    };
    for (const auto& c : std::vector<Case>{
             {"passed over", passedOver, {Box(TEXT_INSTALL_FAILED)}, false},
             {"no installer", noInstaller, {Box(TEXT_LAUNCH_FAILED)}, false},
             {"stored in a directory", inDirectory, {}, true},
         }) {
        Calls calls = RunLauncher(Script{}, c.session);
        EXPECT_EQ(Starting(calls, "MessageBox"), c.boxes) << c.what;
        EXPECT_EQ(Has(calls, "WinExec C:\\TEMP\\SETUP.EXE 1"), c.started) << c.what;
    }
}

// The close's result is not examined: the run goes on to start the installer.
TEST(LauncherFlow, FailedCloseIsNotAFailure) {
    SessionScript session;
    session.close = arq::ARQ_FAILED;
    Calls calls = RunLauncher(Script{}, session);
    EXPECT_TRUE(Has(calls, "WinExec C:\\TEMP\\SETUP.EXE 1"));
    EXPECT_EQ(Starting(calls, "MessageBox"), Calls{});
}

// WinExec results below 32 are failures (text 8); 32 and above are started programs.
TEST(LauncherFlow, WinExecBelow32ShowsText8) {
    struct Case {
        uint16_t result;
        bool failed;
    };
    for (const auto& c : std::vector<Case>{{0, true},
                                           {2, true},
                                           {5, true},
                                           {11, true},
                                           {31, true},
                                           {32, false},
                                           {33, false},
                                           {0xFFFF, false}}) {
        Script script;
        script.execResult = c.result;
        Calls calls = RunLauncher(script);
        EXPECT_EQ(Starting(calls, "MessageBox"),
                  c.failed ? Calls{Box(TEXT_LAUNCH_FAILED)} : Calls{})
            << c.result;
        EXPECT_EQ(calls.back(), "DestroyWindow dialog") << c.result;
    }
}

// An id missing from the string table shows no box at all.
TEST(LauncherFlow, MissingStringShowsNothing) {
    arq::win16::recording::Reset(Script{});
    arq::win16::ProgramStart start = {};
    arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
    arq::launcher::ShowSetupError(start.instance, 2);
    EXPECT_EQ(arq::win16::recording::Calls(), Calls{"LoadString 2 512"});
}

// Every text of the string table reaches the box whole.
TEST(LauncherFlow, EveryStringLoadsWhole) {
    struct Case {
        uint16_t id;
        const char* text;
    };
    for (const auto& c : std::vector<Case>{{IDS_TEMP_NOT_SET, TEXT_TEMP_NOT_SET},
                                           {IDS_RESOURCE_OPEN_FAILED, TEXT_RESOURCE_OPEN_FAILED},
                                           {IDS_CREATE_FAILED, TEXT_CREATE_FAILED},
                                           {IDS_NO_MEMORY, TEXT_NO_MEMORY},
                                           {IDS_NO_DISK_SPACE, TEXT_NO_DISK_SPACE},
                                           {IDS_INSTALL_FAILED, TEXT_INSTALL_FAILED},
                                           {IDS_LAUNCH_FAILED, TEXT_LAUNCH_FAILED}}) {
        arq::win16::recording::Reset(Script{});
        arq::win16::ProgramStart start = {};
        arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
        arq::launcher::ShowSetupError(start.instance, c.id);
        EXPECT_EQ(Starting(arq::win16::recording::Calls(), "MessageBox"), Calls{Box(c.text)});
    }
}

// Centring works in signed 16-bit steps and truncates towards zero.
TEST(LauncherFlow, CentringArithmetic) {
    struct Case {
        int16_t screenLow, screenHigh, windowLow, windowHigh, origin;
    };
    for (const auto& c : std::vector<Case>{
             {0, 640, 0, 191, 224},        // odd spare: 449 / 2
             {0, 480, 0, 69, 205},         //
             {0, 640, 10, 110, 270},       // a window not at the origin
             {0, 100, 0, 103, -1},         // larger than the screen: -3 / 2 is -1, not -2
             {0, 32000, 0, -32000, -768},  // 64000 wraps to -1536 at 16 bits
             {100, 300, 0, 50, 175},       // a screen not at the origin
         }) {
        EXPECT_EQ(
            arq::launcher::CentredOrigin(c.screenLow, c.screenHigh, c.windowLow, c.windowHigh),
            c.origin)
            << c.screenHigh << " " << c.windowLow << " " << c.windowHigh;
    }
    Script script;
    script.windowRect = {0, 0, 703, 500};
    EXPECT_TRUE(Has(RunLauncher(script), "SetWindowPos dialog after=null -31 -10 0 0 0x5"));
}

// DeletePayloadFile does nothing for a null or empty path and answers zero;
// otherwise it deletes through OpenFile and answers non-zero.
TEST(LauncherFlow, DeletePayloadFileNeedsAPath) {
    arq::win16::recording::Reset(Script{});
    EXPECT_EQ(arq::launcher::DeletePayloadFile(nullptr), 0);
    EXPECT_EQ(arq::launcher::DeletePayloadFile(""), 0);
    EXPECT_EQ(arq::win16::recording::Calls(), Calls{});
    EXPECT_NE(arq::launcher::DeletePayloadFile("C:\\TEMP\\MISSING.ARQ"), 0);
    EXPECT_EQ(arq::win16::recording::Calls(), Calls{"OpenFile C:\\TEMP\\MISSING.ARQ delete 136"});
}

// The dialog procedure leaves every message to the dialog manager.
TEST(LauncherFlow, DialogProcedureHandlesNothing) {
    for (uint16_t message : {arq::win16::WIN_WM_INITDIALOG, uint16_t{0x0010}, uint16_t{0x0111}})
        EXPECT_EQ(arq::launcher::SetupDialogProc(nullptr, message, 0, 0), arq::win16::WIN_FALSE);
}

}  // namespace

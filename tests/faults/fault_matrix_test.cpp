// The count-up fault matrix: every operation of the library (extract, test,
// add, delete, the commit of a rewrite) and the launcher's whole flow runs
// again and again with the n-th allocation, or the n-th call of one host
// operation, failing, for n = 0, 1, 2 ... until a run meets no fault, so
// every point where something can fail is reached once. After each run:
// nothing leaked, a failure was reported unless the fault was harmless by
// the library's rules, and what stands on disk is the old state or the
// complete new one, with no temporary file left but those the rules keep.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"
#include "platform/fault_injection.h"
#include "platform/platform.h"
#include "platform/testing/recording_windows.h"
#include "tests/archive/writing_fixture.h"
#include "tests/support/internal_access.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;

// The name the library gives the archive it makes from "PACK".
constexpr const char* ARCHIVE = "PACK.arq";
using testing::CompressibleText;
using testing::RandomBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

// One kind of fault: the n-th allocation, or the n-th call of a host
// operation failing once (or from there on, as a disk that is full stays full).
struct FaultKind {
    const char* name;
    bool memory;
    PlatFaultOp op;
    int failures;  // 1: that call only; -1: every call from it on
    // Every delete fails too, so the cleanup after the fault cannot remove
    // what it made: the temporary files it leaves are the only ones allowed.
    bool refuseDeletes = false;
};

// Set while a kind with refuseDeletes runs, for the checks.
constinit bool deletesRefused = false;

constexpr FaultKind KINDS[] = {
    {"alloc", true, PlatFaultOp::Open, 1},
    {"open", false, PlatFaultOp::Open, 1},
    {"create", false, PlatFaultOp::CreateExclusive, 1},
    {"read", false, PlatFaultOp::Read, 1},
    {"write", false, PlatFaultOp::Write, 1},
    {"write ENOSPC", false, PlatFaultOp::Write, -1},
    {"seek", false, PlatFaultOp::Seek, 1},
    {"flush", false, PlatFaultOp::Sync, 1},
    {"close", false, PlatFaultOp::Close, 1},
    {"close ENOSPC", false, PlatFaultOp::Close, -1},
    {"rename", false, PlatFaultOp::Rename, 1},
    {"delete", false, PlatFaultOp::Delete, 1},
    {"mode", false, PlatFaultOp::SetMode, 1},
    {"time", false, PlatFaultOp::SetTime, 1},
    {"mkdir", false, PlatFaultOp::MakeDirectory, 1},
    {"free space", false, PlatFaultOp::FreeSpace, 1},
    {"write, no delete", false, PlatFaultOp::Write, 1, true},
};

// Arms one fault for the part of a run that an operation chooses.
class FaultPoint {
  public:
    FaultPoint(const FaultKind& kind, long n) : kind_(kind), n_(n) {}
    void Arm() {
        MemResetControls();
        PlatFaultClear();
        if (kind_.memory)
            MemFailAfter(n_);
        else
            PlatFaultArm(kind_.op, static_cast<int>(n_), kind_.failures);
        if (kind_.refuseDeletes) PlatFaultArm(PlatFaultOp::Delete, 0);
    }
    void Disarm() {
        hit_ = hit_ || (kind_.memory ? MemRefusedCount() > 0 : PlatFaultCalls(kind_.op) > n_);
        MemResetControls();
        PlatFaultClear();
    }
    bool hit() const { return hit_; }

  private:
    const FaultKind& kind_;
    long n_;
    bool hit_ = false;
};

// Open descriptors of this process: a stream or directory handle the library
// forgot to close shows up here.
long OpenDescriptors() {
    long count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

bool IsTemporary(const std::string& file) {
    return file.size() > 4 && file.substr(file.size() - 4) == ".$$$";
}

std::vector<std::string> Leftovers(const fs::path& root) {
    std::vector<std::string> names;
    for (const std::string& file : testing::FilesBelow(root.string()))
        if (IsTemporary(file)) names.push_back(file);
    return names;
}

// One operation of the matrix. Prepare runs once, without faults; Run does
// the operation once from the prepared state with the fault armed where it
// applies and answers whether the caller was told of a failure; Check looks
// at what the run left. Harmless names the kinds whose faults the operation
// may absorb and still succeed (its state must then be the complete new one).
struct Operation {
    const char* name;
    std::function<void()> prepare;
    std::function<bool(FaultPoint&)> run;  // true: the caller was told of a failure
    std::function<void(bool failed)> check;
    std::set<std::string> harmless;
};

// The files an extraction writes and what stands there before it.
const std::map<std::string, std::string>& SourceFiles() {
    static const std::map<std::string, std::string> files = {
        {"A.TXT", CompressibleText(9000, "alpha")},
        {"B.BIN", RandomBytes(5000, 3)},
        {"C.TXT", CompressibleText(70000, "gamma")},
        {"D.ZIP", "stored as it is"},
    };
    return files;
}

// An archive made by the library from SourceFiles (in SRC), as PACK.ARQ.
void MakeSourceArchive() {
    fs::create_directory("SRC");
    for (const auto& [name, bytes] : SourceFiles()) WriteFileBytes(fs::path("SRC") / name, bytes);
    ArqSetThreads(1);
    testing::SessionResults made = testing::RunWritingSession("PACK", testing::Adding({"SRC\\*"}));
    ASSERT_EQ(made.close, ARQ_OK);
}

void ExpectOnly(const fs::path& dir, const std::set<std::string>& allowed) {
    for (const std::string& file : testing::FilesBelow(dir.string()))
        EXPECT_TRUE(allowed.count(file) != 0 || (deletesRefused && IsTemporary(file)))
            << dir / file << " should not be there";
}

// Extraction: A.TXT over an old file in OUT, the others into OUT\NEW, which
// the pass makes.
Operation Extraction() {
    static std::string archive;
    auto restore = [] {
        fs::remove_all("OUT");
        WriteFileBytes(ARCHIVE, archive);
        fs::create_directory("OUT");
        WriteFileBytes("OUT/A.TXT", "the old A");
    };
    return {
        "extract",
        [] {
            MakeSourceArchive();
            archive = ReadFileBytes(ARCHIVE);
        },
        [restore](FaultPoint& fault) {
            restore();
            ArqInit();
            char name[] = "PACK.arq";
            fault.Arm();
            int16_t open = ArqOpen(name, ARQ_OPEN_READ_ONLY);
            int16_t result = open;
            if (open == ARQ_OK) {
                result = ArqAddJob("A.TXT", "OUT\\");
                if (result == ARQ_OK) result = ArqAddJob("*", "OUT\\NEW\\");
                if (result == ARQ_OK) result = ArqExecute();
                ArqClose();
            }
            ArqShutdown();
            fault.Disarm();
            return result != ARQ_OK;
        },
        [](bool failed) {
            EXPECT_TRUE(ReadFileBytes(ARCHIVE) == archive) << "the archive changed";
            std::string a = ReadFileBytes("OUT/A.TXT");
            EXPECT_TRUE(a == "the old A" || a == SourceFiles().at("A.TXT")) << "A.TXT half-written";
            EXPECT_TRUE(failed || a == SourceFiles().at("A.TXT")) << "A.TXT old after success";
            for (const auto& [name, bytes] : SourceFiles()) {
                if (name == "A.TXT") continue;
                fs::path target = fs::path("OUT/NEW") / name;
                if (fs::exists(target))
                    EXPECT_TRUE(ReadFileBytes(target) == bytes) << target << " half-written";
                else
                    EXPECT_TRUE(failed) << target << " missing after success";
            }
            ExpectOnly("OUT", {"A.TXT", "NEW/B.BIN", "NEW/C.TXT", "NEW/D.ZIP"});
        },
        // A refused allocation where a smaller buffer does the work too (the
        // decoder's output falls back to its 4096-byte window); a position
        // asked only in case the entry fails; the close of the archive, which
        // was only read; a directory that is there already; the target's mode
        // and time, set once its data is complete, whose results the rules
        // do not examine; a new file that cannot be made without a name is
        // made with one.
        {"alloc", "seek", "close", "close ENOSPC", "mkdir", "mode", "time", "create"},
    };
}

// A test pass reads the archive and writes nothing anywhere.
Operation TestPass() {
    static std::string archive;
    return {
        "test",
        [] {
            MakeSourceArchive();
            archive = ReadFileBytes(ARCHIVE);
        },
        [](FaultPoint& fault) {
            ArqInit();
            char name[] = "PACK.arq";
            fault.Arm();
            int16_t result = ArqOpen(name, ARQ_OPEN_READ_ONLY);
            if (result == ARQ_OK) {
                result = ArqAddTestJob("*");
                if (result == ARQ_OK) result = ArqExecute();
                ArqClose();
            }
            ArqShutdown();
            fault.Disarm();
            return result != ARQ_OK;
        },
        [](bool) {
            EXPECT_TRUE(ReadFileBytes(ARCHIVE) == archive) << "the archive changed";
            ExpectOnly(".", {ARCHIVE, "SRC/A.TXT", "SRC/B.BIN", "SRC/C.TXT", "SRC/D.ZIP"});
        },
        // As for an extraction: the smaller buffer, the position not needed,
        // the close of a file that was only read.
        {"alloc", "seek", "close", "close ENOSPC"},
    };
}

// The writing sessions share one fixture: PACK.ARQ made from SRC, and a
// rewrite whose archive without faults is the reference. A fault may send
// the rewrite down another road that is as good (a file stored because its
// compressed stream was abandoned, smaller buffers), so a new archive is
// judged by what it holds: every entry it should have, each whole.
struct Rewrite {
    std::string old;
    std::string made;
    std::map<std::string, std::string> entries;  // what the new archive holds
    testing::SessionJobs jobs;
    uint16_t threads = 1;  // the archive is the same for any count
};

// The entries of an archive file and their contents, unpacked without
// faults; empty when it does not unpack whole.
std::map<std::string, std::string> Contents(const std::string& archive) {
    std::map<std::string, std::string> contents;
    fs::remove_all("CHECK");
    fs::create_directory("CHECK");
    WriteFileBytes("CHECK.ARQ", ReadFileBytes(archive));
    if (testing::ExtractAll("CHECK.ARQ", "CHECK\\") == ARQ_OK)
        for (const std::string& name : testing::FilesBelow("CHECK"))
            contents[name] = ReadFileBytes(fs::path("CHECK") / name);
    fs::remove_all("CHECK");
    fs::remove("CHECK.ARQ");
    return contents;
}

bool IsCompleteNew(const Rewrite& rewrite, const std::string& file) {
    std::string bytes = ReadFileBytes(file);
    return bytes == rewrite.made || (bytes != rewrite.old && Contents(file) == rewrite.entries);
}

void PrepareRewrite(Rewrite& rewrite) {
    MakeSourceArchive();
    rewrite.old = ReadFileBytes(ARCHIVE);
    fs::create_directory("NEW");
    WriteFileBytes("NEW/A.TXT", CompressibleText(12000, "delta"));
    WriteFileBytes("NEW/N.BIN", RandomBytes(3000, 11));
    ArqSetThreads(1);
    ASSERT_EQ(testing::RunWritingSession("PACK", rewrite.jobs).close, ARQ_OK);
    rewrite.made = ReadFileBytes(ARCHIVE);
    ASSERT_NE(rewrite.made, rewrite.old);
    rewrite.entries = Contents(ARCHIVE);
    ASSERT_FALSE(rewrite.entries.empty());
}

// The whole session, or its ArqClose alone, under the fault.
bool RunRewrite(const Rewrite& rewrite, FaultPoint& fault, bool closeOnly) {
    for (const std::string& name : Leftovers(".")) fs::remove(name);
    WriteFileBytes(ARCHIVE, rewrite.old);
    ArqInit();
    ArqSetThreads(rewrite.threads);
    std::string name = "PACK";
    if (!closeOnly) fault.Arm();
    int16_t result = ArqOpen(name.data(), 0);
    if (result == ARQ_OK) {
        for (const std::string& pattern : rewrite.jobs.add)
            if (result == ARQ_OK) result = ArqAddFileJob(pattern.c_str());
        for (const std::string& pattern : rewrite.jobs.remove)
            if (result == ARQ_OK) result = ArqAddDeleteJob(pattern.c_str());
        int16_t executed = result == ARQ_OK ? ArqExecute() : result;
        if (closeOnly) fault.Arm();
        int16_t closed = ArqClose();
        result = executed != ARQ_OK ? executed : closed;
    }
    if (closeOnly) fault.Disarm();
    ArqShutdown();
    if (!closeOnly) fault.Disarm();
    return result != ARQ_OK;
}

void CheckRewrite(const Rewrite& rewrite, bool failed) {
    ASSERT_TRUE(fs::exists(ARCHIVE)) << "the archive is gone";
    bool old = ReadFileBytes(ARCHIVE) == rewrite.old;
    bool made = !old && IsCompleteNew(rewrite, ARCHIVE);
    EXPECT_TRUE(old || made) << "the archive is neither the old one nor the complete new one";
    EXPECT_TRUE(failed || made) << "success reported with the old archive in place";
    // The one file the rules keep: the complete new archive under its
    // temporary name, when it could not take the archive's place.
    for (const std::string& name : Leftovers(".")) {
        EXPECT_TRUE(failed) << name << " left after success";
        if (deletesRefused) continue;  // whatever the failed pass had made of it
        EXPECT_TRUE(IsCompleteNew(rewrite, name)) << name << " is not the complete new archive";
        EXPECT_TRUE(old) << name << " kept although the new archive is in place";
    }
}

// What a rewrite absorbs and still ends with the complete new archive: a
// refused allocation where a smaller buffer does the work; a probe that only
// confirms the archive's name still means the locked file; a compressor's read
// or write that fails (its stream is abandoned and the file stored, read again
// whole and checked against its size); a position asked only in case the
// entry fails; the close of a file that was only read; the mode the new
// archive takes over from the old one, whose result the rules do not examine.
const std::set<std::string> REWRITE_ABSORBS = {
    "alloc", "open", "read", "write", "write, no delete", "seek", "close", "close ENOSPC", "mode"};

Operation Writing(const char* name, std::vector<std::string> add, std::vector<std::string> remove,
                  bool closeOnly, uint16_t threads = 1) {
    auto rewrite = std::make_shared<Rewrite>();
    rewrite->threads = threads;
    rewrite->jobs.add = std::move(add);
    rewrite->jobs.remove = std::move(remove);
    return {
        name,
        [rewrite] { PrepareRewrite(*rewrite); },
        [rewrite, closeOnly](FaultPoint& fault) { return RunRewrite(*rewrite, fault, closeOnly); },
        [rewrite](bool failed) { CheckRewrite(*rewrite, failed); },
        REWRITE_ABSORBS,
    };
}

// The launcher's own file goes through the host streams, so the fault
// switch reaches the payload's copy as it reaches the library.
class HostFileSink : public win16::recording::FileSink {
  public:
    ~HostFileSink() override {
        if (dir_ != nullptr) PlatDirClose(dir_);
    }
    // The file's directory is opened with it, so that the delete goes
    // through that handle, as the library removes files.
    bool Create(const char* path) override {
        std::string whole = path;
        size_t cut = whole.find_last_of("\\/");
        std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : whole.substr(0, cut);
        if (dir_ == nullptr) dir_ = PlatDirOpen(parent.c_str());
        if (dir_ == nullptr) return false;
        stream_ = PlatOpen(path, "wb");
        return stream_ != nullptr;
    }
    uint16_t Write(const void* bytes, uint16_t count) override {
        return stream_ != nullptr ? static_cast<uint16_t>(PlatWrite(stream_, bytes, count)) : 0;
    }
    void Close() override {
        if (stream_ != nullptr) PlatClose(stream_);
        stream_ = nullptr;
    }
    // The launcher deletes only the file it made, in that directory.
    void Delete(const char* path) override {
        const char* leaf = std::strrchr(path, '\\');
        if (const char* slash = std::strrchr(path, '/'); slash != nullptr && slash > leaf)
            leaf = slash;
        if (dir_ != nullptr) PlatDeleteAt(dir_, leaf != nullptr ? leaf + 1 : path);
    }

  private:
    PlatDir* dir_ = nullptr;
    PlatStream* stream_ = nullptr;
};

// The launcher's flow: the payload written into TEMP as MERIDOX.ARQ, unpacked
// over an old README.TXT, deleted, SETUP.EXE started.
Operation LauncherRun() {
    static std::string payload;
    static std::map<std::string, std::string> entries;
    return {
        "launcher",
        [] {
            entries = {{"SETUP.EXE", RandomBytes(7000, 5)},
                       {"README.TXT", CompressibleText(20000, "readme")},
                       {"DATA.BIN", RandomBytes(9000, 9)}};
            fs::create_directory("PAYLOAD");
            for (const auto& [name, bytes] : entries)
                WriteFileBytes(fs::path("PAYLOAD") / name, bytes);
            ArqSetThreads(1);
            ASSERT_EQ(
                testing::RunWritingSession("PAYLOAD.ARQ", testing::Adding({"PAYLOAD\\*"})).close,
                ARQ_OK);
            payload = ReadFileBytes("PAYLOAD.ARQ");
        },
        [](FaultPoint& fault) {
            fs::remove_all("TEMP");
            fs::create_directory("TEMP");
            WriteFileBytes("TEMP/README.TXT", "the old readme");
            HostFileSink sink;
            win16::recording::Script script;
            script.temp = fs::absolute("TEMP").string();
            script.payload = payload;
            script.files = &sink;
            win16::recording::Reset(script);
            win16::ProgramStart start = {};
            win16::StartProgram(&launcher::SetupResources(), &start);
            fault.Arm();
            launcher::WinMain(start.instance, start.previous, start.commandLine, start.showCommand);
            fault.Disarm();
            EXPECT_EQ(win16::recording::LiveBlocks(), 0);
            EXPECT_EQ(win16::recording::OpenHandles(), 0);
            bool shown = false;
            bool started = false;
            for (const std::string& call : win16::recording::Calls()) {
                if (call.rfind("MessageBox", 0) == 0) shown = true;
                if (call.rfind("WinExec", 0) == 0) started = true;
            }
            EXPECT_NE(shown, started) << "an error shown and the installer started, or neither";
            return shown;
        },
        [](bool failed) {
            for (const auto& [name, bytes] : entries) {
                fs::path file = fs::path("TEMP") / name;
                if (!fs::exists(file)) {
                    EXPECT_TRUE(failed) << file << " missing, yet the installer was started";
                    continue;
                }
                std::string now = ReadFileBytes(file);
                bool old = name == "README.TXT" && now == "the old readme";
                EXPECT_TRUE(now == bytes || (old && failed)) << file << " is not complete";
            }
            std::set<std::string> allowed = {"SETUP.EXE", "README.TXT", "DATA.BIN"};
            // A failed run leaves what it wrote (the archive too); a good run
            // deletes the archive, and a failed delete leaves it behind whole.
            allowed.insert("MERIDOX.ARQ");
            EXPECT_TRUE(failed || !fs::exists("TEMP/MERIDOX.ARQ") ||
                        ReadFileBytes("TEMP/MERIDOX.ARQ").substr(0, payload.size()) == payload)
                << "the archive left after a good run is not whole";
            ExpectOnly("TEMP", allowed);
        },
        // What the library absorbs in an extraction; the close of the
        // payload's copy, which the launcher does not check (a copy cut short
        // fails the unpacking that follows); the delete of the unpacked
        // archive, which the launcher does not check either: the installer
        // starts, and the file left is a whole copy.
        {"alloc", "seek", "close", "close ENOSPC", "mode", "time", "delete", "create"},
    };
}

// FAULT_MATRIX_ONLY="operation,kind,n" runs that one point alone, to follow
// a failure in a debugger. *past: no later point of this kind is wanted.
bool Skipped(const Operation& operation, const FaultKind& kind, long n, bool* past) {
    const char* only = std::getenv("FAULT_MATRIX_ONLY");
    *past = false;
    if (only == nullptr) return false;
    std::string wanted = only;
    size_t comma = wanted.rfind(',');
    bool here = comma != std::string::npos &&
                wanted.substr(0, comma) == std::string(operation.name) + "," + kind.name;
    long chosen = here ? std::atol(wanted.c_str() + comma + 1) : -1;
    *past = n >= chosen;
    return n != chosen;
}

// Runs every kind against one operation, counting up until a run meets no
// fault, and answers the faults injected per kind.
std::map<std::string, long> RunMatrix(const Operation& operation) {
    std::map<std::string, long> injected;
    const ::testing::TestResult* result =
        ::testing::UnitTest::GetInstance()->current_test_info()->result();
    TempDir dir;
    int reportsBeforePreparing = result->total_part_count();
    operation.prepare();
    if (result->total_part_count() != reportsBeforePreparing) return injected;
    for (const FaultKind& kind : KINDS) {
        long hits = 0;
        int reportsBefore = result->total_part_count();
        for (long n = 0;; ++n) {
            SCOPED_TRACE(std::string(operation.name) + ", " + kind.name + " fault at call " +
                         std::to_string(n));
            long blocks = MemLiveBlocks();
            long descriptors = OpenDescriptors();
            bool past = false;
            if (Skipped(operation, kind, n, &past)) {
                if (past) break;
                continue;
            }
            FaultPoint fault(kind, n);
            deletesRefused = kind.refuseDeletes;
            bool failed = operation.run(fault);
            EXPECT_EQ(FileSlotsInUse(), 0);
            EXPECT_EQ(MemLiveBlocks(), blocks) << "library blocks leaked";
            EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptors leaked";
            if (fault.hit() && !failed) {
                EXPECT_TRUE(operation.harmless.count(kind.name) != 0)
                    << "the fault hit and success was reported";
            }
            operation.check(failed);
            deletesRefused = false;
            if (!fault.hit()) break;
            ++hits;
            if (past) break;
            if (result->total_part_count() != reportsBefore) break;  // one report per kind will do
        }
        injected[kind.name] = hits;
    }
    return injected;
}

TEST(FaultMatrix, EveryFaultPointOfEveryOperation) {
    ASSERT_TRUE(PlatFaultInjectionEnabled());
    const Operation operations[] = {
        Extraction(),
        TestPass(),
        Writing("add", {"NEW\\*"}, {}, false),
        // Files made in memory by a pool of threads, written in their turn.
        Writing("add x3", {"NEW\\*"}, {}, false, 3),
        Writing("delete", {}, {"B.BIN"}, false),
        Writing("commit", {"NEW\\*"}, {"B.BIN"}, true),
        LauncherRun(),
    };
    std::printf("%-10s", "faults");
    for (const FaultKind& kind : KINDS) std::printf(" %s", kind.name);
    std::printf("  total\n");
    long grand = 0;
    for (const Operation& operation : operations) {
        std::map<std::string, long> injected = RunMatrix(operation);
        long total = 0;
        std::printf("%-10s", operation.name);
        for (const FaultKind& kind : KINDS) {
            std::printf(" %*ld", static_cast<int>(std::string(kind.name).size()),
                        injected[kind.name]);
            total += injected[kind.name];
        }
        std::printf("  %ld\n", total);
        grand += total;
        EXPECT_TRUE(total > 0 || std::getenv("FAULT_MATRIX_ONLY") != nullptr) << operation.name;
    }
    std::printf("faults injected in all: %ld\n", grand);
}

}  // namespace
}  // namespace arq

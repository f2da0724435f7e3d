// Extract modes and the data sink of extract jobs: which existing files are
// kept, replaced or refused (and that a kept entry is not even decoded), the
// sink's bytes and events in archive order with nothing on disk, and the
// settings going back to their start with the session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/archive_builder.h"
#include "tests/support/session_runner.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::BuildArchive;
using testing::BuilderEntry;
using testing::CompressedEntry;
using testing::Event;
using testing::StoredEntry;
using testing::TempDir;

constexpr uint32_t ENTRY_TIME = 0x3175738A;   // the builder's default, 1996
constexpr uint32_t BEFORE_ENTRY = 631152000;  // 1990
constexpr uint32_t AFTER_ENTRY = 1700000000;  // 2023

struct Settings {
    uint16_t mode = ARQ_EXTRACT_REPLACE;
    ArqDataSink sink = nullptr;
    void* sinkContext = nullptr;
};

struct PassRun {
    int16_t execute = ARQ_OK;
    std::vector<Event> events;
};

// One read-only session over archive (written as PACK.ARQ) extracting
// everything into OUT with stored paths, the settings given after the open.
PassRun ExtractAll(const std::string& archive, const Settings& settings) {
    testing::WriteFileBytes("PACK.ARQ", archive);
    PassRun run;
    ArqInit();
    char name[] = "pack.arq";
    EXPECT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE), ARQ_OK);
    EXPECT_EQ(ArqSetExtractMode(settings.mode), ARQ_OK);
    ArqSetExtractSink(settings.sink, settings.sinkContext);
    ArqSetProgressHook(testing::CollectEvent, &run.events);
    EXPECT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    run.execute = ArqExecute();
    ArqClose();
    ArqShutdown();
    return run;
}

void SetTime(const fs::path& file, uint32_t seconds) {
    fs::last_write_time(
        file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

// What became of one entry: "done", "kept 4", "failed -35", from its last event.
std::map<std::string, std::string> Outcomes(const std::vector<Event>& events) {
    std::map<std::string, std::string> outcomes;
    for (const Event& e : events) {
        if (e.event == ARQ_EVENT_ENTRY_DONE) outcomes[e.name] = "done";
        if (e.event == ARQ_EVENT_ENTRY_SKIPPED)
            outcomes[e.name] = "kept " + std::to_string(e.reason);
        if (e.event == ARQ_EVENT_ENTRY_FAILED)
            outcomes[e.name] = "failed " + std::to_string(e.result);
    }
    return outcomes;
}

// Each mode against an older file, a newer one, none, a newer one whose
// entry's data is damaged (decoding it would fail), a directory, a link
// to a file outside the destination and an older read-only file, which only
// overwriting replaces (keeping existing files, it is kept as any other).
TEST(ExtractModes, WhatEachModeDoesWithTheTarget) {
    TempDir dir;
    BuilderEntry broken = StoredEntry("BROKEN.TXT", "bad data");
    broken.entryCrc = 0x12345678;
    const std::string archive = BuildArchive(
        {StoredEntry("OLD.TXT", "entry old"), CompressedEntry("NEW.TXT", "entry new"),
         StoredEntry("MISSING.TXT", "entry missing"), broken, StoredEntry("DIR.TXT", "entry dir"),
         StoredEntry("LINK.TXT", "entry link"), StoredEntry("RO.TXT", "entry ro")});
    const std::string exists = "kept " + std::to_string(ARQ_SKIP_EXISTS);
    const std::string notNewer = "kept " + std::to_string(ARQ_SKIP_NOT_NEWER);
    const std::string notAFile = "failed " + std::to_string(ARQ_NOT_A_FILE);
    const std::string readOnly = "kept " + std::to_string(ARQ_SKIP_READ_ONLY_TARGET);
    struct Case {
        const char* what;
        uint16_t mode;
        std::map<std::string, std::string> outcomes;
        std::string oldFile, newFile, readOnlyFile;  // afterwards
    };
    const Case cases[] = {
        {"replace",
         ARQ_EXTRACT_REPLACE,
         {{"OLD.TXT", "done"},
          {"NEW.TXT", "done"},
          {"MISSING.TXT", "done"},
          {"BROKEN.TXT", "failed " + std::to_string(ARQ_CRC_ERROR)},
          {"DIR.TXT", "failed " + std::to_string(ARQ_FAILED)},
          {"LINK.TXT", "done"},
          {"RO.TXT", readOnly}},
         "entry old",
         "entry new",
         "disk ro"},
        {"overwrite",
         ARQ_EXTRACT_OVERWRITE,
         {{"OLD.TXT", "done"},
          {"NEW.TXT", "done"},
          {"MISSING.TXT", "done"},
          {"BROKEN.TXT", "failed " + std::to_string(ARQ_CRC_ERROR)},
          {"DIR.TXT", "failed " + std::to_string(ARQ_FAILED)},
          {"LINK.TXT", "done"},
          {"RO.TXT", "done"}},
         "entry old",
         "entry new",
         "entry ro"},
        {"keep existing",
         ARQ_EXTRACT_KEEP_EXISTING,
         {{"OLD.TXT", exists},
          {"NEW.TXT", exists},
          {"MISSING.TXT", "done"},
          {"BROKEN.TXT", exists},
          {"DIR.TXT", notAFile},
          {"LINK.TXT", notAFile},
          {"RO.TXT", exists}},
         "disk old",
         "disk new",
         "disk ro"},
        {"newer",
         ARQ_EXTRACT_NEWER,
         {{"OLD.TXT", "done"},
          {"NEW.TXT", notNewer},
          {"MISSING.TXT", "done"},
          {"BROKEN.TXT", notNewer},
          {"DIR.TXT", notAFile},
          {"LINK.TXT", notAFile},
          {"RO.TXT", readOnly}},
         "entry old",
         "disk new",
         "disk ro"},
    };
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "OUT");
        SetTime(dir.Write("OUT/OLD.TXT", "disk old"), BEFORE_ENTRY);
        SetTime(dir.Write("OUT/NEW.TXT", "disk new"), AFTER_ENTRY);
        SetTime(dir.Write("OUT/BROKEN.TXT", "disk broken"), AFTER_ENTRY);
        fs::create_directories(dir.path() / "OUT/DIR.TXT");
        dir.Write("OUTSIDE.TXT", "outside");
        fs::create_symlink(dir.path() / "OUTSIDE.TXT", dir.path() / "OUT/LINK.TXT");
        fs::path readOnlyTarget = dir.Write("OUT/RO.TXT", "disk ro");
        SetTime(readOnlyTarget, BEFORE_ENTRY);
        fs::permissions(readOnlyTarget, fs::perms::owner_read | fs::perms::group_read);

        PassRun run = ExtractAll(archive, {c.mode});
        EXPECT_EQ(run.execute, ARQ_FAILED) << c.what << ": DIR.TXT fails in every mode";
        EXPECT_EQ(Outcomes(run.events), c.outcomes) << c.what;
        EXPECT_EQ(dir.Read("OUT/OLD.TXT"), c.oldFile) << c.what;
        EXPECT_EQ(dir.Read("OUT/NEW.TXT"), c.newFile) << c.what;
        EXPECT_EQ(dir.Read("OUT/RO.TXT"), c.readOnlyFile) << c.what;
        EXPECT_EQ(dir.Read("OUT/MISSING.TXT"), "entry missing") << c.what;
        EXPECT_EQ(dir.Read("OUTSIDE.TXT"), "outside") << c.what << ": a link is never followed";
        bool link = fs::is_symlink(fs::symlink_status(dir.path() / "OUT/LINK.TXT"));
        bool replacing = c.mode == ARQ_EXTRACT_REPLACE || c.mode == ARQ_EXTRACT_OVERWRITE;
        EXPECT_EQ(link, !replacing) << c.what;
        EXPECT_TRUE(fs::is_directory(dir.path() / "OUT/DIR.TXT")) << c.what;
        // A replaced file takes the entry's time, so a second -u keeps it.
        if (c.mode == ARQ_EXTRACT_NEWER) {
            struct stat info {};
            ASSERT_EQ(stat("OUT/OLD.TXT", &info), 0);
            EXPECT_EQ(static_cast<uint32_t>(info.st_mtime), ENTRY_TIME);
        }
    }
}

// The sink's calls and the events in one log, to see their order.
struct SinkLog {
    std::vector<std::string> lines;
    std::map<std::string, std::string> bytes;
    int refuseAfter = -1;  // calls answered true before the sink refuses; -1 never
};

bool Collect(const char* name, const void* data, size_t size, void* context) {
    auto* log = static_cast<SinkLog*>(context);
    if (log->refuseAfter == 0) return false;
    if (log->refuseAfter > 0) --log->refuseAfter;
    log->bytes[name].append(static_cast<const char*>(data), size);
    if (log->lines.empty() || log->lines.back() != std::string("data ") + name)
        log->lines.push_back(std::string("data ") + name);
    return true;
}

std::vector<std::string> EventLines(const std::vector<Event>& events) {
    std::vector<std::string> lines;
    for (const Event& e : events) {
        if (e.event == ARQ_EVENT_ENTRY_DONE) lines.push_back("done " + e.name);
        if (e.event == ARQ_EVENT_ENTRY_FAILED)
            lines.push_back("failed " + e.name + " " + std::to_string(e.result));
    }
    return lines;
}

// Entries in pieces, a damaged one among them: bytes go out in archive
// order as they are decoded, the damaged entry's failure comes after its
// bytes, an empty entry gives no call, and nothing is written to disk (not
// even the destination directory), whatever mode is set.
TEST(ExtractSink, BytesInArchiveOrderAndNothingOnDisk) {
    TempDir dir;
    std::string large(200000, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7 + i / 300) & 0xFF);
    BuilderEntry damaged = StoredEntry("SUB/DAMAGED.BIN", "will not check");
    damaged.entryCrc = 0x0BADF00D;
    const std::string archive =
        BuildArchive({StoredEntry("A.TXT", "alpha"), CompressedEntry("SUB/LARGE.BIN", large),
                      StoredEntry("EMPTY.TXT", ""), damaged, StoredEntry("Z.TXT", "zulu")});
    testing::WriteFileBytes("PACK.ARQ", archive);
    SinkLog log;
    std::vector<Event> events;
    // The events join the same log through a hook of their own.
    struct Both {
        SinkLog* log;
        std::vector<Event>* events;
    } both{&log, &events};
    auto hook = [](const ArqProgress* progress, void* context) {
        auto* b = static_cast<Both*>(context);
        std::vector<Event> one;
        testing::CollectEvent(progress, &one);
        for (const std::string& line : EventLines(one)) b->log->lines.push_back(line);
        b->events->push_back(one.front());
    };
    ArqInit();
    char name[] = "pack.arq";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY | ARQ_OPEN_RECURSE), ARQ_OK);
    ArqSetExtractMode(ARQ_EXTRACT_KEEP_EXISTING);
    ArqSetExtractSink(Collect, &log);
    ArqSetProgressHook(hook, &both);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_FAILED);
    ArqClose();
    ArqShutdown();

    const std::vector<std::string> expected = {
        "data A.TXT",
        "done A.TXT",
        "data SUB\\LARGE.BIN",
        "done SUB\\LARGE.BIN",
        "done EMPTY.TXT",
        "data SUB\\DAMAGED.BIN",
        "failed SUB\\DAMAGED.BIN " + std::to_string(ARQ_CRC_ERROR),
        "data Z.TXT",
        "done Z.TXT",
    };
    EXPECT_EQ(log.lines, expected);
    EXPECT_EQ(log.bytes["A.TXT"], "alpha");
    EXPECT_TRUE(log.bytes["SUB\\LARGE.BIN"] == large);
    EXPECT_EQ(log.bytes["SUB\\DAMAGED.BIN"], "will not check");
    EXPECT_EQ(log.bytes.count("EMPTY.TXT"), 0u);
    std::vector<std::string> onDisk;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        onDisk.push_back(entry.path().filename().string());
    EXPECT_EQ(onDisk, std::vector<std::string>{"PACK.ARQ"});
}

// A sink that refuses bytes stops the pass there with a write failure: no
// later entry reaches it.
TEST(ExtractSink, RefusalStopsThePass) {
    TempDir dir;
    const std::string archive =
        BuildArchive({StoredEntry("A.TXT", "alpha"), StoredEntry("B.TXT", "bravo"),
                      StoredEntry("C.TXT", "charlie")});
    SinkLog log;
    log.refuseAfter = 1;
    PassRun run = ExtractAll(archive, {ARQ_EXTRACT_REPLACE, Collect, &log});
    EXPECT_EQ(run.execute, ARQ_WRITE_ERROR);
    EXPECT_EQ(EventLines(run.events),
              (std::vector<std::string>{"done A.TXT",
                                        "failed B.TXT " + std::to_string(ARQ_WRITE_ERROR)}));
    EXPECT_EQ(log.bytes, (std::map<std::string, std::string>{{"A.TXT", "alpha"}}));
    EXPECT_FALSE(fs::exists(dir.path() / "OUT"));
}

// The settings last until the session closes (and ArqInit, ArqShutdown):
// the next session replaces files again and writes them to disk. A mode
// that does not exist is refused and changes nothing.
TEST(ExtractSettings, BackToTheStartAfterClose) {
    TempDir dir;
    const std::string archive = BuildArchive({StoredEntry("A.TXT", "entry")});
    testing::WriteFileBytes("PACK.ARQ", archive);
    dir.Write("OUT/A.TXT", "disk");
    SinkLog log;
    ArqInit();
    EXPECT_EQ(ArqSetExtractMode(4), ARQ_BAD_ARGUMENT);
    char name[] = "pack.arq";
    ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqSetExtractMode(ARQ_EXTRACT_KEEP_EXISTING), ARQ_OK);
    EXPECT_EQ(ArqSetExtractMode(7), ARQ_BAD_ARGUMENT);
    ArqSetExtractSink(Collect, &log);
    ArqClose();
    char again[] = "pack.arq";
    ASSERT_EQ(ArqOpen(again, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    ArqClose();
    EXPECT_TRUE(log.bytes.empty());
    EXPECT_EQ(dir.Read("OUT/A.TXT"), "entry");

    // Set before ArqInit: the init clears it.
    dir.Write("OUT/A.TXT", "disk");
    ArqSetExtractMode(ARQ_EXTRACT_KEEP_EXISTING);
    ArqInit();
    char third[] = "pack.arq";
    ASSERT_EQ(ArqOpen(third, ARQ_OPEN_READ_ONLY), ARQ_OK);
    ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
    EXPECT_EQ(ArqExecute(), ARQ_OK);
    ArqClose();
    ArqShutdown();
    EXPECT_EQ(dir.Read("OUT/A.TXT"), "entry");
}

}  // namespace
}  // namespace arq

// A file planted at the target while its entry is being decoded: keeping
// existing files, it is never replaced, whether the new file was made without
// a name or (where the host cannot, forced here) as a named temporary file;
// replacing only older files, one that became newer meanwhile stays too.
#include <arq.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace arq {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uint32_t BEFORE_ENTRY = 631152000;  // 1990; the builder's entries are of 1996
constexpr uint32_t AFTER_ENTRY = 1700000000;

void SetTime(const fs::path& file, uint32_t seconds) {
    fs::last_write_time(
        file, fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(seconds)));
}

struct Planting {
    fs::path target;
    bool planted = false;
    ArqProgressEvent last{};
    ArqSkipReason reason = ARQ_SKIP_NONE;
};

// At the first byte report of the entry, the target is (re)made, newer than
// the entry; the entry's own outcome is kept.
void PlantWhileDecoding(const ArqProgress* progress, void* context) {
    auto* planting = static_cast<Planting*>(context);
    if (progress->event == ARQ_EVENT_BYTES && !planting->planted) {
        fs::remove(planting->target);
        testing::WriteFileBytes(planting->target, "planted");
        SetTime(planting->target, AFTER_ENTRY);
        planting->planted = true;
    }
    if (progress->event >= ARQ_EVENT_ENTRY_DONE && progress->event <= ARQ_EVENT_ENTRY_FAILED) {
        planting->last = progress->event;
        planting->reason = progress->reason;
    }
}

TEST(PlantedTarget, KeptFilesStayWhateverTheWayTheFileIsMade) {
    TempDir dir;
    const std::string content(300000, 'e');  // large enough to report its bytes
    const std::string archive = testing::BuildArchive({testing::StoredEntry("BIG.BIN", content)});
    struct Case {
        const char* what;
        uint16_t mode;
        bool oldFileThere;  // before the pass, older than the entry
        bool namedTemporary;
        ArqProgressEvent event;
        ArqSkipReason reason;
        std::string after;
    };
    const Case cases[] = {
        {"keep, unnamed", ARQ_EXTRACT_KEEP_EXISTING, false, false, ARQ_EVENT_ENTRY_SKIPPED,
         ARQ_SKIP_EXISTS, "planted"},
        {"keep, named", ARQ_EXTRACT_KEEP_EXISTING, false, true, ARQ_EVENT_ENTRY_SKIPPED,
         ARQ_SKIP_EXISTS, "planted"},
        {"newer", ARQ_EXTRACT_NEWER, true, false, ARQ_EVENT_ENTRY_SKIPPED, ARQ_SKIP_NOT_NEWER,
         "planted"},
        // Replacing, the planted file goes: the plant did happen in time.
        {"replace", ARQ_EXTRACT_REPLACE, false, true, ARQ_EVENT_ENTRY_DONE, ARQ_SKIP_NONE, content},
    };
    ASSERT_TRUE(PlatFaultInjectionEnabled());
    for (const Case& c : cases) {
        fs::remove_all(dir.path() / "OUT");
        fs::create_directory(dir.path() / "OUT");
        Planting planting{dir.path() / "OUT/BIG.BIN"};
        if (c.oldFileThere) SetTime(dir.Write("OUT/BIG.BIN", "old"), BEFORE_ENTRY);
        testing::WriteFileBytes("PACK.ARQ", archive);
        ArqInit();
        char name[] = "pack.arq";
        ASSERT_EQ(ArqOpen(name, ARQ_OPEN_READ_ONLY), ARQ_OK);
        ASSERT_EQ(ArqSetExtractMode(c.mode), ARQ_OK);
        ArqSetProgressHook(PlantWhileDecoding, &planting);
        ASSERT_EQ(ArqAddJob("*", "OUT"), ARQ_OK);
        // The first file made is the unnamed one; failing it leaves a named
        // temporary file.
        if (c.namedTemporary) PlatFaultArm(PlatFaultOp::CreateExclusive, 0, 1);
        EXPECT_EQ(ArqExecute(), ARQ_OK) << c.what;
        PlatFaultClear();
        ArqClose();
        ArqShutdown();
        EXPECT_TRUE(planting.planted) << c.what;
        EXPECT_EQ(planting.last, c.event) << c.what;
        EXPECT_EQ(planting.reason, c.reason) << c.what;
        EXPECT_TRUE(dir.Read("OUT/BIG.BIN") == c.after) << c.what;
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path() / "OUT"))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"BIG.BIN"}) << c.what << ": no temporary file";
    }
}

}  // namespace
}  // namespace arq

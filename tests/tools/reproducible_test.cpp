// Reproducible archives from arq add and create: the times --mtime takes,
// SOURCE_DATE_EPOCH clamping every newer stored time (older ones stay),
// owner and group ids left out and entries in the byte order of their
// names, read from the archive's own headers; a bad variable is refused.
#include "reproducible.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/arq_runner.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;

TEST(NewestTime, TakesSecondsAndUtcDatesAnArchiveCanHold) {
    struct Case {
        const char* text;
        bool taken;
        uint32_t seconds;
    } cases[] = {
        {"0", true, 0},
        {"1700000000", true, 1700000000},
        {"4294967295", true, 4294967295u},
        {"4294967296", false, 0},
        {"1970-01-01", true, 0},
        {"2000-02-29", true, 951782400},  // a leap day of a year divisible by 400
        {"2024-02-29T12:34:56", true, 1709210096},
        {"2024-12-31T23:59:59", true, 1735689599},
        {"2106-02-07T06:28:15", true, 4294967295u},
        {"2106-02-07T06:28:16", false, 0},
        {"2100-02-29", false, 0},  // 2100 is no leap year
        {"2023-02-29", false, 0},
        {"2024-04-31", false, 0},
        {"2024-13-01", false, 0},
        {"1969-12-31", false, 0},
        {"2024-02-29 12:00:00", false, 0},
        {"2024-02-29T24:00:00", false, 0},
        {"2024-2-29", false, 0},
        {"-1", false, 0},
        {"", false, 0},
        {"12s", false, 0},
    };
    for (const Case& c : cases) {
        uint32_t seconds = 0;
        std::string why;
        EXPECT_EQ(arqtool::ParseNewestTime(c.text, seconds, why), c.taken) << c.text;
        if (c.taken) {
            EXPECT_EQ(seconds, c.seconds) << c.text;
        } else {
            EXPECT_NE(why.find(std::string("'") + c.text + "'"), std::string::npos) << why;
        }
    }
}

struct Header {
    std::string name;
    uint32_t time;
    uint16_t owner;
    uint16_t group;
};

uint32_t Le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    return value;
}

// The entry headers of an archive, read from its bytes.
std::vector<Header> Headers(const fs::path& archive) {
    std::ifstream in(archive, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Header> headers;
    for (size_t at = 0; at + 8 <= bytes.size();) {
        size_t length = Le(bytes, at + 6, 2);
        if (length == 0) break;
        size_t fixed = at + 8 + length;
        headers.push_back({bytes.substr(at + 8, length), Le(bytes, fixed, 4),
                           static_cast<uint16_t>(Le(bytes, fixed + 6, 2)),
                           static_cast<uint16_t>(Le(bytes, fixed + 8, 2))});
        at = fixed + 33 + Le(bytes, fixed + 31, 2) + Le(bytes, fixed + 10, 4);
    }
    return headers;
}

RunSettings Environment(std::vector<std::string> pairs) {
    RunSettings settings;
    settings.environment = std::move(pairs);
    return settings;
}

void Put(const std::string& name, time_t time) {
    fs::create_directories(fs::path(name).parent_path());
    std::ofstream(name) << "bytes of " << name << "\n";
    struct timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    // Owned by someone else where the test may say so (as root); else by
    // the user running it: either way no owner id of 0 unless root's.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(name.c_str(), 1234, 2345), 0);
    }
}

// One file older than the time given and the others newer; names whose
// walk order ("a0" is in the directory listed before "a/") is not their
// byte order.
TEST(ReproducibleAdd, ClampsNewerTimesDropsIdsAndOrdersByName) {
    TempDir dir;
    unsetenv("SOURCE_DATE_EPOCH");
    const uint32_t limit = 1700000000;
    Put("tree/a0", limit - 100);
    Put("tree/a/x", limit + 100);
    Put("tree/B/y", limit + 200);
    Put("tree/Setup.exe", limit + 300);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::string> environment;
    } cases[] = {
        {"SOURCE_DATE_EPOCH", {"create", "env.arq", "tree"}, {"SOURCE_DATE_EPOCH=1700000000"}},
        {"--mtime seconds", {"create", "--mtime", "1700000000", "secs.arq", "tree"}, {}},
        {"--mtime date", {"create", "--mtime", "2023-11-14T22:13:20", "date.arq", "tree"}, {}},
        // The command line wins over the variable, which is then not read.
        {"--mtime over a bad variable",
         {"create", "--mtime", "1700000000", "over.arq", "tree"},
         {"SOURCE_DATE_EPOCH=garbage"}},
    };
    for (const Case& c : cases) {
        ArqRun made = RunArq(c.args, Environment(c.environment));
        ASSERT_EQ(made.status, 0) << c.what << ": " << made.err;
        std::vector<Header> headers = Headers(c.args[c.args.size() - 2]);
        ASSERT_EQ(headers.size(), 4u) << c.what;
        const char* order[] = {"tree/B/y", "tree/Setup.exe", "tree/a/x", "tree/a0"};
        for (size_t k = 0; k < headers.size(); ++k) {
            EXPECT_EQ(headers[k].name, order[k]) << c.what;
            EXPECT_EQ(headers[k].time, headers[k].name == "tree/a0" ? limit - 100 : limit)
                << c.what << ", " << headers[k].name;
            EXPECT_EQ(headers[k].owner, 0) << c.what;
            EXPECT_EQ(headers[k].group, 0) << c.what;
        }
    }
    // Without either the times and ids on disk are stored.
    ASSERT_EQ(RunArq({"create", "plain.arq", "tree"}).status, 0);
    for (const Header& h : Headers("plain.arq")) {
        EXPECT_NE(h.time, limit) << h.name;
        EXPECT_NE(h.owner, 0) << h.name;
    }
    // add -u compares the clamped times: the same add again finds nothing
    // newer than what it stored.
    ArqRun again =
        RunArq({"add", "-u", "secs.arq", "tree"}, Environment({"SOURCE_DATE_EPOCH=1700000000"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("added 0 files"), std::string::npos) << again.out;
}

// create --force over two different archives, and a fresh create, give the
// same bytes: the end marker shows nothing of the entries dropped.
TEST(ReproducibleAdd, ReplacedArchiveLeavesNoTrace) {
    TempDir dir;
    Put("tree/a.txt", 1600000000);
    Put("old1/first.txt", 1600000001);
    Put("old2/second/other.txt", 1600000002);
    ASSERT_EQ(RunArq({"create", "one.arq", "old1"}).status, 0);
    ASSERT_EQ(RunArq({"create", "two.arq", "old2"}).status, 0);
    const RunSettings epoch = Environment({"SOURCE_DATE_EPOCH=1700000000"});
    for (const char* archive : {"one.arq", "two.arq"})
        ASSERT_EQ(RunArq({"create", "--force", archive, "tree"}, epoch).status, 0) << archive;
    ASSERT_EQ(RunArq({"create", "fresh.arq", "tree"}, epoch).status, 0);
    auto bytes = [](const char* name) {
        std::ifstream in(name, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(bytes("one.arq"), bytes("fresh.arq"));
    EXPECT_EQ(bytes("two.arq"), bytes("fresh.arq"));
}

TEST(ReproducibleAdd, BadSourceDateEpochIsRefusedBeforeAnythingIsMade) {
    TempDir dir;
    Put("tree/a.txt", 1600000000);
    for (const char* value : {"", "soon", "-1", "17e8", "4294967296", " 1700000000"}) {
        ArqRun made = RunArq({"create", "pack.arq", "tree"},
                             Environment({std::string("SOURCE_DATE_EPOCH=") + value}));
        EXPECT_EQ(made.status, 2) << value;
        EXPECT_NE(made.err.find("SOURCE_DATE_EPOCH is '"), std::string::npos) << made.err;
        EXPECT_NE(made.err.find("nothing was added"), std::string::npos) << made.err;
        EXPECT_FALSE(fs::exists("pack.arq")) << value;
    }
}

}  // namespace
}  // namespace arq::testing

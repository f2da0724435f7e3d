// A real disk that fills up: a small tmpfs (mounted when the test may, as
// root; skipped otherwise) runs full while arq extracts into it, while arq
// adds to an archive on it, and while the setup launcher writes its payload
// into a TEMP on it. Each run fails with a message that says so, and loses
// nothing: old files and the old archive stay whole, nothing is left
// half-written under a real name, no temporary file is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/testing/test_host.h"
#include "tests/support/temp_dir.h"

namespace arq::testing {
namespace {

namespace fs = std::filesystem;
using testhost::Command;
using testhost::Outcome;

constexpr unsigned long DISK_BYTES = 512 * 1024;

std::string Incompressible(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::vector<std::string> FilesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(directory))
        if (!entry.is_directory()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Outcome Arq(const std::vector<std::string>& arguments) {
    return testhost::Run(Command{ARQ_TOOL_PATH, arguments, {}, "", "out.txt", "err.txt"});
}

class FullDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("DISK");
        if (!testhost::MountSmallDisk((dir_.path() / "DISK").string(), DISK_BYTES))
            GTEST_SKIP() << "mounting a small tmpfs needs root and the right to mount";
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) testhost::UnmountSmallDisk((dir_.path() / "DISK").string());
    }

    TempDir dir_;
    bool mounted_ = false;
};

// What the entries claim is weighed against the room on the disk before
// anything is written: an archive that cannot fit is refused in one message,
// the destination not even made, an old file there untouched; what fits is
// extracted whole.
TEST_F(FullDisk, ExtractionThatCannotFitWritesNothing) {
    std::vector<std::string> contents;
    for (unsigned i = 0; i < 4; ++i) {
        contents.push_back(Incompressible(200000, i));
        dir_.Write("F" + std::to_string(i) + ".BIN", contents.back());
    }
    ASSERT_EQ(Arq({"create", "PACK.ARQ", "F0.BIN", "F1.BIN", "F2.BIN", "F3.BIN"}).exitStatus, 0);
    dir_.Write("DISK/KEEP/F0.BIN", "the old F0");

    for (const char* into : {"DISK/OUT", "DISK/KEEP"}) {
        Outcome run = Arq({"extract", "-q", "-d", into, "PACK.ARQ"});
        EXPECT_EQ(run.exitStatus, 1) << into;
        EXPECT_EQ(run.errors.rfind("arq: not enough disk space to extract PACK.ARQ: it would "
                                   "unpack to 781.2 KiB (800000 bytes) in 4 entries, and " +
                                       std::string(into) + " has ",
                                   0),
                  0u)
            << run.errors;
        EXPECT_NE(run.errors.find(" free; nothing was written\n"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << "one message: " << run.errors;
    }
    EXPECT_FALSE(fs::exists(dir_.path() / "DISK/OUT"));
    EXPECT_EQ(ReadFileBytes(dir_.path() / "DISK/KEEP/F0.BIN"), "the old F0");

    Outcome fits = Arq({"extract", "-d", "DISK/KEEP", "PACK.ARQ", "F0.BIN", "F1.BIN"});
    EXPECT_EQ(fits.exitStatus, 0) << fits.errors;
    EXPECT_EQ(ReadFileBytes(dir_.path() / "DISK/KEEP/F0.BIN"), contents[0]);
    EXPECT_EQ(ReadFileBytes(dir_.path() / "DISK/KEEP/F1.BIN"), contents[1]);
    for (const std::string& name : FilesIn(dir_.path() / "DISK"))
        EXPECT_EQ(name.find(".$$$"), std::string::npos) << name << " left behind";
}

// A file the new archive cannot take on a full disk is named as extraction
// names it: not enough disk space. The old archive stays byte for byte.
TEST_F(FullDisk, AddOfAFileTooLargeSaysTheDiskIsFull) {
    dir_.Write("SMALL.TXT", "a small file");
    ASSERT_EQ(Arq({"create", "DISK/PACK.ARQ", "SMALL.TXT"}).exitStatus, 0);
    std::string before = ReadFileBytes(dir_.path() / "DISK/PACK.ARQ");
    dir_.Write("HUGE.BIN", Incompressible(6 << 20, 11));  // streamed, not read whole

    Outcome run = Arq({"-j", "1", "add", "DISK/PACK.ARQ", "HUGE.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("cannot add HUGE.BIN: not enough disk space\n"), std::string::npos)
        << run.errors;
    EXPECT_EQ(ReadFileBytes(dir_.path() / "DISK/PACK.ARQ"), before);
    EXPECT_EQ(FilesIn(dir_.path() / "DISK"), std::vector<std::string>{"PACK.ARQ"});
}

// The temporary archive fills the disk: the old archive stays byte for byte
// and the temporary one is gone.
TEST_F(FullDisk, AddKeepsTheOldArchive) {
    dir_.Write("SMALL.TXT", "a small file");
    ASSERT_EQ(Arq({"create", "DISK/PACK.ARQ", "SMALL.TXT"}).exitStatus, 0);
    std::string before = ReadFileBytes(dir_.path() / "DISK/PACK.ARQ");
    dir_.Write("BIG.BIN", Incompressible(DISK_BYTES + 100000, 9));

    Outcome run = Arq({"add", "DISK/PACK.ARQ", "BIG.BIN"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("cannot put the new archive in place of DISK/PACK.ARQ: not enough "
                              "disk space (the old archive is kept)"),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(ReadFileBytes(dir_.path() / "DISK/PACK.ARQ"), before);
    EXPECT_EQ(FilesIn(dir_.path() / "DISK"), std::vector<std::string>{"PACK.ARQ"});
}

// The launcher's payload does not fit into TEMP: it says there is not
// enough disk space, starts nothing and unpacks nothing; only the part of
// MERIDOX.ARQ it could write stays, as after any failure.
TEST_F(FullDisk, LauncherPayloadDoesNotFit) {
    fs::permissions(dir_.Write("PRODUCT/SETUP.EXE", "#!/bin/sh\n"), fs::perms::owner_exec,
                    fs::perm_options::add);
    dir_.Write("PRODUCT/DATA.BIN", Incompressible(DISK_BYTES + 100000, 4));
    ASSERT_EQ(testhost::Run(Command{ARQ_TOOL_PATH,
                                    {"create", "--flat", "../PACK.ARQ", "SETUP.EXE", "DATA.BIN"},
                                    {},
                                    (dir_.path() / "PRODUCT").string(),
                                    (dir_.path() / "out.txt").string(),
                                    (dir_.path() / "err.txt").string()})
                  .exitStatus,
              0);
    ASSERT_EQ(testhost::Run(
                  Command{ARQ_SFX, {"PACK.ARQ", "-o", "my-setup"}, {}, "", "out.txt", "err.txt"})
                  .exitStatus,
              0);
    fs::create_directory("DISK/TEMP");
    fs::permissions("DISK/TEMP", fs::perms::owner_all);

    Outcome run = testhost::Run(Command{(dir_.path() / "my-setup").string(),
                                        {},
                                        {{"TEMP", (dir_.path() / "DISK/TEMP").string()}},
                                        "",
                                        "out.txt",
                                        "err.txt"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.errors.find("Setup Error: Not enough disk space to install this program."),
              std::string::npos)
        << run.errors;
    EXPECT_EQ(FilesIn(dir_.path() / "DISK/TEMP"), std::vector<std::string>{"MERIDOX.ARQ"});
}

}  // namespace
}  // namespace arq::testing

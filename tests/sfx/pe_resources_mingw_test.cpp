// The writer on a real program: a tiny Windows program with a dialog, a string
// table, a version resource and a manifest is built with mingw-w64 at test
// time, 64-bit and 32-bit, and payloads are written into it one after another. objdump must read
// every result without complaint and, when wine is installed, the program must
// find its own payload. Skipped when the cross tools are not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tools/sfx/pe_resources.h"

namespace arq::sfx {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using ::testing::HasSubstr;
using ::testing::Not;

// A cross tool chain by the prefix of its tools' names.
struct Target {
    const char* name;
    const char* prefix;
    // Joins the two with a dash, so the X64 target asks for x86_64-w64-mingw32-objdump. SetUp
    // looks up the same string that the test later runs as a command.
    std::string Tool(const char* tool) const { return std::string(prefix) + "-" + tool; }
};
constexpr Target kTargets[] = {{"X64", "x86_64-w64-mingw32"}, {"X86", "i686-w64-mingw32"}};

// Looks its payload up as the launcher does, prints its size and a hash of
// its bytes, and shows that the other resources still load.
constexpr const char* kProgram = R"(#include <windows.h>
#include <stdio.h>

int main(void) {
    HRSRC payload = FindResourceW(NULL, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(256));
    if (payload == NULL) {
        printf("no payload\n");
        return 3;
    }
    const unsigned char* bytes = (const unsigned char*)LockResource(LoadResource(NULL, payload));
    DWORD size = SizeofResource(NULL, payload);
    unsigned hash = 2166136261u;
    for (DWORD i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    char text[64] = "";
    LoadStringA(NULL, 1, text, sizeof text);
    printf("payload %lu %08x string '%s' dialog %d version %d\n", (unsigned long)size, hash, text,
           FindResourceW(NULL, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(5)) != NULL,
           FindResourceW(NULL, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(16)) != NULL);
    return 0;
}
)";

// The dialog, the string table, the version block and the manifest make four resources: strings 1
// and 3 share one, since a string table resource holds a block of sixteen ids. The test counts on
// that number. File names in the script are relative, so windres has to run in the directory that
// holds them.
constexpr const char* kScript = R"(#include <windows.h>
101 DIALOG 0, 0, 122, 27
STYLE WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT
CAPTION "Setup"
FONT 8, "MS Shell Dlg"
BEGIN
    CTEXT "Initializing setup...", 1000, 5, 8, 114, 12
END

STRINGTABLE
BEGIN
    1, "first string"
    3, "third string"
END

1 VERSIONINFO
FILEVERSION 1, 2, 3, 4
PRODUCTVERSION 1, 2, 3, 4
BEGIN
    BLOCK "StringFileInfo"
    BEGIN
        BLOCK "040904B0"
        BEGIN
            VALUE "FileDescription", "Setup probe"
        END
    END
    BLOCK "VarFileInfo"
    BEGIN
        VALUE "Translation", 0x409, 1200
    END
END

1 24 "app.manifest"
#ifdef WITH_PAYLOAD
100 256 "initial.bin"
#endif
)";

constexpr const char* kManifest = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Meridox.Setup.Probe" version="1.2.3.4"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3">
    <security><requestedPrivileges>
      <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
    </requestedPrivileges></security>
  </trustInfo>
</assembly>
)";

// The standard fixes the sequence mt19937 produces for a seed, so a failing run can be repeated
// with the same bytes. Each byte is the low eight bits of one draw.
Bytes Pattern(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// A file that cannot be opened reads as empty instead of raising an error, so it shows up only in
// a caller's later check.
Bytes ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& file, const void* data, size_t size) {
    // The temporary stream is closed at the end of the statement, so a command started afterwards
    // finds the whole file on disk.
    std::ofstream(file, std::ios::binary).write(static_cast<const char*>(data), size);
}

std::string ReadText(const fs::path& file) {
    const Bytes bytes = ReadBytes(file);
    std::string text;
    for (uint8_t b : bytes) {
        // Text printed by a Windows program ends its lines with a carriage return and a line feed;
        // without the former it compares equal to the expected text.
        if (b != '\r') text += static_cast<char>(b);
    }
    return text;
}

struct Ran {
    // Also -1 when the command did not exit by itself, for example when a signal ended it, so it
    // cannot be taken for an exit code.
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command in `dir` with its output and errors in files there.
Ran Shell(const fs::path& dir, const std::string& command) {
    const fs::path out = dir / "command.out", err = dir / "command.err";
    // The quotes keep a path with spaces in one piece, and input from /dev/null means a program
    // that reads gets end of file instead of waiting for a key.
    const std::string line = "cd '" + dir.string() + "' && " + command + " >'" + out.string() +
                             "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(line.c_str());
    Ran ran;
    // system() returns a wait status, not the exit code, so the code has to be unpacked before it
    // can be compared with 0.
    ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    ran.out = ReadText(out);
    ran.err = ReadText(err);
    return ran;
}

bool Installed(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

// Has to stay the same computation as in kProgram, because the test compares the two results. Both
// wrap at 32 bits; no bytes at all give the starting value.
uint32_t Fnv(const Bytes& bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
    return hash;
}

// The resources other than the payload, with their own bytes.
struct Kept {
    ResourceKey type, name;
    uint32_t language, codepage;
    Bytes data;
    friend bool operator==(const Kept&, const Kept&) = default;
};
// Leaves out type 256 with name 100 in whatever language, and keeps the reader's order, so
// comparing two lists also compares the order of their entries.
std::vector<Kept> OthersThanPayload(const Bytes& image) {
    std::vector<Kept> kept;
    for (const Resource& r : ReadResources(image).resources) {
        if (r.type == ResourceKey{false, 256, {}} && r.name == ResourceKey{false, 100, {}})
            continue;
        kept.push_back({r.type, r.name, r.language, r.codepage, {r.data.begin(), r.data.end()}});
    }
    return kept;
}

struct Sequence {
    const char* what;
    bool built_with_payload;  // the resource script has one (language 0x409)
    std::vector<size_t> sizes;
};

class PeMingwTest : public ::testing::TestWithParam<std::tuple<Sequence, Target>> {
  protected:
    // A skip here also skips the test body, but TearDown still runs. The three tools are checked
    // before the directory is made, so a skipped test leaves nothing behind.
    void SetUp() override {
        for (const char* tool : {"windres", "g++", "objdump"}) {
            if (!Installed(target().Tool(tool).c_str()))
                GTEST_SKIP() << target().Tool(tool) << " is not installed";
        }
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char name[] = "/tmp/pe-mingw-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
        std::ofstream(dir_ / "app.cpp") << kProgram;
        std::ofstream(dir_ / "app.rc") << kScript;
        std::ofstream(dir_ / "app.manifest") << kManifest;
        // Seed 99 is not among the step numbers used as seeds later, so the compiled-in payload
        // differs from those the test writes.
        const Bytes initial = Pattern(2000, 99);
        WriteBytes(dir_ / "initial.bin", initial.data(), initial.size());
        wine_ = Installed("wine");
    }

    void TearDown() override {
        // Empty when SetUp skipped or failed before the directory existed. Going on would run the
        // removal on an empty path.
        if (dir_.empty()) return;
        // The wine server of this test's own prefix, not anyone else's.
        if (fs::exists(dir_ / "wine"))
            Shell(dir_, "WINEPREFIX='" + (dir_ / "wine").string() + "' wineserver -k");
        // This overload reports through the error code instead of throwing, so a leftover file
        // cannot turn a passed test into a failed one.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    const Target& target() const { return std::get<1>(GetParam()); }

    // Compiles the script to a COFF object and links it with the program. A failing step is
    // recorded but does not stop the test, and the path is returned regardless, so the caller has
    // to check HasFailure() before using it.
    fs::path Build(bool with_payload) {
        const std::string define = with_payload ? " -DWITH_PAYLOAD" : "";
        const Ran res =
            Shell(dir_, target().Tool("windres") + define + " app.rc -O coff -o app.res.o");
        EXPECT_EQ(res.status, 0) << res.err;
        // Linked statically so that the program starts under wine without the tool chain's own
        // runtime DLLs beside it.
        const Ran exe =
            Shell(dir_, target().Tool("g++") + " -O2 -static -o app.exe app.cpp app.res.o");
        EXPECT_EQ(exe.status, 0) << exe.err;
        return dir_ / "app.exe";
    }

    // objdump must read the headers and the whole resource tree as sound and
    // list the payload with its size; it reports a damaged tree in its
    // output, not in its status.
    void ExpectObjdumpAccepts(const fs::path& exe, size_t payload_size, uint32_t codepage) {
        const Ran headers = Shell(dir_, target().Tool("objdump") + " -h '" + exe.string() + "'");
        EXPECT_EQ(headers.status, 0);
        EXPECT_EQ(headers.err, "");
        const Ran ran = Shell(dir_, target().Tool("objdump") + " -p '" + exe.string() + "'");
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(ran.err, "");
        // Without its first letter the word matches whether or not objdump capitalizes it.
        EXPECT_THAT(ran.out, Not(HasSubstr("orrupt")));
        EXPECT_THAT(ran.out, HasSubstr("Entry: ID: 0x000100,"));
        char leaf[64];
        // Six hex digits at least: 3000 bytes give 0x000bb8 and 150000 give 0x0249f0.
        std::snprintf(leaf, sizeof leaf, "Size: 0x%06zx, Codepage: %u", payload_size, codepage);
        EXPECT_THAT(ran.out, HasSubstr(leaf));
    }

    void ExpectWineFindsPayload(const fs::path& exe, const Bytes& payload) {
        // The prefix lives inside the test's directory, where the first run creates it and
        // TearDown finds it. The time limit keeps a hanging start from blocking the whole test
        // run.
        const Ran ran = Shell(dir_, "WINEPREFIX='" + (dir_ / "wine").string() +
                                        "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;"
                                        "winemenubuilder.exe=d' timeout 300 wine '" +
                                        exe.string() + "'");
        char expected[128];
        std::snprintf(expected, sizeof expected,
                      "payload %zu %08x string 'first string' dialog 1 version 1\n", payload.size(),
                      Fnv(payload));
        EXPECT_EQ(ran.status, 0) << ran.err;
        EXPECT_EQ(ran.out, expected);
    }

    fs::path dir_;
    bool wine_ = false;
};

TEST_P(PeMingwTest, PayloadsWrittenOneAfterAnotherAreFound) {
    const Sequence& s = std::get<0>(GetParam());
    fs::path current = Build(s.built_with_payload);
    ASSERT_FALSE(HasFailure());
    const Bytes original = ReadBytes(current);
    const PayloadView initial = FindPayload(original);
    ASSERT_EQ(initial.status, s.built_with_payload ? PeStatus::kOk : PeStatus::kNoPayload);
    // The payload compiled in keeps its language through every rewrite, while one inserted into a
    // program without any gets language 0.
    const uint32_t language = s.built_with_payload ? 0x409 : 0;
    const std::vector<Kept> others = OthersThanPayload(original);
    ASSERT_EQ(others.size(), 4u);  // dialog, string table, version, manifest

    for (size_t step = 0; step < s.sizes.size(); ++step) {
        SCOPED_TRACE("payload of " + std::to_string(s.sizes[step]) + " bytes");
        const Bytes before = ReadBytes(current);
        // The step number is the seed, so a payload left over from an earlier step would not match
        // in content either.
        const Bytes payload = Pattern(s.sizes[step], static_cast<uint32_t>(step));
        const PeImage out = WritePayload(before, payload);
        ASSERT_EQ(out.status, PeStatus::kOk) << PeStatusText(out.status);

        const PayloadView found = FindPayload(out.bytes);
        ASSERT_EQ(found.status, PeStatus::kOk);
        EXPECT_EQ(Bytes(found.bytes.begin(), found.bytes.end()), payload);
        EXPECT_EQ(found.language, language);
        // Compared with the first build and not with the step before, so small losses cannot add
        // up unnoticed.
        EXPECT_EQ(OthersThanPayload(out.bytes), others);

        current = dir_ / ("step" + std::to_string(step) + ".exe");
        WriteBytes(current, out.bytes.data(), out.bytes.size());
        ExpectObjdumpAccepts(current, payload.size(), 0);
        if (wine_) ExpectWineFindsPayload(current, payload);
    }
}

const Sequence kSequences[] = {
    {"InsertedThenBiggerThenSmaller", false, {3000, 150000, 10}},
    {"CompiledInThenBiggerThenSmaller", true, {150000, 10}},
};

INSTANTIATE_TEST_SUITE_P(Launchers, PeMingwTest,
                         ::testing::Combine(::testing::ValuesIn(kSequences),
                                            ::testing::ValuesIn(kTargets)),
                         [](const auto& info) {
                             // Gives names such as InsertedThenBiggerThenSmaller_X64; googletest
                             // accepts only letters, digits and underscores here, which also
                             // limits the names in both tables.
                             return std::string(std::get<0>(info.param).what) + "_" +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace arq::sfx

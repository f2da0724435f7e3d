// arq-sfx as a packager runs it: payloads the launcher could not unpack and
// start, and programs that are no launcher of ours, are refused with a
// message naming the fault, status 1, no output, no temporary file left
// beside the output or in TMPDIR, and the archive untouched; good payloads
// are attached and reported; --list and --version say what they should.
#include <arq.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/testing/test_host.h"
#include "tests/support/archive_builder.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using arq::testhost::Outcome;
using arq::testing::BuildArchive;
using arq::testing::BuilderEntry;
using arq::testing::ReadFileBytes;
using arq::testing::StoredEntry;
using arq::testing::TempDir;

constexpr uint16_t EXECUTABLE = 0x81ED;  // regular file, 0755
constexpr uint16_t PLAIN = 0x81A4;       // regular file, 0644

// An installer the Linux launcher can start.
const std::string SCRIPT = "#!/bin/sh\nexit 0\n";

// An entry of a few bytes; one unpacked as SETUP.EXE holds SCRIPT.
BuilderEntry Entry(const std::string& name, uint16_t mode = PLAIN, uint8_t host = 10) {
    // With no slash in the name find_last_of returns npos, and npos + 1 wraps to 0, so the whole
    // name is the leaf. "BIN/SETUP.EXE" has its slash at 3 and gives "SETUP.EXE".
    std::string leaf = name.substr(name.find_last_of('/') + 1);
    for (char& c : leaf) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The text is 10 bytes longer than the name, so DOCS/README.TXT (15) holds 25 bytes.
    // ListShowsTheEntriesOfABuiltLauncher expects exactly that number, and 17 for SCRIPT, so
    // changing either text breaks that test.
    BuilderEntry entry =
        StoredEntry(name, leaf == "SETUP.EXE" ? SCRIPT : "bytes of " + name + "\n");
    entry.fileMode = mode;
    // The host decides how a name is expected back in messages: entries with 10 are named in upper
    // case (trail as TRAIL), while ReadMe.txt with 3 keeps its case.
    entry.hostSystem = host;
    return entry;
}

// The smallest payload the Linux launcher accepts: the name makes Entry store SCRIPT, and the mode
// carries the execute bits whose absence is a refusal of its own.
BuilderEntry Installer() {
    return Entry("SETUP.EXE", EXECUTABLE);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// an empty TMPDIR. Tests run arq-sfx through Sfx, make payloads with Archive and look for
// leftovers with Strays. Within one test the files stay, so loops must either remove them, number
// them or name them to Strays.
class SfxChecks : public ::testing::Test {
  protected:
    // Must stay declared before tmp, whose initializer calls dir.path(): members are initialized
    // in the order of declaration.
    TempDir dir;
    fs::path tmp = dir.path() / "tmp";

    // tmp is only a path until this runs. Strays iterates over the directory and would throw if it
    // did not exist.
    void SetUp() override { fs::create_directory(tmp); }

    // arq-sfx in dir, with a TMPDIR of its own so that what it leaves there shows.
    Outcome Sfx(const std::vector<std::string>& arguments) {
        // The run takes place inside dir, which is what lets a test pass a relative name such as
        // ./pack.arq. Both captured streams are written to files in dir too, so Strays has to know
        // sfx.out and sfx.err.
        return arq::testhost::Run({ARQ_SFX,
                                   arguments,
                                   {{"TMPDIR", tmp.string()}},
                                   dir.path().string(),
                                   (dir.path() / "sfx.out").string(),
                                   (dir.path() / "sfx.err").string()});
    }

    fs::path Archive(const std::string& name, const std::vector<BuilderEntry>& entries) {
        return dir.Write(name, BuildArchive(entries));
    }

    // Everything in dir and in TMPDIR apart from the files the test made.
    std::vector<std::string> Strays(const std::vector<fs::path>& made) {
        // Only the top level of each directory is looked at, so a subdirectory counts as one stray
        // and its contents are not listed. The order is whatever the file system gives, which does
        // no harm as callers compare with an empty list.
        std::vector<std::string> strays;
        for (const fs::path& where : {dir.path(), tmp})
            for (const auto& entry : fs::directory_iterator(where)) {
                std::string name = entry.path().filename().string();
                // tmp lies inside dir and so turns up in its listing. The two capture files are
                // matched by name alone.
                bool known = entry.path() == tmp || name == "sfx.out" || name == "sfx.err";
                // Paths are compared as written, not resolved, so callers must pass them built
                // from dir.path(). "./pack.arq" would not match the same file.
                for (const fs::path& file : made) known = known || entry.path() == file;
                if (!known) strays.push_back(entry.path().string());
            }
        return strays;
    }
};

// Each refusal names its fault; nothing is written and the archive stays.
TEST_F(SfxChecks, RefusedPayloadsAndLaunchersLeaveNothingBehind) {
    BuilderEntry scrambled = Entry("SECRET.TXT");
    // Changes the entry in place, so it has to come before the case table copies it.
    arq::testing::Scramble(scrambled, "password");
    BuilderEntry damaged = Entry("BROKEN.TXT");
    // The stored bytes stay as they were and only the checksum stops matching, so the fault shows
    // only if arq-sfx really unpacks the entry and checks the result.
    damaged.entryCrc = 0x12345678;
    // Written once, ahead of the loop, so it lies in dir during every case and is always on the
    // list given to Strays.
    fs::path text = dir.Write("notes.txt", "a text file, not a launcher\n");
    struct Case {
        const char* what;
        std::vector<BuilderEntry> entries;
        std::string launcher;
        // Each of these must occur somewhere in the error text, in no set order. That is how
        // "several faults at once" shows that one run reports all of its faults instead of
        // stopping at the first.
        std::vector<std::string> said;
    };
    // The payload cases use the real launcher and the last two a good payload, so the fault lies
    // on one side only. The clashes follow from the name an entry is unpacked under: directory and
    // drive are dropped and letters raised, so DOCS/README.TXT, A:README.TXT and ReadMe.txt all
    // become README.TXT.
    const std::vector<Case> cases = {
        {"scrambled entry",
         {Installer(), scrambled},
         ARQ_LAUNCHER,
         {"SECRET.TXT is scrambled with a password"}},
        {"entries that land on one file",
         {Installer(), Entry("DOCS/README.TXT"), Entry("README.TXT")},
         ARQ_LAUNCHER,
         {"DOCS/README.TXT and README.TXT would both be unpacked as README.TXT"}},
        {"names that differ in case only",
         {Installer(), Entry("ReadMe.txt", PLAIN, 3), Entry("README.TXT")},
         ARQ_LAUNCHER,
         {"ReadMe.txt and README.TXT would both be unpacked as README.TXT"}},
        {"a drive in a name",
         {Installer(), Entry("A:README.TXT"), Entry("README.TXT")},
         ARQ_LAUNCHER,
         {"A:README.TXT and README.TXT would both be unpacked as README.TXT"}},
        {"no file name to unpack under",
         {Installer(), Entry("DOCS/..")},
         ARQ_LAUNCHER,
         {"DOCS/.. has no file name the launcher can unpack it under"}},
        {"no installer", {Entry("README.TXT")}, ARQ_LAUNCHER, {"holds no SETUP.EXE"}},
        {"installer not executable",
         {Entry("SETUP.EXE", PLAIN)},
         ARQ_LAUNCHER,
         {"SETUP.EXE is stored with mode 0644, without execute permission"}},
        {"damaged entry", {Installer(), damaged}, ARQ_LAUNCHER, {"BROKEN.TXT", "does not unpack"}},
        {"several faults at once",
         {Entry("A/X.TXT"), Entry("B/X.TXT"), scrambled},
         ARQ_LAUNCHER,
         {"A/X.TXT and B/X.TXT", "SECRET.TXT is scrambled", "holds no SETUP.EXE"}},
        {"a system program as launcher",
         {Installer()},
         "/bin/true",
         {"/bin/true is not a setup launcher"}},
        {"a text file as launcher",
         {Installer()},
         text.string(),
         {"notes.txt is not a setup launcher"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // After the increment n is the number of archives made so far. They are kept, so the third
        // case finds case0.arq to case2.arq in dir, and the loop over k below names exactly those
        // to Strays.
        fs::path archive = Archive("case" + std::to_string(n++) + ".arq", c.entries);
        std::string before = ReadFileBytes(archive);
        // The same path in every round: a file left by one case would fail the existence check
        // there and show up in the later ones as well.
        fs::path output = dir.path() / "my-setup";
        Outcome refused = Sfx({archive.string(), "-o", output.string(), "--launcher", c.launcher});
        // Status 1 is for payloads and launchers that are refused. A command line that makes no
        // sense gives 2, as VersionAndUsage checks.
        EXPECT_EQ(refused.exitStatus, 1) << c.what;
        for (const std::string& words : c.said)
            EXPECT_NE(refused.errors.find(words), std::string::npos)
                << c.what << ": " << refused.errors;
        // Refusals go to standard error alone, so a script reading standard output never takes one
        // for a report.
        EXPECT_EQ(refused.output, "") << c.what;
        EXPECT_FALSE(fs::exists(output)) << c.what;
        EXPECT_EQ(ReadFileBytes(archive), before) << c.what;
        std::vector<fs::path> made = {text};
        for (int k = 0; k < n; ++k)
            made.push_back(dir.path() / ("case" + std::to_string(k) + ".arq"));
        EXPECT_EQ(Strays(made), std::vector<std::string>{}) << c.what;
    }
}

// The output never replaces the archive it is made from.
TEST_F(SfxChecks, OutputThatIsTheArchiveIsRefused) {
    fs::path archive = Archive("pack.arq", {Installer()});
    std::string before = ReadFileBytes(archive);
    // Another spelling of the path in archive.string(), relative to the directory Sfx runs in.
    // Comparing the two arguments as text would not find that they are one file.
    Outcome refused = Sfx({archive.string(), "-o", "./pack.arq", "--launcher", ARQ_LAUNCHER});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.errors.find("is the archive itself"), std::string::npos) << refused.errors;
    EXPECT_EQ(ReadFileBytes(archive), before);
}

// A payload the launcher can use is attached, and arq-sfx says what it wrote:
// the launcher, the payload's size and its entries.
TEST_F(SfxChecks, UsablePayloadsAreAttachedAndReported) {
    struct Case {
        const char* what;
        std::vector<BuilderEntry> entries;
        std::vector<std::string> options;
        // The end of the report line: one entry is "1 entry", more are "2 entries", and with
        // --no-check there is no count because the entries were not read.
        std::string count;
    };
    // The second and third cases show that the installer is found by its last name part and in any
    // letter case. The "unchecked" payload has no SETUP.EXE and still passes, so --no-check drops
    // that demand along with the reading of the entries.
    const std::vector<Case> cases = {
        {"installer and files", {Installer(), Entry("DOCS/README.TXT")}, {}, "2 entries"},
        {"installer in a directory", {Entry("BIN/SETUP.EXE", EXECUTABLE)}, {}, "1 entry"},
        {"case-keeping installer name", {Entry("setup.exe", EXECUTABLE, 3)}, {}, "1 entry"},
        {"no installer, allowed", {Entry("README.TXT")}, {"--allow-no-setup"}, "1 entry"},
        {"unchecked", {Entry("README.TXT")}, {"--no-check"}, "entries not read (--no-check)"},
    };
    for (const Case& c : cases) {
        fs::path archive = Archive("pack.arq", c.entries);
        fs::path output = dir.path() / "my-setup";
        std::vector<std::string> arguments = {archive.string(), "-o", output.string(), "--launcher",
                                              ARQ_LAUNCHER};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        Outcome attached = Sfx(arguments);
        EXPECT_EQ(attached.exitStatus, 0) << c.what << ": " << attached.errors;
        EXPECT_EQ(attached.errors, "") << c.what;
        std::string size = std::to_string(fs::file_size(archive));
        // The whole output is compared, so any extra line or change of wording fails here. The
        // paths are expected just as they were given on the command line.
        EXPECT_EQ(attached.output, output.string() + ": the launcher " + ARQ_LAUNCHER +
                                       " carrying " + archive.string() + " as its payload (" +
                                       size + " bytes, " + c.count + ")\n")
            << c.what;
        // The result is the launcher and the archive, both in full, plus 16 bytes: a launcher of
        // 100000 bytes with an archive of 300 gives 100316. Whoever changes what arq-sfx adds to
        // the two must change this number.
        EXPECT_EQ(fs::file_size(output), fs::file_size(ARQ_LAUNCHER) + fs::file_size(archive) + 16)
            << c.what;
        // Here the output is expected, so it is listed with the archive. What this still catches
        // is a temporary file left after a successful run.
        EXPECT_EQ(Strays({archive, output}), std::vector<std::string>{}) << c.what;
        // Without this the next round's checks on the output could be met by the file of the round
        // before.
        fs::remove(output);
    }
}

// The first count bytes of a file.
std::string Head(const fs::path& file, size_t count) {
    std::string bytes = ReadFileBytes(file);
    // substr stops at the end of the string, so a file shorter than count is returned whole.
    return bytes.substr(0, count);
}

// The headers of a Windows program: "MZ", and at the offset it names "PE".
std::string WindowsProgram() {
    // All zero to begin with, so that only the bytes set below matter. Each replace puts in as
    // many bytes as it takes out, which keeps the length and the offsets fixed.
    std::string bytes(0x200, '\0');
    bytes.replace(0, 2, "MZ");
    // The offset is a 32-bit little-endian number at 0x3C. Its other three bytes are already zero,
    // so this one byte makes it 0x40, where the next line puts the signature.
    bytes[0x3C] = 0x40;
    // The length is given because a string built from the bare literal would end at the first zero
    // byte and hold two characters instead of four.
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    return bytes;
}

// The kind of SETUP.EXE is checked against the launcher's: the Linux launcher
// starts a #! script or an ELF program of its own machine (this test's), and
// anything else is refused with what it is. The ELF cases are this test
// program's first 64 KiB, with e_machine or e_type patched.
TEST_F(SfxChecks, LinuxLauncherTakesAnInstallerItsMachineRuns) {
    // The ELF header sits at the very start, so the first 64 KiB are enough for a check of the
    // kind. The cut-off program could not run, but this test only attaches it and never starts it.
    std::string elf = Head("/proc/self/exe", 64 * 1024);
    // The literal is split because E is a hexadecimal digit: written in one piece, the escape
    // would swallow it.
    ASSERT_EQ(elf.substr(0, 4),
              "\x7F"
              "ELF");
    ASSERT_EQ(elf[5], 1) << "the patches below are little-endian";
    // e_machine is the 16-bit field at offset 18, low byte first; 62 is x86-64 and 183 is ARM64.
    bool onX86 = static_cast<uint8_t>(elf[18]) == 62 && elf[19] == 0;
    std::string foreign = elf;
    // Picks whichever of the two machines this one is not, so the program is foreign on either: on
    // x86-64 it becomes ARM64, elsewhere x86-64.
    foreign[18] = static_cast<char>(onX86 ? 183 : 62);
    foreign[19] = 0;
    std::string object = elf;
    // e_type is the 16-bit field at offset 16. The machine stays right, so the file can be refused
    // only for being no program.
    object[16] = 1;  // a relocatable object
    object[17] = 0;
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;  // empty: attached
    };
    // The refusal texts break off before the launcher's own machine is named, since that depends
    // on where the tests are built.
    const std::vector<Case> cases = {
        {"a #! script", SCRIPT, ""},
        {"an ELF program of the launcher's machine", elf, ""},
        {"a Windows program", WindowsProgram(),
         "the entry SETUP.EXE is a Windows program: the launcher starts an ELF program for "},
        {"an ELF program of another machine", foreign,
         std::string("the entry SETUP.EXE is an ELF program for ") + (onX86 ? "ARM64" : "x86-64") +
             " (64-bit, little-endian): the launcher starts"},
        {"an ELF object file", object, "SETUP.EXE is an ELF file of type 1, not a program"},
        {"plain text", "echo not a script\n", "SETUP.EXE is neither an ELF program nor a script"},
        {"nothing at all", "", "SETUP.EXE is neither an ELF program nor a script"},
    };
    for (const Case& c : cases) {
        // Built by hand because Entry would give anything named SETUP.EXE the contents of SCRIPT.
        // Mode and host are then set as Installer sets them, leaving the contents as the only
        // difference between cases.
        BuilderEntry installer = StoredEntry("SETUP.EXE", c.bytes);
        installer.fileMode = EXECUTABLE;
        installer.hostSystem = 10;
        fs::path archive = Archive("pack.arq", {installer, Entry("README.TXT")});
        fs::path output = dir.path() / "my-setup";
        Outcome outcome =
            Sfx({archive.string(), "-o", output.string(), "--launcher", ARQ_LAUNCHER});
        if (c.refusal.empty()) {
            EXPECT_EQ(outcome.exitStatus, 0) << c.what << ": " << outcome.errors;
            EXPECT_TRUE(fs::exists(output)) << c.what;
        } else {
            EXPECT_EQ(outcome.exitStatus, 1) << c.what;
            EXPECT_NE(outcome.errors.find(c.refusal), std::string::npos)
                << c.what << ": " << outcome.errors;
            EXPECT_FALSE(fs::exists(output)) << c.what;
        }
        // Needed after the attached cases, and harmless after the refused ones: removing a file
        // that does not exist only returns false.
        fs::remove(output);
    }
}

// The Windows launchers, 64-bit and 32-bit, start only a Windows program: an
// ELF program or a script is refused; a Windows program of either kind is
// taken by both. Needs the launchers scripts/build-windows.sh builds.
TEST_F(SfxChecks, WindowsLauncherTakesOnlyAWindowsInstaller) {
    // GTEST_SKIP returns from the test body, so one missing launcher skips the whole test and not
    // just its half.
    for (const char* launcher : {ARQ_WINDOWS_LAUNCHER, ARQ_WINDOWS_X86_LAUNCHER})
        if (!fs::exists(launcher))
            GTEST_SKIP() << "no Windows launcher at " << launcher
                         << " (scripts/build-windows.sh builds it)";
    std::string elf = Head("/proc/self/exe", 64 * 1024);
    struct Case {
        const char* what;
        std::string bytes;
        std::string refusal;  // empty: attached
    };
    // The launchers double as installers, being real Windows programs of both widths. The DOS
    // program is 0x40 bytes long with a zero at 0x3C, so the offset there leads back to "MZ" and
    // no PE signature is found.
    const std::vector<Case> cases = {
        {"a 64-bit Windows program", ReadFileBytes(ARQ_WINDOWS_LAUNCHER), ""},
        {"a 32-bit Windows program", ReadFileBytes(ARQ_WINDOWS_X86_LAUNCHER), ""},
        {"an ELF program", elf, "the entry SETUP.EXE is an ELF program for "},
        {"a #! script", SCRIPT, "the entry SETUP.EXE is a script, not a Windows program"},
        {"a DOS program", "MZ" + std::string(0x3E, '\0'), "SETUP.EXE is not a Windows program"},
    };
    // Every launcher is tried with every installer, which is what shows that the 32-bit launcher
    // takes a 64-bit installer and the other way round.
    for (const char* launcher : {ARQ_WINDOWS_LAUNCHER, ARQ_WINDOWS_X86_LAUNCHER}) {
        for (const Case& c : cases) {
            fs::path archive = Archive("pack.arq", {StoredEntry("SETUP.EXE", c.bytes)});
            fs::path output = dir.path() / "SETUP-MY.EXE";
            Outcome outcome =
                Sfx({archive.string(), "-o", output.string(), "--launcher", launcher});
            EXPECT_EQ(outcome.exitStatus, c.refusal.empty() ? 0 : 1)
                << launcher << ", " << c.what << ": " << outcome.errors;
            if (!c.refusal.empty()) {
                EXPECT_NE(outcome.errors.find(c.refusal), std::string::npos)
                    << launcher << ", " << c.what << ": " << outcome.errors;
            }
            // One comparison for both outcomes: the file must exist exactly when no refusal is
            // expected.
            EXPECT_EQ(fs::exists(output), c.refusal.empty()) << launcher << ", " << c.what;
            fs::remove(output);
        }
    }
}

// Names that are two on Linux but one file on Windows (trailing dots and
// blanks taken off, letter case ignored), and names Windows keeps for
// devices: refused for the Windows launcher, taken by the Linux one.
TEST_F(SfxChecks, WindowsLauncherRefusesNamesWindowsFoldsOrKeepsForDevices) {
    if (!fs::exists(ARQ_WINDOWS_LAUNCHER))
        GTEST_SKIP() << "no Windows launcher at " << ARQ_WINDOWS_LAUNCHER
                     << " (the windows preset builds it)";
    // A real Windows program, so the payload passes the check of the installer's kind and can be
    // refused only for its names.
    BuilderEntry windowsInstaller = StoredEntry("SETUP.EXE", ReadFileBytes(ARQ_WINDOWS_LAUNCHER));
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string refusal;
    };
    const std::vector<Case> cases = {
        {"a trailing dot", {"trail", "trail."}, "TRAIL and TRAIL. would both be unpacked as TRAIL"},
        {"a trailing blank", {"trail.", "trail "}, "TRAIL. and TRAIL  would both be unpacked"},
        {"dots and case", {"Trail...", "TRAIL. ."}, "would both be unpacked as TRAIL"},
        {"COM superscript one", {"COM\u00b9"}, "COM\u00b9 has a name Windows keeps for a device"},
        {"LPT superscript three, extension", {"DOCS/lpt\u00b3.txt"}, "keeps for a device"},
        {"COM superscript two, trailing dots", {"COM\u00b2..."}, "keeps for a device"},
        {"CON with a blank", {"CON .TXT"}, "keeps for a device"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The same names go into two payloads that differ in the installer, because each launcher
        // accepts only an installer of its own system.
        std::vector<BuilderEntry> windows = {windowsInstaller};
        std::vector<BuilderEntry> linux = {Installer()};
        for (const std::string& name : c.names) {
            windows.push_back(Entry(name));
            linux.push_back(Entry(name));
        }
        // The number goes into all four file names of a case, so nothing has to be removed between
        // rounds and no check can see an earlier round's output.
        std::string id = std::to_string(n++);
        fs::path output = dir.path() / ("SETUP-" + id + ".EXE");
        Outcome refused = Sfx({Archive("win" + id + ".arq", windows).string(), "-o",
                               output.string(), "--launcher", ARQ_WINDOWS_LAUNCHER});
        EXPECT_EQ(refused.exitStatus, 1) << c.what;
        EXPECT_NE(refused.errors.find(c.refusal), std::string::npos)
            << c.what << ": " << refused.errors;
        EXPECT_FALSE(fs::exists(output)) << c.what;
        Outcome taken = Sfx({Archive("linux" + id + ".arq", linux).string(), "-o",
                             (dir.path() / ("setup-" + id)).string(), "--launcher", ARQ_LAUNCHER});
        EXPECT_EQ(taken.exitStatus, 0) << c.what << ": " << taken.errors;
    }
}

// The machine field of a PE file's header (0x14C x86, 0x8664 x64), 0 when
// the file is no PE file.
unsigned PeMachine(const fs::path& file) {
    std::string bytes = ReadFileBytes(file);
    // Reads a little-endian number from its highest byte down: 4C 01 gives 0x01, then 0x014C. It
    // checks no bounds, so each call has to come after a size check that covers it. The cast keeps
    // bytes such as 0x86 from being extended as negative numbers.
    auto at = [&bytes](size_t offset, size_t count) {
        unsigned value = 0;
        for (size_t i = count; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        return value;
    };
    // 0x40 bytes are just enough for the four-byte offset at 0x3C that is read next.
    if (bytes.size() < 0x40 || bytes.compare(0, 2, "MZ") != 0) return 0;
    size_t header = at(0x3C, 4);
    // The size has to be tested first, as compare throws when its start lies past the end. Six
    // bytes cover the signature and the two-byte machine field after it.
    if (header + 6 > bytes.size() || bytes.compare(header, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return at(header + 4, 2);
}

// --windows takes the Windows launchers from arq-sfx's own installation
// (found relative to arq-sfx: here a copy of it in a tree of its own), the
// 32-bit one unless --x64; a missing one is said, never replaced by the other
// architecture's, and the build tree's copies beside arq-sfx serve the build's.
TEST_F(SfxChecks, WindowsPicksTheWindowsLaunchersOfItsInstallation) {
    for (const char* launcher : {ARQ_WINDOWS_LAUNCHER, ARQ_WINDOWS_X86_LAUNCHER})
        if (!fs::exists(launcher))
            GTEST_SKIP() << "no Windows launcher at " << launcher
                         << " (built with mingw-w64: ARQ_WINDOWS_LAUNCHERS)";
    fs::path archive =
        Archive("PACK.ARQ", {StoredEntry("SETUP.EXE", ReadFileBytes(ARQ_WINDOWS_LAUNCHER))});
    fs::path bin = dir.path() / "installed" / "bin";
    fs::create_directories(bin);
    // A copy in an otherwise empty tree, so the only launchers it can find in its installation are
    // those the stages below put there.
    fs::copy_file(ARQ_SFX, bin / "arq-sfx");
    // The configured directory is relative to bin. Normalizing takes out any ".." so that the text
    // matches the path arq-sfx prints. The directory itself is not created yet, as the first stage
    // needs it missing.
    fs::path windows = (bin / ARQ_SFX_WINDOWS_LAUNCHER_DIR).lexically_normal();
    auto installedSfx = [&](std::vector<std::string> arguments) {
        // The archive and -o go in front, so the caller's first argument must be the output path:
        // {out, "--windows"} becomes archive, -o, out, --windows. The vector is taken by value,
        // which leaves the caller's own as it was.
        arguments.insert(arguments.begin(), {archive.string(), "-o"});
        return arq::testhost::Run({(bin / "arq-sfx").string(),
                                   arguments,
                                   {{"TMPDIR", tmp.string()}},
                                   dir.path().string(),
                                   (dir.path() / "sfx.out").string(),
                                   (dir.path() / "sfx.err").string()});
    };
    struct Case {
        const char* what;
        std::vector<std::string> options;
        // The zero also fits what the check on the output yields when there is no file, so one
        // comparison serves both outcomes.
        unsigned machine;  // 0: refused
        std::string said;  // in the report or the refusal
    };
    const std::string x86 = (windows / "RIREVIVO.EXE").string();
    const std::string x64 = (windows / "x64" / "RIREVIVO.EXE").string();
    // The stages build on each other and must run in this order. In the second, --x64 is still
    // refused although the 32-bit launcher is there, which shows that neither stands in for the
    // other. The last one also tries the short -w and the options in the other order.
    const std::vector<std::pair<const char*, std::vector<Case>>> stages = {
        {"none installed",
         {{"32-bit",
           {"--windows"},
           0,
           "no Windows launcher found beside arq-sfx or in its installation (" +
               std::string(ARQ_SFX_WINDOWS_LAUNCHER_DIR) + ")"},
          {"64-bit", {"--windows", "--x64"}, 0, "no 64-bit Windows launcher found"}}},
        {"the 32-bit one installed",
         {{"32-bit", {"--windows"}, 0x14C, "the launcher " + x86 + " carrying"},
          {"64-bit", {"--windows", "--x64"}, 0, "no 64-bit Windows launcher found"}}},
        {"both installed",
         {{"32-bit", {"-w"}, 0x14C, "the launcher " + x86 + " carrying"},
          {"64-bit", {"--x64", "--windows"}, 0x8664, "the launcher " + x64 + " carrying"}}},
    };
    int n = 0;
    for (size_t s = 0; s < stages.size(); ++s) {
        const auto& [stage, cases] = stages[s];
        // Stage 0 installs nothing. Stage 1 adds the 32-bit launcher and stage 2 the 64-bit one
        // beside it, in x64.
        if (s == 1) {
            fs::create_directories(windows);
            fs::copy_file(ARQ_WINDOWS_X86_LAUNCHER, x86);
        } else if (s == 2) {
            fs::create_directories(windows / "x64");
            fs::copy_file(ARQ_WINDOWS_LAUNCHER, x64);
        }
        for (const Case& c : cases) {
            // n runs on across the stages, so a refused case never finds the output of an earlier
            // one under its name.
            fs::path output = dir.path() / ("SETUP" + std::to_string(n++) + ".EXE");
            std::vector<std::string> arguments = {output.string()};
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            Outcome outcome = installedSfx(arguments);
            EXPECT_EQ(outcome.exitStatus, c.machine == 0 ? 1 : 0) << stage << ", " << c.what;
            // The expected words stand in the report on standard output or in the refusal on
            // standard error, depending on the case, so both are searched together.
            EXPECT_NE((outcome.output + outcome.errors).find(c.said), std::string::npos)
                << stage << ", " << c.what << ": " << outcome.output << outcome.errors;
            EXPECT_EQ(fs::exists(output) ? PeMachine(output) : 0u, c.machine)
                << stage << ", " << c.what;
        }
    }
#ifdef ARQ_BUILD_HAS_WINDOWS_LAUNCHERS
    // The build's own arq-sfx, with the copies the build puts beside it.
    fs::path beside = fs::path(ARQ_SFX).parent_path() / ARQ_SFX_WINDOWS_BESIDE_DIR;
    // Each round gives whether --x64 is passed, the machine expected in the output and the
    // launcher the report must name.
    for (const auto& [x64, machine, launcher] : std::vector<std::tuple<bool, unsigned, fs::path>>{
             {false, 0x14C, beside / "RIREVIVO.EXE"},
             {true, 0x8664, beside / "x64" / "RIREVIVO.EXE"}}) {
        // Both rounds write to this name and nothing removes it in between, so the second must
        // replace the 32-bit file for its machine to read 0x8664.
        fs::path output = dir.path() / "BUILT.EXE";
        std::vector<std::string> arguments = {archive.string(), "-o", output.string(), "--windows"};
        if (x64) arguments.push_back("--x64");
        Outcome built = Sfx(arguments);
        EXPECT_EQ(built.exitStatus, 0) << x64 << ": " << built.errors;
        EXPECT_NE(built.output.find("the launcher " + launcher.lexically_normal().string()),
                  std::string::npos)
            << built.output;
        EXPECT_EQ(PeMachine(output), machine) << x64;
    }
#endif
}

// The launcher's mark survives stripping: a stripped launcher is still ours.
TEST_F(SfxChecks, StrippedLauncherIsStillALauncher) {
    fs::path stripped = dir.path() / "setup-stripped";
    // strip changes the file in place, so it gets a copy and the launcher the other tests use
    // stays whole.
    fs::copy_file(ARQ_LAUNCHER, stripped);
    if (!fs::exists("/usr/bin/strip")) GTEST_SKIP() << "no strip here";
    Outcome strip = arq::testhost::Run({"/usr/bin/strip",
                                        {stripped.string()},
                                        {},
                                        "",
                                        (dir.path() / "strip.out").string(),
                                        (dir.path() / "strip.err").string()});
    ASSERT_EQ(strip.exitStatus, 0) << strip.errors;
    // If strip had taken nothing off, attaching to the result would prove nothing.
    ASSERT_LT(fs::file_size(stripped), fs::file_size(ARQ_LAUNCHER));
    fs::path archive = Archive("pack.arq", {Installer()});
    Outcome attached = Sfx(
        {archive.string(), "-o", (dir.path() / "out").string(), "--launcher", stripped.string()});
    EXPECT_EQ(attached.exitStatus, 0) << attached.errors;
}

// --list shows the entries a built launcher carries; what carries none, or is
// no launcher, is said so.
TEST_F(SfxChecks, ListShowsTheEntriesOfABuiltLauncher) {
    fs::path archive = Archive("pack.arq", {Installer(), Entry("DOCS/README.TXT")});
    fs::path output = dir.path() / "my-setup";
    // An assertion, since there would be nothing to list if the build of the launcher failed.
    ASSERT_EQ(Sfx({archive.string(), "-o", output.string(), "--launcher", ARQ_LAUNCHER}).exitStatus,
              0);
    Outcome listed = Sfx({"--list", output.string()});
    EXPECT_EQ(listed.exitStatus, 0) << listed.errors;
    std::string size = std::to_string(fs::file_size(archive));
    // Size and stored size are equal because these entries are stored unpacked. The names keep
    // their directories here, although the launcher drops them on unpacking.
    EXPECT_EQ(listed.output, output.string() + ": a payload of " + size +
                                 " bytes, 2 entries\n"
                                 "      Size     Stored  Name\n"
                                 "        17         17  SETUP.EXE\n"
                                 "        25         25  DOCS/README.TXT\n");
    struct Case {
        std::string launcher;
        std::string said;
    };
    // A launcher of ours without a payload must be told apart from a file that is no launcher. The
    // bare archive belongs to the second kind, though it holds the same entries.
    for (const Case& c : std::vector<Case>{{ARQ_LAUNCHER, "carries no payload"},
                                           {"/bin/true", "is not a setup launcher"},
                                           {archive.string(), "is not a setup launcher"}}) {
        Outcome refused = Sfx({"--list", c.launcher});
        EXPECT_EQ(refused.exitStatus, 1) << c.launcher;
        EXPECT_NE(refused.errors.find(c.said), std::string::npos) << refused.errors;
    }
    EXPECT_EQ(Strays({archive, output}), std::vector<std::string>{});
}

// Help and version go to standard output with status 0. Mistakes in the command line give 2, which
// keeps them apart from the 1 of a refused payload or launcher.
TEST_F(SfxChecks, VersionAndUsage) {
    Outcome version = Sfx({"--version"});
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.output, std::string("arq-sfx ") + ARQ_VERSION_STRING + "\n");
    Outcome help = Sfx({"--help"});
    EXPECT_EQ(help.exitStatus, 0);
    for (const char* option :
         {"--allow-no-setup", "--list LAUNCHER", "--version", "--no-check", "--windows", "--x64"})
        EXPECT_NE(help.output.find(option), std::string::npos) << option;
    // --list takes exactly one launcher: none is as wrong as one followed by a second name.
    EXPECT_EQ(Sfx({"--list"}).exitStatus, 2);
    EXPECT_EQ(Sfx({"--list", ARQ_LAUNCHER, "pack.arq"}).exitStatus, 2);
    // --x64 picks between the Windows launchers, which only --windows takes
    // here; beside --launcher either would be a second choice.
    fs::path archive = Archive("pack.arq", {Installer()});
    fs::path output = dir.path() / "out";
    for (const auto& [arguments, said] :
         std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{archive.string(), "-o", output.string(), "--x64"}, "the Linux one: add --windows"},
             {{archive.string(), "-o", output.string(), "--x64", "--launcher", ARQ_LAUNCHER},
              "--x64 picks a launcher installed with arq-sfx; --launcher names one"},
             {{archive.string(), "-o", output.string(), "-w", "--launcher", ARQ_LAUNCHER},
              "--windows picks a launcher installed with arq-sfx; --launcher names one"}}) {
        Outcome refused = Sfx(arguments);
        // The archive is a good one, so the status can only come from the combination of options.
        EXPECT_EQ(refused.exitStatus, 2) << said;
        EXPECT_NE(refused.errors.find(said), std::string::npos) << refused.errors;
        EXPECT_FALSE(fs::exists(output)) << said;
    }
}

// The manual page says what --help says: every option --help names is
// described there ("\-" is roff's spelling of the '-' it prints), and the
// version it names is the program's.
TEST_F(SfxChecks, ManPageNamesEveryHelpOption) {
    std::string roff = ReadFileBytes(ARQ_SFX_MAN_PAGE), page;
    // Turns "\-\-list" into "--list": at a backslash followed by '-' the index moves on one, and
    // the '-' is what gets appended. Other roff escapes are copied unchanged.
    for (size_t i = 0; i < roff.size(); ++i) {
        if (roff.compare(i, 2, "\\-") == 0) ++i;
        page += roff[i];
    }
    // Stops the test if the page is empty or another one, before every option is reported missing
    // one by one.
    ASSERT_NE(page.find(".TH ARQ-SFX 1"), std::string::npos);
    EXPECT_NE(page.find("\"arq-sfx " + std::string(ARQ_VERSION_STRING) + "\""), std::string::npos);
    Outcome help = Sfx({"--help"});
    ASSERT_EQ(help.exitStatus, 0);
    // An option counts only at the start or after a blank, comma, bracket or bar, so the "-check"
    // inside --no-check is not taken for one. The second group is the option without the character
    // before it.
    static const std::regex OPTION(R"((^|[\s,(\[|])(--?[A-Za-z][A-Za-z0-9-]*))");
    size_t found = 0;
    for (std::sregex_iterator it(help.output.begin(), help.output.end(), OPTION), end; it != end;
         ++it, ++found) {
        const std::string option = (*it)[2].str();
        // Says whether an option can end or begin next to this position: past the end of the page,
        // or at a character that is no letter, digit or '-'. It keeps "-w" from being found inside
        // "--windows", where a '-' stands before it.
        auto apart = [&page](size_t at) {
            return at >= page.size() ||
                   (!std::isalnum(static_cast<unsigned char>(page[at])) && page[at] != '-');
        };
        bool described = false;
        // Goes through the occurrences until one stands on its own, because the first may be part
        // of a longer option. The test for 0 comes first, since at - 1 would wrap around there.
        for (size_t at = page.find(option); at != std::string::npos && !described;
             at = page.find(option, at + 1))
            described = (at == 0 || apart(at - 1)) && apart(at + option.size());
        EXPECT_TRUE(described) << option << " is not in docs/arq-sfx.1";
    }
    // Guards against passing for nothing: if the pattern stopped matching or the help came out
    // empty, the loop would check no option at all. Repeated options count each time.
    EXPECT_GE(found, 10u);
}

// Whether process pid catches signal (its handlers are in place).
bool Catches(pid_t pid, int signal) {
    // If the process is gone the file does not open, no line is read and the answer is false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
    return false;
}

// A stop signal once arq-sfx has its handlers in place (and so long before
// it could have read, checked and written 16 MB) ends it with 128 + the
// signal and nothing written: no output, no temporary file beside it or in
// TMPDIR.
TEST_F(SfxChecks, StopSignalLeavesNothingBehind) {
    // Sixteen stored entries of 1 MiB each, so that arq-sfx still has work ahead of it when the
    // signal arrives.
    std::vector<BuilderEntry> entries{Installer()};
    for (int i = 0; i < 16; ++i)
        entries.push_back(StoredEntry("DATA" + std::to_string(i) + ".BIN",
                                      std::string(1 << 20, static_cast<char>('a' + i))));
    fs::path archive = Archive("pack.arq", entries);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // Forked here rather than run through Sfx, because the test needs the process id while
        // arq-sfx is still running.
        pid_t pid = fork();
        if (pid == 0) {
            // Set in the child only, so the test's own environment stays unchanged. The child also
            // keeps the test's working directory, which is why the paths passed below are full
            // ones.
            setenv("TMPDIR", tmp.c_str(), 1);
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 2);
            execl(ARQ_SFX, ARQ_SFX, archive.c_str(), "-o", (dir.path() / "setup").c_str(),
                  "--launcher", ARQ_LAUNCHER, static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit ends the child without running the test program's
            // exit handlers a second time, and 127 is none of the statuses expected below.
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Polls without sleeping so that the signal follows as soon as the handler shows. If the
        // deadline passes first the signal is sent all the same, and a process without a handler
        // then dies of it and fails the status check.
        while (!Catches(pid, signal) && std::chrono::steady_clock::now() < deadline) {
        }
        // The process id stays valid even if the child has already ended, because it is not reaped
        // before waitpid.
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process must exit by itself, not be killed by the signal, since only then could it
        // clean up: 130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + signal) << status;
        // Only the archive is named, so a finished or partly written "setup" counts as a stray
        // just as a temporary file does.
        EXPECT_EQ(Strays({archive}), std::vector<std::string>{}) << "signal " << signal;
    }
}

}  // namespace

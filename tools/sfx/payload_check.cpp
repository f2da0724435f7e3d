// The payload checks. The launcher opens its archive read-only, extracts
// every entry ("*.*") into TEMP by the file-name part of its stored name,
// where names are compared ignoring case, and has no password to give; on a
// POSIX host the unpacked SETUP.EXE gets the stored mode and is started
// directly by the kernel, so it needs its owner's execute bit and must be a
// program that kernel runs; the Windows launcher starts a Windows program.
#include "payload_check.h"

#include <arq.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/windows_names.h"
#include "tools/arq/paths.h"
#include "tools/sfx/payload_location.h"
#include "tools/sfx/private_copy.h"

namespace arqsfx {

namespace {

constexpr const char* INSTALLER = "SETUP.EXE";
constexpr const char* LAUNCHER_PATTERN = "*.*";
constexpr uint16_t OWNER_EXECUTE = 0100;

// The file-name part the launcher unpacks an entry under: what follows the
// last separator or drive colon of its stored name.
std::string LeafOf(const std::string& stored) {
    size_t cut = stored.find_last_of("\\/:");
    return stored.substr(cut == std::string::npos ? 0 : cut + 1);
}

// A leaf the launcher refuses: empty, or only dots and blanks ("." and ".."
// and names some systems trim down to them).
bool Unusable(const std::string& leaf) {
    return leaf.find_first_not_of(". ") == std::string::npos;
}

void KeepEntry(const arq::ArqEntryInfo* entry, void* context) {
    auto* entries = static_cast<std::vector<PayloadEntry>*>(context);
    entries->push_back({arqtool::DisplayName(entry->name), LeafOf(entry->name), entry->originalSize,
                        entry->compressedSize, entry->fileMode, entry->scrambled});
}

bool IsInstaller(const char* stored) {
    return arqtool::UpperCase(LeafOf(stored)) == INSTALLER;
}

// The pass that decodes every entry as the launcher's extraction would, its
// bytes going to a sink instead of files: what failed, and the head of the
// first entry unpacked as SETUP.EXE.
struct DecodingPass {
    PayloadReading* reading;
    bool installerDone = false;  // the first SETUP.EXE has ended: later ones are not it
    bool failed = false;         // an entry failed (named in damaged or by its own problem)
};

bool KeepInstallerHead(const char* name, const void* data, size_t size, void* context) {
    auto* pass = static_cast<DecodingPass*>(context);
    std::vector<uint8_t>& head = pass->reading->installerHead;
    if (pass->installerDone || head.size() >= PROGRAM_HEAD_SIZE || !IsInstaller(name)) return true;
    const auto* bytes = static_cast<const uint8_t*>(data);
    head.insert(head.end(), bytes, bytes + std::min(size, PROGRAM_HEAD_SIZE - head.size()));
    return true;
}

void NoteDamage(const arq::ArqProgress* progress, void* context) {
    auto* pass = static_cast<DecodingPass*>(context);
    bool ended = progress->event == arq::ARQ_EVENT_ENTRY_DONE ||
                 progress->event == arq::ARQ_EVENT_ENTRY_FAILED ||
                 progress->event == arq::ARQ_EVENT_ENTRY_SKIPPED;
    if (ended && progress->name != nullptr && IsInstaller(progress->name))
        pass->installerDone = true;
    if (progress->event != arq::ARQ_EVENT_ENTRY_FAILED) return;
    pass->failed = true;
    // A name without a file-name part is refused by extraction; its own
    // problem says so better than a failure would.
    if (progress->name != nullptr && Unusable(LeafOf(progress->name))) return;
    std::string name = progress->name != nullptr ? arqtool::DisplayName(progress->name) : "?";
    pass->reading->damaged.push_back(name + " (" + arq::ArqResultName(progress->result) + ")");
}

uint16_t Half(std::span<const uint8_t> bytes, size_t at, uint8_t byteOrder) {
    return byteOrder == 2 ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                          : static_cast<uint16_t>(bytes[at + 1] << 8 | bytes[at]);
}

// A machine as a packager would name it; the number for those left out.
std::string MachineName(const ElfIdentity& elf) {
    static const std::map<uint16_t, std::string> names = {
        {2, "SPARC"},      {3, "x86"},     {8, "MIPS"},     {20, "PowerPC"},
        {21, "PowerPC64"}, {22, "S/390"},  {40, "ARM"},     {43, "SPARC V9"},
        {62, "x86-64"},    {183, "ARM64"}, {243, "RISC-V"}, {258, "LoongArch"},
    };
    auto known = names.find(elf.machine);
    std::string name =
        known != names.end() ? known->second : "machine " + std::to_string(elf.machine);
    std::string size = elf.wordSize == 2 ? "64-bit" : elf.wordSize == 1 ? "32-bit" : "";
    std::string order = elf.byteOrder == 2   ? "big-endian"
                        : elf.byteOrder == 1 ? "little-endian"
                                             : "";
    if (!size.empty() || !order.empty())
        name += " (" + size + (!size.empty() && !order.empty() ? ", " : "") + order + ")";
    return name;
}

bool SameMachine(const ElfIdentity& a, const ElfIdentity& b) {
    return a.wordSize == b.wordSize && a.byteOrder == b.byteOrder && a.machine == b.machine;
}

// Why the launcher could not start an installer whose data begins with
// head; empty when it can.
std::string KindProblem(const PayloadEntry& installer, std::span<const uint8_t> head,
                        const LauncherRules& rules) {
    ElfIdentity elf;
    bool isElf = ReadElfIdentity(head, &elf);
    bool isWindows = arq::sfx::IsWindowsExecutable(head);
    bool isScript = head.size() >= 2 && head[0] == '#' && head[1] == '!';
    std::string entry = "the entry " + installer.name;
    if (!rules.posix) {
        if (isWindows) return "";
        std::string what = isElf      ? " is an ELF program for " + MachineName(elf) + ", not"
                           : isScript ? std::string(" is a script, not")
                                      : std::string(" is not");
        return entry + what +
               " a Windows program (an MZ header leading to a PE header): the Windows launcher "
               "could not start it (give it a SETUP.EXE built for Windows)";
    }
    std::string wanted = "the launcher starts an ELF program for " + MachineName(rules.launcher) +
                         " or a script that begins with #!";
    if (isScript) return "";
    if (isWindows)
        return entry + " is a Windows program: " + wanted +
               " (attach it to the Windows launcher, or build the installer for this one)";
    if (!isElf) return entry + " is neither an ELF program nor a script: " + wanted;
    if (!SameMachine(elf, rules.launcher))
        return entry + " is an ELF program for " + MachineName(elf) + ": " + wanted +
               " (build the installer for the launcher's machine, or use a launcher built for "
               "the installer's)";
    if (elf.type != 2 && elf.type != 3)
        return entry + " is an ELF file of type " + std::to_string(elf.type) +
               ", not a program: " + wanted;
    return "";
}

std::string Octal(uint16_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

bool ReadPayload(std::span<const uint8_t> archive, PayloadReading* reading, std::string* why) {
    // The bytes attached are the bytes read: the library reads them in
    // memory, not the user's file, which could change in between.
    if (archive.size() > arq::ARQ_MAX_ARCHIVE_SIZE) {
        *why = "it is larger than an archive can be";
        return false;
    }
    arq::sfx::MemoryWindow window(archive);
    DecodingPass pass{reading};
    arq::ArqInit();
    arq::ArqSetProgressHook(NoteDamage, &pass);
    int16_t status = arq::ArqOpenReader(window.Reader(), "payload", arq::ARQ_OPEN_READ_ONLY);
    if (status == arq::ARQ_OK) {
        status = arq::ArqListEntries(KeepEntry, &reading->entries);
        // An extraction whose bytes go to the sink: no file is written, and
        // the entries are taken and refused as the launcher's would be.
        arq::ArqSetExtractSink(KeepInstallerHead, &pass);
        if (status == arq::ARQ_OK) status = arq::ArqAddJob(LAUNCHER_PATTERN, "");
        // Failed entries are noted by the hook; the pass reports only the
        // first of them as its result.
        if (status == arq::ARQ_OK && arq::ArqExecute() != arq::ARQ_OK && !pass.failed)
            status = arq::ARQ_BAD_ARCHIVE;
        arq::ArqClose();
    }
    arq::ArqShutdown();
    if (status != arq::ARQ_OK) {
        *why = std::string("the library cannot read it through to its end (") +
               arq::ArqResultName(status) + ")";
        return false;
    }
    return true;
}

std::vector<std::string> PayloadProblems(const PayloadReading& reading, LauncherRules rules) {
    std::vector<std::string> problems;
    for (const std::string& damaged : reading.damaged)
        problems.push_back("the entry " + damaged + " does not unpack");
    std::map<std::string, std::string> byFlatName;
    const PayloadEntry* installer = nullptr;
    for (const PayloadEntry& entry : reading.entries) {
        if (entry.scrambled)
            problems.push_back("the entry " + entry.name +
                               " is scrambled with a password, which the launcher cannot give");
        if (Unusable(entry.leaf)) {
            problems.push_back("the entry " + entry.name +
                               " has no file name the launcher can unpack it under");
            continue;
        }
        // The launcher's directory compares names in upper case; on Windows
        // the system also takes trailing dots and blanks off.
        std::string flat =
            rules.posix ? arqtool::UpperCase(entry.leaf) : arqtool::WindowsFileKey(entry.leaf);
        auto [first, fresh] = byFlatName.emplace(flat, entry.name);
        if (!fresh)
            problems.push_back(
                "the entries " + first->second + " and " + entry.name +
                " would both be unpacked as " + arqtool::EscapeName(flat) +
                (rules.posix ? " (entries are unpacked into one directory, letter case ignored)"
                             : " (entries are unpacked into one directory, letter case and "
                               "trailing dots and blanks ignored)"));
        if (!rules.posix && arq::IsWindowsDeviceName(entry.leaf.data(), entry.leaf.size()))
            problems.push_back("the entry " + entry.name +
                               " has a name Windows keeps for a device (such as CON, NUL, COM1): "
                               "the launcher could not unpack it");
        if (flat == INSTALLER && installer == nullptr) installer = &entry;
    }
    if (installer == nullptr && !rules.allowNoSetup)
        problems.push_back(
            "it holds no SETUP.EXE, which the launcher starts after unpacking (give "
            "--allow-no-setup to make a launcher that only unpacks)");
    if (installer != nullptr && rules.posix && (installer->fileMode & OWNER_EXECUTE) == 0)
        problems.push_back("the entry " + installer->name + " is stored with mode " +
                           Octal(installer->fileMode) +
                           ", without execute permission: the launcher could not start it "
                           "(make it executable, chmod +x, and pack it again)");
    // A damaged installer is named as damaged already; its head says nothing.
    bool installerDamaged = false;
    for (const std::string& damaged : reading.damaged)
        installerDamaged = installerDamaged ||
                           (installer != nullptr && damaged.rfind(installer->name + " (", 0) == 0);
    if (installer != nullptr && !installer->scrambled && !installerDamaged) {
        std::string problem = KindProblem(*installer, reading.installerHead, rules);
        if (!problem.empty()) problems.push_back(problem);
    }
    return problems;
}

bool ReadElfIdentity(std::span<const uint8_t> bytes, ElfIdentity* identity) {
    // e_ident (16 bytes), then e_type and e_machine in the file's byte order.
    if (bytes.size() < 20 || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' ||
        bytes[3] != 'F')
        return false;
    identity->wordSize = bytes[4];
    identity->byteOrder = bytes[5];
    identity->type = Half(bytes, 16, identity->byteOrder);
    identity->machine = Half(bytes, 18, identity->byteOrder);
    return true;
}

}  // namespace arqsfx

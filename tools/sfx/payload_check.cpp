// The payload checks. The launcher opens its archive read-only, extracts
// every entry ("*.*") into TEMP by the file-name part of its stored name,
// where names are compared ignoring case, and has no password to give; on a
// POSIX host the unpacked SETUP.EXE gets the stored mode and is started
// directly, so it needs its owner's execute bit.
#include "payload_check.h"

#include <arq.hpp>

#include <cstdio>
#include <map>

#include "tools/arq/paths.h"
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

void NoteDamage(const arq::ArqProgress* progress, void* context) {
    if (progress->event != arq::ARQ_EVENT_ENTRY_FAILED) return;
    auto* damaged = static_cast<std::vector<std::string>*>(context);
    std::string name = progress->name != nullptr ? arqtool::DisplayName(progress->name) : "?";
    damaged->push_back(name + " (" + arq::ArqResultName(progress->result) + ")");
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
    arq::ArqInit();
    arq::ArqSetProgressHook(NoteDamage, &reading->damaged);
    int16_t status = arq::ArqOpenReader(window.Reader(), "payload", arq::ARQ_OPEN_READ_ONLY);
    if (status == arq::ARQ_OK) {
        status = arq::ArqListEntries(KeepEntry, &reading->entries);
        if (status == arq::ARQ_OK) status = arq::ArqAddTestJob(LAUNCHER_PATTERN);
        // Failed entries are noted by the hook; the pass reports only the
        // first of them as its result.
        if (status == arq::ARQ_OK && arq::ArqExecute() != arq::ARQ_OK && reading->damaged.empty())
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
        // The launcher's directory compares names in upper case.
        std::string flat = arqtool::UpperCase(entry.leaf);
        auto [first, fresh] = byFlatName.emplace(flat, entry.name);
        if (!fresh)
            problems.push_back("the entries " + first->second + " and " + entry.name +
                               " would both be unpacked as " + arqtool::EscapeName(flat) +
                               " (entries are unpacked into one directory, letter case ignored)");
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
    return problems;
}

}  // namespace arqsfx

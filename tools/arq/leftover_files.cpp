// Warnings about leftover temporary files. The library tells the names of its
// own and arq-sfx's temporary files apart (ArqIsTemporaryName), which its add
// jobs never take; here they are only named, never touched. Directories are
// listed through their handles: one the user named is opened as named, those
// below it one component at a time without following a link, so a directory
// swapped for a link never makes arq list (and name) files outside it.
#include "leftover_files.h"

#include <arq.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "exact_lookups.h"
#include "messages.h"
#include "tools/sfx/typed_paths.h"

namespace arqtool {

namespace {

constexpr int NAMED_PER_DIRECTORY = 10;

// Each directory is looked at once per run, by its full path.
std::set<std::string>& Looked() {
    static std::set<std::string> looked;
    return looked;
}

std::shared_ptr<arq::PlatDir> Hold(arq::PlatDir* dir) {
    return std::shared_ptr<arq::PlatDir>(dir, arq::PlatDirClose);
}

bool FirstLook(const std::string& key) {
    return !key.empty() && Looked().insert(key).second;
}

// The full path of a directory the user named, the key it is looked at under.
std::string KeyOf(const std::string& platform) {
    char full[4096];
    return arq::PlatFullPath(platform.c_str(), full, sizeof full) == 0 ? std::string(full)
                                                                       : std::string();
}

// The leftovers of one open directory, sorted by name, shown below shown.
void ListInto(const std::shared_ptr<arq::PlatDir>& dir, const std::string& shown,
              std::vector<Leftover>& found) {
    // Regular files only: a link is never followed, nor named.
    std::vector<std::string> names;
    arq::PlatListing* listing = arq::PlatDirList(dir.get());
    for (size_t i = 0, n = arq::PlatListingCount(listing); i < n; ++i) {
        const arq::PlatDirEntry* entry = arq::PlatListingEntry(listing, i);
        if (entry->kind == arq::PlatEntryKind::File && arq::ArqIsTemporaryName(entry->name))
            names.push_back(entry->name);
    }
    arq::PlatListingFree(listing);
    for (const std::string& name : names)
        found.push_back(
            Leftover{shown == "." ? name : arqsfx::JoinPath(shown, name), shown, dir, name});
}

// The directory the user named, open, and the key it is looked at under.
std::shared_ptr<arq::PlatDir> OpenNamed(const std::string& shown, std::string* key) {
    std::string platform, why;
    if (!arqsfx::ToPlatformForm(shown, &platform, &why)) return nullptr;
    arq::PlatDir* dir = arq::PlatDirOpen(platform.c_str());
    if (dir == nullptr) return nullptr;
    *key = KeyOf(platform);
    return Hold(dir);
}

}  // namespace

std::vector<Leftover> FindLeftovers(const std::vector<std::string>& directories) {
    ExactLookups exact;
    std::vector<Leftover> found;
    for (const std::string& directory : directories) {
        const std::string shown = directory.empty() ? "." : directory;
        std::string key;
        std::shared_ptr<arq::PlatDir> dir = OpenNamed(shown, &key);
        if (dir != nullptr && FirstLook(key)) ListInto(dir, shown, found);
    }
    return found;
}

std::vector<Leftover> FindWriterLeftovers(const std::string& archive,
                                          const std::string& tempDirectory) {
    std::string directory, leaf;
    arqsfx::SplitPath(archive, &directory, &leaf);
    std::vector<std::string> directories = {directory};
    if (!tempDirectory.empty()) directories.push_back(tempDirectory);
    return FindLeftovers(directories);
}

void WarnAboutLeftovers(const std::vector<Leftover>& found) {
    // Found directory by directory; past the first few of one directory a
    // count says the rest, so that a directory full of them does not bury
    // everything else the run says.
    std::map<std::string, int> more;
    std::vector<std::string> order;
    std::map<std::string, int> named;
    ExactLookups exact;
    for (const Leftover& file : found) {
        arq::StatRecord record{};
        if (arq::PlatStatAt(file.dir.get(), file.leaf.c_str(), &record) != 0 ||
            (record.mode & 0x8000) == 0)
            continue;
        if (named.count(file.directory) == 0) order.push_back(file.directory);
        if (named[file.directory] < NAMED_PER_DIRECTORY) {
            ++named[file.directory];
            Warning(file.shown +
                    " was left by an interrupted run; remove it when no other arq is running");
        } else {
            ++more[file.directory];
        }
    }
    for (const std::string& directory : order) {
        if (more[directory] == 0) continue;
        Warning(std::to_string(more[directory]) + " more such files were left in " + directory);
    }
}

void WarnAboutLeftoversBelow(const std::string& destination,
                             const std::vector<std::string>& entryNames, bool flat) {
    ExactLookups exact;
    const std::string root = destination.empty() ? "." : destination;
    std::string rootKey;
    std::shared_ptr<arq::PlatDir> rootDir = OpenNamed(root, &rootKey);
    if (rootDir == nullptr) return;
    std::vector<Leftover> found;
    if (FirstLook(rootKey)) ListInto(rootDir, root, found);
    for (std::string name : entryNames) {
        if (flat) break;
        std::replace(name.begin(), name.end(), '\\', '/');
        size_t slash = name.find_last_of('/');
        if (slash == std::string::npos || slash == 0) continue;
        std::string parent = name.substr(0, slash);
        if (!FirstLook(rootKey + "\\" + parent)) continue;
        arq::PlatDir* below = arq::PlatDirOpenBeneath(rootDir.get(), parent.c_str(), false);
        if (below == nullptr) continue;
        ListInto(Hold(below), arqsfx::JoinPath(root, parent), found);
    }
    WarnAboutLeftovers(found);
}

}  // namespace arqtool

// Warnings about leftover temporary files. The library tells the names of its
// own and arq-sfx's temporary files apart (ArqIsTemporaryName), which its add
// jobs never take; here they are only named, never touched.
#include "leftover_files.h"

#include <arq.hpp>

#include <algorithm>
#include <map>
#include <set>

#include "messages.h"

namespace arqtool {

namespace fs = std::filesystem;

constexpr int NAMED_PER_DIRECTORY = 10;

std::vector<fs::path> FindLeftovers(const std::vector<fs::path>& directories) {
    static std::set<fs::path> looked;
    std::vector<fs::path> found;
    for (const fs::path& directory : directories) {
        std::error_code code;
        const fs::path& where = directory;
        fs::path key = fs::weakly_canonical(where, code);
        if (code || !looked.insert(key).second) continue;
        std::vector<fs::path> here;
        for (fs::directory_iterator it(where, code), end; !code && it != end; it.increment(code)) {
            std::string name = it->path().filename().string();
            std::error_code kind;
            if (arq::ArqIsTemporaryName(name.c_str()) && it->is_regular_file(kind))
                here.push_back(where == "." ? fs::path(name) : where / name);
        }
        std::sort(here.begin(), here.end());
        found.insert(found.end(), here.begin(), here.end());
    }
    return found;
}

std::vector<fs::path> FindWriterLeftovers(const fs::path& archive,
                                          const std::string& tempDirectory) {
    std::vector<fs::path> directories = {archive.parent_path().empty() ? fs::path(".")
                                                                       : archive.parent_path()};
    if (!tempDirectory.empty()) directories.push_back(tempDirectory);
    return FindLeftovers(directories);
}

void WarnAboutLeftovers(const std::vector<fs::path>& found) {
    // Found directory by directory; past the first few of one directory a
    // count says the rest, so that a directory full of them does not bury
    // everything else the run says.
    std::map<fs::path, int> more;
    std::vector<fs::path> order;
    std::map<fs::path, int> named;
    for (const fs::path& file : found) {
        std::error_code code;
        if (!fs::is_regular_file(file, code)) continue;
        fs::path directory = file.parent_path();
        if (named.count(directory) == 0) order.push_back(directory);
        if (named[directory] < NAMED_PER_DIRECTORY) {
            ++named[directory];
            Warning(file.string() +
                    " was left by an interrupted run; remove it when no other arq is running");
        } else {
            ++more[directory];
        }
    }
    for (const fs::path& directory : order) {
        if (more[directory] == 0) continue;
        Warning(std::to_string(more[directory]) + " more such files were left in " +
                (directory.empty() ? std::string(".") : directory.string()));
    }
}

void WarnAboutLeftoversBelow(const fs::path& destination,
                             const std::vector<std::string>& entryNames, bool flat) {
    fs::path root = destination.empty() ? fs::path(".") : destination;
    std::vector<fs::path> directories = {root};
    for (std::string name : entryNames) {
        if (flat) break;
        std::replace(name.begin(), name.end(), '\\', '/');
        fs::path parent = fs::path(name).parent_path();
        if (!parent.empty()) directories.push_back(root / parent);
    }
    WarnAboutLeftovers(FindLeftovers(directories));
}

}  // namespace arqtool

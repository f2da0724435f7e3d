// The add planner. A directory becomes one add job for all its files ("DIR\*")
// plus the jobs of its subdirectories; a file named on its own becomes a job
// of its own. The library's walk finds every file such a job names and asks
// the tool (its add filter) which of them to take: exactly the planned ones.
// What cannot be stored is left out with a warning; links met in a directory
// are followed only with -L. Planning costs a few system calls per file: each
// directory is canonicalised once and its files' paths and stored names are
// derived from it (the library is asked once per directory, and for links).
#include "tree_walk.h"

#include <arq.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "paths.h"
#include "platform/console_services.h"

namespace arqtool {

namespace fs = std::filesystem;

namespace {

bool IsHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// What an interrupted run left behind is no file of the user's: the
// library's walk never takes it either.
bool IsLeftover(const std::string& name) {
    return arq::ArqIsTemporaryName(name.c_str());
}

bool IsWildcard(char c) {
    return c == '*' || c == '?' || c == '[' || c == '+';
}

// A name pattern that finds a file whose name holds wildcard characters:
// each of them stands for itself through a '?' (the add filter turns away
// whatever else the '?' finds).
std::string LiteralPattern(const std::string& name) {
    std::string pattern = name;
    for (char& c : pattern)
        if (IsWildcard(c)) c = '?';
    return pattern;
}

// The operand's directory as the library sees it: "" for the current
// directory, otherwise its library form with a trailing '\'.
std::string JobDirectory(const fs::path& directory) {
    std::string text = directory.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    if (text.empty() || text == ".") return "";
    std::string library, why;
    ToLibraryForm(text, library, why);  // checked by the caller
    if (library.back() != '\\') library += '\\';
    return library;
}

// True when path lies at or below root (both canonical).
bool Below(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// One add job as the planner follows it.
struct Job {
    std::string directory;  // where the job searches, library form, "" or ending in '\\'
    std::string first;      // the walked path of the job's first file, once it has one
    std::string prefix;     // the stored names of its plain files start so, once known
    bool prefixKnown = false;
    bool anyFile = false;
};

// A directory to walk: as reached, and its canonical path.
struct Directory {
    fs::path path;
    fs::path canonical;
};

class Planner {
  public:
    Planner(const PlanRules& rules, AddPlan& plan, std::string& error)
        : rules_(rules), plan_(plan), error_(error) {
        std::error_code code;
        current_ = fs::current_path(code);  // empty when unknown: paths stay as given
    }

    bool Run(const std::vector<std::string>& operands) {
        // Directories first, so that a file also reached through its
        // directory is planned once, by the directory's job; every root is
        // known before the first link is judged.
        std::vector<Directory> directories, singles;
        for (const std::string& operand : operands) {
            // The host's own separators ('\\' too, on Windows) read as '/'.
            std::string generic = HostPath(operand).generic_string();
            std::string library, why;
            if (!ToLibraryForm(generic, library, why)) {
                LeaveOut(operand, why);
                continue;
            }
            fs::path path(HostPath(operand));
            std::error_code code;
            fs::file_status status = fs::status(path, code);
            if (code || !fs::exists(status)) {
                if (fs::is_symlink(fs::symlink_status(path, code)))
                    return Fail("cannot add " + operand + ": the link points nowhere");
                return Fail("cannot add " + operand + ": no such file or directory");
            }
            if (rules_.excludes.Excludes(generic)) {
                Note(operand, "excluded");
                continue;
            }
            if (!rules_.keepCase && !Unambiguous(path)) continue;
            fs::path canonical = fs::canonical(path, code);
            if (code) canonical = fs::absolute(path).lexically_normal();
            roots_.push_back(canonical);
            if (fs::is_directory(status)) {
                directories.push_back({path, canonical});
            } else if (!fs::is_regular_file(status)) {
                LeaveOut(operand, "not a regular file or directory");
            } else if (IsHidden(path.filename().string()) && !rules_.hidden) {
                LeaveOut(operand, "names beginning with '.' are left out with --no-hidden");
            } else if (IsLeftover(path.filename().string())) {
                LeaveOut(operand, "it is a temporary file left by an interrupted run");
            } else {
                singles.push_back({path, canonical});
            }
        }
        for (const Directory& directory : directories) {
            std::vector<arq::console::FileIdentity> above;
            WalkDirectory(directory, above);
        }
        for (const Directory& file : singles) AddSingle(file);
        if (plan_.files.empty()) {
            std::string what = operands.size() == 1 ? operands.front() : "the named paths";
            return Fail("nothing to add: " + what + " holds no file that can be added");
        }
        return true;
    }

  private:
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    void LeaveOut(const fs::path& path, const std::string& why) {
        plan_.warnings.push_back("left out " + EscapeName(path.string()) + ": " + why);
    }

    void Note(const fs::path& path, const std::string& why) {
        plan_.notes.push_back(EscapeName(path.string()) + ": " + why);
    }

    // DOS names only: every component the library will look up must name one
    // entry, as its lookup ignores case and refuses a name with two spellings.
    bool Unambiguous(const fs::path& path) {
        fs::path prefix;
        for (const fs::path& part : path.lexically_normal()) {
            prefix /= part;
            std::string name = part.string();
            if (name.empty() || name == "." || name == ".." || name == "/") continue;
            if (LookUpLikeLibrary(prefix, nullptr) == Lookup::Ambiguous) {
                LeaveOut(path, prefix.string() +
                                   " exists in more than one letter case, and DOS names are "
                                   "upper case");
                return false;
            }
        }
        return true;
    }

    // What tells files apart, as the library does: case-keeping names come
    // from the path the walk took (a link is a file of its own), DOS names
    // from the canonical path (a file is stored once however it is reached).
    std::string Key(const fs::path& path, const std::string& canonical) const {
        if (!rules_.keepCase) return canonical;
        return (path.is_absolute() ? path : current_ / path).lexically_normal().string();
    }

    bool InsideRoots(const fs::path& canonical) const {
        for (const fs::path& root : roots_)
            if (Below(canonical, root)) return true;
        return false;
    }

    // The stored name the library will give the file at the walked path, as
    // the library answers it (names are measured from the job's first file);
    // a plain file of a directory whose prefix is known takes it with its
    // own name, which is what the library's answer would be. False when the
    // name would not fit a header.
    bool StoredName(const std::string& walked, const std::string& leaf, Job& job, bool link,
                    std::string& stored) {
        std::string own = rules_.keepCase ? leaf : UpperCase(leaf);
        if (!link && job.prefixKnown) {
            stored = job.prefix + own;
            return stored.size() <= arq::ARQ_MAX_NAME_LENGTH;
        }
        const std::string& first = job.first.empty() ? walked : job.first;
        char name[arq::ARQ_MAX_FULL_PATH + 2];
        if (arq::ArqStoredName(walked.c_str(), first.c_str(), NamingFlags(rules_), name,
                               sizeof name) != arq::ARQ_OK)
            return false;
        stored = name;
        if (!link && stored.size() >= own.size() &&
            stored.compare(stored.size() - own.size(), std::string::npos, own) == 0) {
            std::string prefix = stored.substr(0, stored.size() - own.size());
            if (prefix.empty() || prefix.back() == '\\') {
                job.prefix = prefix;
                job.prefixKnown = true;
            }
        }
        return true;
    }

    // canonical: the file's canonical path (of a link: of its target).
    void PlanFile(const fs::path& file, Job& job, const std::string& canonical, bool link) {
        if (!rules_.excluded.empty() && canonical == rules_.excluded.string()) {
            Note(file, "the archive itself is never added");
            return;
        }
        std::string key = Key(file, canonical);
        if (!planned_.insert(key).second) {
            if (link) Note(file, "the same file as another one added, stored once");
            return;
        }
        if (key.size() > arq::ARQ_MAX_FULL_PATH)
            return LeaveOut(file, "its full path is longer than " +
                                      std::to_string(arq::ARQ_MAX_FULL_PATH) + " characters");
        std::string leaf = file.filename().string();
        std::string walked = job.directory + leaf;
        std::string stored;
        if (!StoredName(walked, leaf, job, link, stored))
            return LeaveOut(file, "its stored name would be longer than " +
                                      std::to_string(arq::ARQ_MAX_NAME_LENGTH) + " characters");
        if (stored.empty()) return LeaveOut(file, "it leaves no name to store");
        auto known = storedNames_.find(WalkKey(stored, rules_.keepCase));
        if (known != storedNames_.end()) {
            std::string hint;
            if (!rules_.keepStoredDirectories && !rules_.keepPaths)
                hint = " (--flat stores file names only)";
            else if (stored.find('\\') == std::string::npos)
                hint =
                    " (a file outside the current directory is stored under its name alone; "
                    "-C DIR stores paths below DIR)";
            return LeaveOut(file, "it would be stored as " + DisplayName(stored) + ", as " +
                                      known->second + " is" + hint);
        }
        std::error_code code;
        uint64_t size = fs::file_size(file, code);
        if (code) return LeaveOut(file, Reason(code));
        if (size > arq::ARQ_MAX_ENTRY_SIZE)
            return LeaveOut(file, "it is 4 GiB or larger, and entry sizes stop below 4 GiB");
        std::FILE* probe = arq::console::OpenPath(file.string(), "rb");
        if (probe == nullptr) return LeaveOut(file, std::strerror(errno));
        std::fclose(probe);
        storedNames_.emplace(WalkKey(stored, rules_.keepCase), EscapeName(file.string()));
        if (job.first.empty()) job.first = walked;
        job.anyFile = true;
        plan_.files.push_back(PlannedFile{file, stored, walked, size});
    }

    // What a link met in a directory becomes: followed with -L where it may
    // lead, else left out with its target named.
    void FollowLink(const fs::path& path, Job& job, std::vector<Directory>& subdirectories) {
        std::error_code code;
        std::string target = fs::read_symlink(path, code).string();
        std::string link = "a symbolic link to " + EscapeName(target);
        if (!rules_.dereference)
            return LeaveOut(path, link + " is not followed (-L follows links)");
        fs::path resolved = fs::canonical(path, code);
        if (code) return LeaveOut(path, link + " that leads nowhere");
        if (!rules_.dereferenceOutside && !InsideRoots(resolved))
            return LeaveOut(path, link +
                                      " leads out of the named trees (--dereference-outside "
                                      "follows it)");
        fs::file_status status = fs::status(resolved, code);
        if (fs::is_directory(status))
            subdirectories.push_back({path, resolved});
        else if (fs::is_regular_file(status))
            PlanFile(path, job, resolved.string(), true);
        else
            LeaveOut(path, link + ", which is not a regular file or directory");
    }

    // The names of entries that differ from another of the directory only in
    // letter case: with DOS names the library can reach none of them.
    std::set<std::string> CaseCollisions(const std::vector<fs::directory_entry>& entries) {
        std::set<std::string> colliding;
        if (rules_.keepCase) return colliding;
        std::map<std::string, std::string> spellings;
        for (const fs::directory_entry& entry : entries) {
            std::string name = entry.path().filename().string();
            auto [it, fresh] = spellings.emplace(UpperCase(name), name);
            if (!fresh) {
                colliding.insert(it->second);
                colliding.insert(name);
            }
        }
        return colliding;
    }

    void WalkDirectory(const Directory& directory, std::vector<arq::console::FileIdentity>& above) {
        arq::console::FileIdentity id{};
        bool identified = arq::console::IdentifyPath(directory.path.string(), &id);
        if (identified && std::find(above.begin(), above.end(), id) != above.end())
            return LeaveOut(directory.path, "it leads back to a directory above it (a loop)");
        // A directory reached again (named twice; with DOS names also through a link).
        if (rules_.keepCase ? !walkedPaths_.insert(Key(directory.path, "")).second
                            : identified && !walked_.insert(id).second)
            return;
        std::error_code code;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(directory.path, code), end; !code && it != end;
             it.increment(code))
            entries.push_back(*it);
        if (code) return LeaveOut(directory.path, "cannot read the directory: " + Reason(code));
        if (entries.empty())
            return Note(directory.path.string() + "/",
                        "an empty directory is not stored (entries are files only)");
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        Job job;
        job.directory = JobDirectory(directory.path);
        if (job.directory.size() > arq::ARQ_MAX_DIRECTORY_PATH)
            return LeaveOut(directory.path, "its path is longer than " +
                                                std::to_string(arq::ARQ_MAX_DIRECTORY_PATH) +
                                                " characters");
        std::set<std::string> colliding = CaseCollisions(entries);
        std::vector<Directory> subdirectories;
        for (const fs::directory_entry& entry : entries) {
            const fs::path& path = entry.path();
            std::string name = path.filename().string();
            if (IsHidden(name) && !rules_.hidden) {
                Note(path, "names beginning with '.' are left out with --no-hidden");
                continue;
            }
            if (rules_.excludes.Excludes(path.generic_string())) {
                Note(path, "excluded");
                continue;
            }
            if (IsLeftover(name) && entry.is_regular_file(code)) {
                Note(path, "temporary files of interrupted runs are never added");
                continue;
            }
            std::string library, why;
            if (!ToLibraryForm(name, library, why)) {
                LeaveOut(path, why);
                continue;
            }
            if (colliding.count(name) != 0) {
                LeaveOut(path,
                         "another name here differs from it only in letter case, and DOS names "
                         "are upper case");
                continue;
            }
            // The entry's type comes with the directory listing: no system call.
            if (entry.is_symlink(code)) {
                FollowLink(path, job, subdirectories);
            } else if (entry.is_directory(code)) {
                subdirectories.push_back({path, directory.canonical / name});
            } else if (entry.is_regular_file(code)) {
                PlanFile(path, job, (directory.canonical / name).string(), false);
            } else {
                LeaveOut(path, "not a regular file (a device, pipe or socket cannot be stored)");
            }
        }
        // The job finds every plain file of the directory; the filter takes
        // the planned ones.
        if (job.anyFile) plan_.jobs.push_back(job.directory + "*");
        if (identified) above.push_back(id);
        for (const Directory& sub : subdirectories) WalkDirectory(sub, above);
        if (identified) above.pop_back();
    }

    void AddSingle(const Directory& file) {
        std::string key = file.canonical.string();
        if (planned_.count(Key(file.path, key)) != 0) return;  // its directory's job finds it
        std::error_code code;
        bool link = fs::is_symlink(fs::symlink_status(file.path, code));
        Job job;
        job.directory = JobDirectory(file.path.parent_path());
        PlanFile(file.path, job, key, link);
        if (!job.anyFile) return;
        std::string queued = job.directory + LiteralPattern(file.path.filename().string());
        if (jobs_.insert(WalkKey(queued, rules_.keepCase)).second) plan_.jobs.push_back(queued);
    }

    const PlanRules& rules_;
    AddPlan& plan_;
    std::string& error_;
    fs::path current_;                                // the current directory, asked once
    std::vector<fs::path> roots_;                     // canonical named paths
    std::set<std::string> planned_;                   // canonical paths of planned files
    std::set<arq::console::FileIdentity> walked_;     // directories already walked (DOS names)
    std::set<std::string> walkedPaths_;               // ... by their paths (case-keeping names)
    std::set<std::string> jobs_;                      // single-file jobs already queued
    std::map<std::string, std::string> storedNames_;  // stored name -> file shown
};

}  // namespace

uint16_t NamingFlags(const PlanRules& rules) {
    uint16_t flags = rules.keepPaths               ? arq::ARQ_OPEN_KEEP_PATHS
                     : rules.keepStoredDirectories ? arq::ARQ_OPEN_RECURSE
                                                   : 0;
    if (rules.keepCase) flags |= arq::ARQ_OPEN_KEEP_CASE;
    return flags;
}

std::string WalkKey(const std::string& walked, bool keepCase) {
    return keepCase ? walked : UpperCase(walked);
}

bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error) {
    plan = AddPlan();
    return Planner(rules, plan, error).Run(operands);
}

}  // namespace arqtool

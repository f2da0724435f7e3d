// The add planner. A directory becomes one add job for all its files ("DIR\*")
// plus the jobs of its subdirectories; a file named on its own becomes a job
// of its own. Names beginning with '.' are left out inside directories, as
// the library's walker leaves them out; a link to a directory is not entered.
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
// each of them stands for itself through a '?'.
std::string LiteralPattern(const std::string& name) {
    std::string pattern = name;
    for (char& c : pattern)
        if (IsWildcard(c)) c = '?';
    return pattern;
}

bool MatchesQuestionPattern(const std::string& pattern, const std::string& name) {
    std::string p = UpperCase(pattern), n = UpperCase(name);
    if (p.size() != n.size()) return false;
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != '?' && p[i] != n[i]) return false;
    return true;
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

// One add job as the planner follows it.
struct Job {
    std::string directory;  // where the job searches, library form, "" or ending in '\\'
    std::string first;      // the walked path of the job's first file, once it has one
};

class Planner {
  public:
    Planner(const PlanRules& rules, AddPlan& plan, std::string& error)
        : rules_(rules), plan_(plan), error_(error) {}

    bool Run(const std::vector<std::string>& operands) {
        // Directories first, so that a file also reached through its
        // directory is planned once, by the directory's job.
        std::vector<fs::path> singles;
        for (const std::string& operand : operands) {
            // The host's own separators ('\\' too, on Windows) read as '/'.
            std::string library, why;
            if (!ToLibraryForm(fs::path(operand).generic_string(), library, why))
                return Fail("cannot add " + operand + ": " + why);
            fs::path path(operand);
            std::error_code code;
            fs::file_status status = fs::status(path, code);
            if (code || !fs::exists(status)) {
                if (fs::is_symlink(fs::symlink_status(path, code)))
                    return Fail("cannot add " + operand + ": the link points nowhere");
                return Fail("cannot add " + operand + ": no such file or directory");
            }
            if (!Unambiguous(path)) return false;
            if (fs::is_directory(status)) {
                if (!WalkDirectory(path)) return false;
            } else if (fs::is_regular_file(status)) {
                if (IsHidden(path.filename().string()))
                    return Fail("cannot add " + operand +
                                ": names beginning with '.' are never added");
                if (IsLeftover(path.filename().string()))
                    return Fail("cannot add " + operand +
                                ": it is a temporary file left by an interrupted run");
                singles.push_back(path);
            } else {
                return Fail("cannot add " + operand + ": not a regular file or directory");
            }
        }
        for (const fs::path& file : singles) singleOperands_.insert(Canonical(file));
        for (const fs::path& file : singles)
            if (!AddSingle(file)) return false;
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

    static std::string Canonical(const fs::path& path) {
        std::error_code code;
        fs::path canonical = fs::canonical(path, code);
        return code ? fs::absolute(path).lexically_normal().string() : canonical.string();
    }

    // Every component the library will look up must name one entry only:
    // its lookup ignores case and refuses a name with two spellings on disk.
    bool Unambiguous(const fs::path& path) {
        fs::path prefix;
        for (const fs::path& part : path.lexically_normal()) {
            prefix /= part;
            std::string name = part.string();
            if (name.empty() || name == "." || name == ".." || name == "/") continue;
            if (LookUpLikeLibrary(prefix, nullptr) == Lookup::Ambiguous)
                return Fail(
                    "cannot add " + path.string() + ": " + prefix.string() +
                    " exists in more than one letter case, and stored names are upper case");
        }
        return true;
    }

    // The stored name the library will give the file at the walked path, as
    // the library answers it: names are measured from the job's first file.
    // False when the name would not fit a header.
    bool StoredName(const std::string& walked, Job& job, std::string& stored) {
        if (job.first.empty()) job.first = walked;
        uint16_t flags = (rules_.keepStoredDirectories ? arq::ARQ_OPEN_RECURSE : 0) |
                         (rules_.keepPaths ? arq::ARQ_OPEN_KEEP_PATHS : 0);
        char name[arq::ARQ_MAX_FULL_PATH + 2];
        if (arq::ArqStoredName(walked.c_str(), job.first.c_str(), flags, name, sizeof name) !=
            arq::ARQ_OK)
            return false;
        stored = name;
        return true;
    }

    bool Plan(const fs::path& file, Job& job) {
        std::string key = Canonical(file);
        if (!rules_.excluded.empty() && key == rules_.excluded.string()) {
            plan_.notes.push_back(file.string() + ": the archive itself is never added");
            return true;
        }
        if (!planned_.insert(key).second) return true;
        std::string leaf = file.filename().string();
        if (key.size() > arq::ARQ_MAX_FULL_PATH)
            return Fail("cannot add " + file.string() + ": its full path is longer than " +
                        std::to_string(arq::ARQ_MAX_FULL_PATH) + " characters");
        std::string stored;
        if (!StoredName(job.directory + leaf, job, stored))
            return Fail("cannot add " + file.string() + ": its stored name would be longer than " +
                        std::to_string(arq::ARQ_MAX_NAME_LENGTH) + " characters");
        if (stored.empty())
            return Fail("cannot add " + file.string() + ": it leaves no name to store");
        auto [it, fresh] = storedNames_.emplace(stored, file.string());
        if (!fresh) {
            std::string hint;
            if (!rules_.keepStoredDirectories && !rules_.keepPaths)
                hint = " (--flat stores file names only)";
            else if (stored.find('\\') == std::string::npos)
                hint =
                    " (a file outside the current directory is stored under its name alone; "
                    "-C DIR stores paths below DIR)";
            return Fail("two files would be stored as " + DisplayName(stored) + ": " + it->second +
                        " and " + file.string() + hint);
        }
        std::error_code code;
        uint64_t size = fs::file_size(file, code);
        if (code) return Fail("cannot add " + file.string() + ": " + Reason(code));
        if (size > arq::ARQ_MAX_ENTRY_SIZE)
            return Fail("cannot add " + file.string() +
                        ": it is 4 GiB or larger, and entry sizes stop below 4 GiB");
        std::FILE* probe = arq::console::OpenPath(file, "rb");
        if (probe == nullptr)
            return Fail("cannot add " + file.string() + ": " + std::string(std::strerror(errno)));
        std::fclose(probe);
        plan_.files.push_back(PlannedFile{file, stored, job.directory + leaf, size});
        return true;
    }

    bool WalkDirectory(const fs::path& directory) {
        if (!walked_.insert(Canonical(directory)).second) return true;
        std::error_code code;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(directory, code), end; !code && it != end;
             it.increment(code))
            entries.push_back(*it);
        if (code) return Fail("cannot read directory " + directory.string() + ": " + Reason(code));
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().filename().string() < b.path().filename().string();
        });
        std::map<std::string, std::string> spellings;
        for (const fs::directory_entry& entry : entries) {
            std::string name = entry.path().filename().string();
            if (IsHidden(name) || IsLeftover(name)) continue;
            auto [it, fresh] = spellings.emplace(UpperCase(name), name);
            if (!fresh)
                return Fail("cannot add " + directory.string() + ": " + it->second + " and " +
                            name + " differ only in letter case, and stored names are upper case");
        }
        Job job{JobDirectory(directory), {}};
        if (job.directory.size() > arq::ARQ_MAX_DIRECTORY_PATH)
            return Fail("cannot add " + directory.string() + ": its path is longer than " +
                        std::to_string(arq::ARQ_MAX_DIRECTORY_PATH) + " characters");
        std::vector<fs::path> subdirectories;
        bool anyFile = false;
        for (const fs::directory_entry& entry : entries) {
            const fs::path& path = entry.path();
            std::string name = path.filename().string();
            if (IsHidden(name)) {
                plan_.notes.push_back(path.string() + ": names beginning with '.' are left out");
                continue;
            }
            std::string library, why;
            if (!ToLibraryForm(name, library, why))
                return Fail("cannot add " + path.string() + ": " + why);
            bool link = entry.is_symlink(code);
            fs::file_status status = fs::status(path, code);
            if (fs::is_directory(status)) {
                if (link)
                    plan_.notes.push_back(path.string() + ": a link to a directory is not entered");
                else
                    subdirectories.push_back(path);
            } else if (fs::is_regular_file(status) && IsLeftover(name)) {
                plan_.notes.push_back(path.string() +
                                      ": temporary files of interrupted runs are never added");
            } else if (fs::is_regular_file(status)) {
                anyFile = true;
                if (!Plan(path, job)) return false;
            } else {
                plan_.notes.push_back(path.string() + ": not a regular file");
            }
        }
        // The job finds every plain file of the directory, the archive too
        // (the library itself leaves that out).
        if (anyFile) plan_.jobs.push_back(job.directory + "*");
        for (const fs::path& sub : subdirectories)
            if (!WalkDirectory(sub)) return false;
        return true;
    }

    bool AddSingle(const fs::path& file) {
        std::string key = Canonical(file);
        if (planned_.count(key) != 0) return true;  // its directory's job finds it
        fs::path parent = file.parent_path();
        std::string leaf = file.filename().string();
        std::string pattern = LiteralPattern(leaf);
        if (pattern != leaf) {
            // The '?' stands for any character: no other file may answer it.
            std::error_code code;
            for (fs::directory_iterator it(parent.empty() ? fs::path(".") : parent, code), end;
                 !code && it != end; it.increment(code)) {
                std::string other = it->path().filename().string();
                if (other == leaf || IsHidden(other) || !MatchesQuestionPattern(pattern, other))
                    continue;
                if (!it->is_regular_file(code)) continue;
                // A file of the same pattern named too shares this one job.
                bool sharesJob = UpperCase(LiteralPattern(other)) == UpperCase(pattern) &&
                                 singleOperands_.count(Canonical(it->path())) != 0;
                if (sharesJob) continue;
                return Fail("cannot add " + file.string() +
                            " on its own: its name holds wildcard "
                            "characters and would also take in " +
                            other + "; add its directory instead");
            }
        }
        const std::string jobDirectory = JobDirectory(parent);
        Job job{jobDirectory, {}};
        if (!Plan(file, job)) return false;
        std::string queued = jobDirectory + pattern;
        if (jobs_.insert(UpperCase(queued)).second) plan_.jobs.push_back(queued);
        return true;
    }

    const PlanRules& rules_;
    AddPlan& plan_;
    std::string& error_;
    std::set<std::string> planned_;  // canonical paths of planned files
    std::set<std::string> walked_;   // canonical directories already walked
    std::set<std::string> singleOperands_;
    std::set<std::string> jobs_;                      // upper-cased single-file jobs already queued
    std::map<std::string, std::string> storedNames_;  // stored name -> file
};

}  // namespace

bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error) {
    plan = AddPlan();
    return Planner(rules, plan, error).Run(operands);
}

}  // namespace arqtool

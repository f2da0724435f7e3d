// The add planner, on directory handles. Each operand is looked up once; a
// directory is listed once through its handle (every entry with its kind and
// id, sorted by name), its subdirectories are entered from that handle by
// one name, never through a link unless -L says so, and loops are told by
// directory id. Each planned file keeps the id the listing gave, so the
// library adds it only while its name still means that file. What cannot be
// stored is left out with a warning; the library is asked for stored names
// once per directory (and for links).
#include "tree_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "exact_lookups.h"
#include "paths.h"
#include "platform/platform.h"

namespace arqtool {

namespace {

// The longest path of a file the library takes from a plan.
constexpr size_t MAX_PLANNED_PATH = 4095;

bool IsHidden(const std::string& name) {
    return !name.empty() && name[0] == '.';
}

// What an interrupted run left behind is no file of the user's.
bool IsLeftover(const std::string& name) {
    return arq::ArqIsTemporaryName(name.c_str());
}

bool SameId(const arq::PlatFileId& a, const arq::ArqFileId& b) {
    return a.device == b.device && a.inode == b.inode;
}

arq::ArqFileId ToArqId(const arq::PlatFileId& id) {
    return arq::ArqFileId{id.device, id.inode};
}

// The plain words of the last failure of the host.
std::string ErrnoWords(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
    return text;
}

// The operand in the form the walk reports paths in: '/' between names.
std::string Generic(std::string path) {
    if (WINDOWS_PATHS)
        for (char& c : path)
            if (c == '\\') c = '/';
    return path;
}

// dir/name as a path joined by a separator ("" and a trailing '/' need none).
std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return IsHostSeparator(dir.back()) ? dir + name : dir + "/" + name;
}

// The components of path and whether it starts at a root.
std::vector<std::string> Components(const std::string& path, bool* rooted) {
    std::vector<std::string> parts;
    *rooted = !path.empty() && IsHostSeparator(path[0]);
    for (size_t i = 0; i < path.size();) {
        while (i < path.size() && IsHostSeparator(path[i])) ++i;
        size_t start = i;
        while (i < path.size() && !IsHostSeparator(path[i])) ++i;
        if (i > start) parts.push_back(path.substr(start, i - start));
    }
    return parts;
}

// The path with "." and "name/.." taken out by its text alone (no link is
// resolved): "." for nothing, the root stays.
std::string LexicalNormal(const std::string& path) {
    bool rooted = false;
    std::vector<std::string> kept;
    for (const std::string& part : Components(path, &rooted)) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(part);
            continue;
        }
        kept.push_back(part);
    }
    std::string text = rooted ? "/" : "";
    for (size_t i = 0; i < kept.size(); ++i) text += (i == 0 ? "" : "/") + kept[i];
    return text.empty() ? "." : text;
}

// The directory part of path ("" when it has none; the root stays).
std::string ParentOf(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !IsHostSeparator(path[end - 1])) --end;
    if (end == 0) return "";
    size_t keep = end;
    while (keep > 1 && IsHostSeparator(path[keep - 1])) --keep;
    return path.substr(0, keep);
}

std::string LeafOf(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && !IsHostSeparator(path[end - 1])) --end;
    return path.substr(end);
}

// The directory as the library's paths start: "" for the current
// directory, otherwise its library form with a trailing '\'.
std::string JobDirectory(const std::string& directory) {
    std::string text = LexicalNormal(directory);
    if (text == ".") return "";
    std::string library, why;
    ToLibraryForm(text, library, why);  // checked by the caller
    if (library.empty() || library.back() != '\\') library += '\\';
    return library;
}

// The library's form of a host path that may name the current directory.
std::string LibraryPath(const std::string& path) {
    std::string library, why;
    ToLibraryForm(path.empty() ? "." : path, library, why);
    return library.empty() ? "." : library;
}

// True when path lies at or below root (both canonical).
bool Below(const std::string& path, const std::string& root) {
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || IsHostSeparator(root.back()) ||
           IsHostSeparator(path[root.size()]);
}

// The canonical host path of an open directory; empty when unknown.
std::string CanonicalOf(arq::PlatDir* dir) {
    char path[MAX_PLANNED_PATH + 2];
    return arq::PlatDirPath(dir, path, sizeof path) == 0 ? std::string(path) : std::string();
}

// A directory listing, freed with it.
class Listing {
  public:
    explicit Listing(arq::PlatDir* dir)
        : listing_(dir != nullptr ? arq::PlatDirList(dir) : nullptr) {}
    ~Listing() { arq::PlatListingFree(listing_); }
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    bool ok() const { return listing_ != nullptr; }
    size_t size() const { return arq::PlatListingCount(listing_); }
    const arq::PlatDirEntry& operator[](size_t i) const {
        return *arq::PlatListingEntry(listing_, i);
    }

  private:
    arq::PlatListing* listing_;
};

// An open directory handle, closed with it.
class DirHandle {
  public:
    explicit DirHandle(arq::PlatDir* dir = nullptr) : dir_(dir) {}
    ~DirHandle() { arq::PlatDirClose(dir_); }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    void Reset(arq::PlatDir* dir) {
        arq::PlatDirClose(dir_);
        dir_ = dir;
    }
    arq::PlatDir* get() const { return dir_; }

  private:
    arq::PlatDir* dir_;
};

// The files of one directory (or a file named alone) as the planner names them.
struct Job {
    std::string directory;  // library form, "" or ending in '\\'
    std::string first;      // the path of its first file, once it has one
    std::string prefix;     // the stored names of its plain files start so, once known
    bool prefixKnown = false;
};

// A directory to walk: as reached, its canonical path, and how it opens.
struct Directory {
    std::string path;
    std::string canonical;
    std::string name;  // below a walked directory: its name there; "" for an operand
    bool throughLink = false;
    arq::PlatFileId expected{};  // through a link: the directory it led to when judged
};

// A file named on its own: its directory (as named) and its name there.
struct Single {
    std::string path;
    std::string canonical;
    arq::PlatDirEntry entry;  // what the name leads to
    bool link;                // the name itself is a link
};

class Planner {
  public:
    Planner(const PlanRules& rules, AddPlan& plan, std::string& error)
        : rules_(rules), plan_(plan), error_(error) {
        DirHandle here(arq::PlatDirOpen("."));
        current_ = CanonicalOf(here.get());  // empty when unknown: paths stay as given
    }

    bool Run(const std::vector<std::string>& operands) {
        // Directories first, so that a file also reached through its
        // directory is planned once, with the directory's files; every root
        // is known before the first link is judged.
        std::vector<Directory> directories;
        std::vector<Single> singles;
        for (const std::string& operand : operands) {
            std::string generic = Generic(operand);
            std::string library, why;
            if (!ToLibraryForm(generic, library, why)) {
                LeaveOut(operand, why);
                continue;
            }
            DirHandle asDirectory(arq::PlatDirOpen(library.c_str()));
            Single single{generic, "", {}, false};
            std::string leaf = LeafOf(generic);
            DirHandle parent;
            bool isDirectory = asDirectory.get() != nullptr;
            if (!isDirectory) {
                parent.Reset(arq::PlatDirOpen(LibraryPath(ParentOf(generic)).c_str()));
                char target[MAX_PLANNED_PATH + 2];
                bool found = parent.get() != nullptr && !leaf.empty() && leaf != "." &&
                             leaf != ".." &&
                             arq::PlatResolveEntryAt(parent.get(), leaf.c_str(), &single.entry,
                                                     target, sizeof target) == 0;
                arq::PlatDirEntry self{};
                single.link = parent.get() != nullptr && !leaf.empty() &&
                              arq::PlatStatEntryAt(parent.get(), leaf.c_str(), false, &self) == 0 &&
                              self.kind == arq::PlatEntryKind::Link;
                if (!found) {
                    if (single.link)
                        return Fail("cannot add " + EscapeName(operand) +
                                    ": the link points nowhere");
                    return Fail("cannot add " + EscapeName(operand) +
                                ": no such file or directory");
                }
                single.canonical = target;
                // A directory that cannot be opened is reported by the walk.
                isDirectory = single.entry.kind == arq::PlatEntryKind::Directory;
            }
            if (rules_.excludes.Excludes(generic)) {
                Note(operand, "excluded");
                continue;
            }
            if (!rules_.keepCase && !Unambiguous(generic)) continue;
            if (isDirectory) {
                std::string canonical = asDirectory.get() != nullptr
                                            ? CanonicalOf(asDirectory.get())
                                            : single.canonical;
                roots_.push_back(canonical);
                directories.push_back({generic, canonical, "", false, {}});
                continue;
            }
            roots_.push_back(single.canonical);
            if (single.entry.kind != arq::PlatEntryKind::File) {
                LeaveOut(operand, "not a regular file or directory");
            } else if (IsHidden(leaf) && !rules_.hidden) {
                LeaveOut(operand, "names beginning with '.' are left out with --no-hidden");
            } else if (IsLeftover(leaf)) {
                LeaveOut(operand, "it is a temporary file left by an interrupted run");
            } else {
                singles.push_back(single);
            }
        }
        for (const Directory& directory : directories) {
            std::string library = LibraryPath(directory.path);
            DirHandle handle(arq::PlatDirOpen(library.c_str()));
            if (handle.get() == nullptr) {
                LeaveOut(directory.path, "cannot read the directory: " + ErrnoWords(errno));
                continue;
            }
            std::vector<arq::PlatFileId> above;
            WalkDirectory(directory, handle.get(), above);
        }
        for (const Single& file : singles) AddSingle(file);
        if (plan_.files.empty()) {
            std::string what =
                operands.size() == 1 ? EscapeName(operands.front()) : "the named paths";
            return Fail("nothing to add: " + what + " holds no file that can be added");
        }
        return true;
    }

  private:
    bool Fail(const std::string& message) {
        error_ = message;
        return false;
    }

    void LeaveOut(const std::string& path, const std::string& why) {
        plan_.warnings.push_back("left out " + EscapeName(path) + ": " + why);
    }

    void Note(const std::string& path, const std::string& why) {
        plan_.notes.push_back(EscapeName(path) + ": " + why);
    }

    // DOS names only: every component the library will look up must name one
    // entry, as its lookup ignores case and refuses a name with two spellings.
    bool Unambiguous(const std::string& path) {
        bool rooted = false;
        std::vector<std::string> parts = Components(LexicalNormal(path), &rooted);
        std::string prefix = rooted ? "/" : "";
        for (const std::string& part : parts) {
            std::string parent = prefix;
            prefix = Join(prefix, part);
            if (part == "." || part == "..") continue;
            DirHandle dir(arq::PlatDirOpen(LibraryPath(parent).c_str()));
            Listing listing(dir.get());
            int matches = 0;
            std::string wanted = UpperCase(part);
            for (size_t i = 0; i < listing.size(); ++i)
                matches += UpperCase(listing[i].name) == wanted;
            if (matches > 1) {
                LeaveOut(path, prefix +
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
    std::string Key(const std::string& path, const std::string& canonical) const {
        if (!rules_.keepCase) return canonical;
        bool absolute = !path.empty() && (IsHostSeparator(path[0]) ||
                                          (WINDOWS_PATHS && path.size() > 1 && path[1] == ':'));
        if (current_.empty() || absolute) return LexicalNormal(path);
        return LexicalNormal(Join(current_, path));
    }

    bool InsideRoots(const std::string& canonical) const {
        for (const std::string& root : roots_)
            if (Below(canonical, root)) return true;
        return false;
    }

    // The stored name the library gives the file at the walked path, as the
    // library answers it (names are measured from the job's first file); a
    // plain file of a directory whose prefix is known takes it with its own
    // name, which is what the library's answer would be. False when the name
    // would not fit a header.
    bool StoredName(const std::string& walked, const std::string& leaf, Job& job, bool link,
                    std::string& stored) {
        std::string own = rules_.keepCase ? leaf : UpperCase(leaf);
        if (!link && job.prefixKnown) {
            stored = job.prefix + own;
            return stored.size() <= arq::ARQ_MAX_NAME_LENGTH;
        }
        const std::string& first = job.first.empty() ? walked : job.first;
        char name[MAX_PLANNED_PATH + 2];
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

    // A file the walk reached as name in dir (file: its path), leading to
    // entry (of the link's target when link); canonical: its canonical path.
    void PlanFile(arq::PlatDir* dir, const std::string& name, const std::string& file, Job& job,
                  const std::string& canonical, bool link, const arq::PlatDirEntry& entry) {
        if (rules_.excludeArchive && SameId(entry.id, rules_.archive)) {
            Note(file, "the archive itself is never added");
            return;
        }
        std::string key = Key(file, canonical);
        if (!planned_.insert(key).second) {
            if (link) Note(file, "the same file as another one added, stored once");
            return;
        }
        if (key.size() > MAX_PLANNED_PATH)
            return LeaveOut(file, "its full path is longer than " +
                                      std::to_string(MAX_PLANNED_PATH) + " characters");
        std::string walked = job.directory + name;
        std::string stored;
        if (!StoredName(walked, name, job, link, stored))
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
        if (entry.size > arq::ARQ_MAX_ENTRY_SIZE)
            return LeaveOut(file, "it is 4 GiB or larger, and entry sizes stop below 4 GiB");
        // Whether it can be read is told now, so that the rest is added.
        arq::PlatFileId opened{};
        arq::PlatStream* probe = arq::PlatOpenFileAt(dir, name.c_str(), link, &opened);
        if (probe == nullptr) return LeaveOut(file, ErrnoWords(errno));
        arq::PlatClose(probe);
        storedNames_.emplace(WalkKey(stored, rules_.keepCase), EscapeName(file));
        if (job.first.empty()) job.first = walked;
        plan_.files.push_back(
            PlannedFile{file, walked, stored, ToArqId(entry.id), link, entry.size, entry.modTime});
    }

    // What a link met in a directory becomes: followed with -L where it may
    // lead, else left out with its target named.
    void FollowLink(arq::PlatDir* dir, const std::string& name, const std::string& path, Job& job,
                    std::vector<Directory>& subdirectories) {
        char text[MAX_PLANNED_PATH + 2];
        std::string link = arq::PlatReadLinkAt(dir, name.c_str(), text, sizeof text) == 0
                               ? "a symbolic link to " + EscapeName(text)
                               : std::string("a symbolic link");
        if (!rules_.dereference)
            return LeaveOut(path, link + " is not followed (-L follows links)");
        arq::PlatDirEntry target{};
        char resolved[MAX_PLANNED_PATH + 2];
        if (arq::PlatResolveEntryAt(dir, name.c_str(), &target, resolved, sizeof resolved) != 0)
            return LeaveOut(path, link + " that leads nowhere");
        if (!rules_.dereferenceOutside && !InsideRoots(resolved))
            return LeaveOut(path, link +
                                      " leads out of the named trees (--dereference-outside "
                                      "follows it)");
        if (target.kind == arq::PlatEntryKind::Directory)
            subdirectories.push_back({path, resolved, name, true, target.id});
        else if (target.kind == arq::PlatEntryKind::File)
            PlanFile(dir, name, path, job, resolved, true, target);
        else
            LeaveOut(path, link + ", which is not a regular file or directory");
    }

    // The names of entries that differ from another of the directory only in
    // letter case: with DOS names the library can reach none of them.
    std::set<std::string> CaseCollisions(const Listing& listing) {
        std::set<std::string> colliding;
        if (rules_.keepCase) return colliding;
        std::map<std::string, std::string> spellings;
        for (size_t i = 0; i < listing.size(); ++i) {
            std::string name = listing[i].name;
            auto [it, fresh] = spellings.emplace(UpperCase(name), name);
            if (!fresh) {
                colliding.insert(it->second);
                colliding.insert(name);
            }
        }
        return colliding;
    }

    // A leftover of an interrupted run is passed over when it is (or leads
    // to) a regular file.
    static bool LeftoverFile(arq::PlatDir* dir, const arq::PlatDirEntry& entry) {
        if (!IsLeftover(entry.name)) return false;
        if (entry.kind == arq::PlatEntryKind::File) return true;
        arq::PlatDirEntry target{};
        return entry.kind == arq::PlatEntryKind::Link &&
               arq::PlatStatEntryAt(dir, entry.name, true, &target) == 0 &&
               target.kind == arq::PlatEntryKind::File;
    }

    void WalkDirectory(const Directory& directory, arq::PlatDir* dir,
                       std::vector<arq::PlatFileId>& above) {
        arq::PlatFileId id{};
        bool identified = arq::PlatDirIdentify(dir, &id) == 0;
        auto same = [&id](const arq::PlatFileId& other) {
            return other.device == id.device && other.inode == id.inode;
        };
        if (identified && std::any_of(above.begin(), above.end(), same))
            return LeaveOut(directory.path, "it leads back to a directory above it (a loop)");
        // A directory reached again (named twice; with DOS names also through a link).
        if (rules_.keepCase ? !walkedPaths_.insert(Key(directory.path, "")).second
                            : identified && !walked_.insert({id.device, id.inode}).second)
            return;
        Listing entries(dir);
        if (!entries.ok())
            return LeaveOut(directory.path, "cannot read the directory: " + ErrnoWords(errno));
        if (entries.size() == 0)
            return Note(directory.path + "/",
                        "an empty directory is not stored (entries are files only)");
        Job job;
        job.directory = JobDirectory(directory.path);
        std::set<std::string> colliding = CaseCollisions(entries);
        std::vector<Directory> subdirectories;
        for (size_t i = 0; i < entries.size(); ++i) {
            const arq::PlatDirEntry& entry = entries[i];
            std::string name = entry.name;
            std::string path = Join(directory.path, name);
            if (IsHidden(name) && !rules_.hidden) {
                Note(path, "names beginning with '.' are left out with --no-hidden");
                continue;
            }
            if (rules_.excludes.Excludes(path)) {
                Note(path, "excluded");
                continue;
            }
            if (LeftoverFile(dir, entry)) {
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
            switch (entry.kind) {
                case arq::PlatEntryKind::Link:
                    FollowLink(dir, name, path, job, subdirectories);
                    break;
                case arq::PlatEntryKind::Directory:
                    subdirectories.push_back(
                        {path, Join(directory.canonical, name), name, false, entry.id});
                    break;
                case arq::PlatEntryKind::File:
                    PlanFile(dir, name, path, job, Join(directory.canonical, name), false, entry);
                    break;
                case arq::PlatEntryKind::Other:
                    LeaveOut(path,
                             "not a regular file (a device, pipe or socket cannot be stored)");
                    break;
            }
        }
        if (identified) above.push_back(id);
        for (const Directory& sub : subdirectories) {
            DirHandle child(arq::PlatDirOpenChild(dir, sub.name.c_str(), sub.throughLink));
            arq::PlatFileId opened{};
            if (child.get() == nullptr) {
                LeaveOut(sub.path, "cannot read the directory: " + ErrnoWords(errno));
                continue;
            }
            // Swapped since it was listed or judged: not the directory planned.
            if (arq::PlatDirIdentify(child.get(), &opened) != 0 ||
                opened.device != sub.expected.device || opened.inode != sub.expected.inode) {
                LeaveOut(sub.path, "it changed while the tree was walked");
                continue;
            }
            WalkDirectory(sub, child.get(), above);
        }
        if (identified) above.pop_back();
    }

    void AddSingle(const Single& file) {
        if (planned_.count(Key(file.path, file.canonical)) != 0)
            return;  // added with its directory
        std::string parent = ParentOf(file.path);
        if (parent != parentPath_ || parentDir_.get() == nullptr) {
            parentDir_.Reset(arq::PlatDirOpen(LibraryPath(parent).c_str()));
            parentPath_ = parent;
        }
        if (parentDir_.get() == nullptr) return LeaveOut(file.path, ErrnoWords(errno));
        Job job;
        job.directory = JobDirectory(parent);
        PlanFile(parentDir_.get(), LeafOf(file.path), file.path, job, file.canonical, file.link,
                 file.entry);
    }

    const PlanRules& rules_;
    AddPlan& plan_;
    std::string& error_;
    std::string current_;                             // the current directory, asked once
    std::vector<std::string> roots_;                  // canonical named paths
    std::set<std::string> planned_;                   // keys of planned files
    std::set<std::pair<uint64_t, uint64_t>> walked_;  // directories walked (DOS names)
    std::set<std::string> walkedPaths_;               // ... by their paths (case-keeping)
    std::map<std::string, std::string> storedNames_;  // stored name -> file shown
    DirHandle parentDir_;                             // of the files named alone
    std::string parentPath_;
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
    // Every path here is one the user typed, or one a listing spelled.
    ExactLookups exact;
    return Planner(rules, plan, error).Run(operands);
}

}  // namespace arqtool

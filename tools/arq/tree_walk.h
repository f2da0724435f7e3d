// Planning an add: the tool walks the named files and directories itself
// (the library's walker searches one directory per job), decides each file's
// stored name (the library says which), and leaves out, with a warning that
// names it, whatever the library could not store, so that the rest is added.
#ifndef ARQ_TOOL_TREE_WALK_H
#define ARQ_TOOL_TREE_WALK_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exclude_patterns.h"

namespace arqtool {

struct PlannedFile {
    std::filesystem::path disk;  // as reached from the operand
    std::string stored;          // predicted stored name, local form
    std::string walked;          // the path the library's walk will report
    uint64_t size;
};

struct AddPlan {
    std::vector<PlannedFile> files;
    std::vector<std::string> jobs;      // add patterns in the library's form
    std::vector<std::string> notes;     // left out on purpose (excluded, hidden, empty), for -v
    std::vector<std::string> warnings;  // left out because they cannot be stored: exit status 1
};

struct PlanRules {
    bool keepStoredDirectories = true;  // stored names keep their relative directories
    bool keepPaths = false;             // names exactly as walked, leading ./ ../ kept
    bool keepCase = true;               // case-keeping entries; false: upper-case DOS names
    bool hidden = true;                 // names beginning with '.' are added
    bool dereference = false;           // -L: links met in a directory are followed
    bool dereferenceOutside = false;    // ... also where they lead out of the named trees
    ExcludePatterns excludes;
    std::filesystem::path excluded;  // the archive itself (canonical), never added
};

// The open flags of a session that stores names as the rules say.
uint16_t NamingFlags(const PlanRules& rules);

// The key the library's walk reports a file under, as the add filter and
// the progress display compare it: exact for case-keeping names.
std::string WalkKey(const std::string& walked, bool keepCase);

// False (error set) only when nothing can be planned at all: a named path
// that does not exist, or nothing left to add.
bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error);

}  // namespace arqtool

#endif

// Planning an add: the tool walks the named files and directories on
// directory handles, decides each file's stored name (the library says
// which), records which file it saw there, and leaves out, with a warning
// that names it, whatever the library could not store, so that the rest is
// added. The library then adds exactly the planned files (ArqAddListedFile).
#ifndef ARQ_TOOL_TREE_WALK_H
#define ARQ_TOOL_TREE_WALK_H

#include <arq.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "exclude_patterns.h"

namespace arqtool {

struct PlannedFile {
    std::string disk;    // the path as reached from its operand, for messages
    std::string path;    // its library form: what the library opens and names in events
    std::string stored;  // stored name, local form
    arq::ArqFileId id;   // the file the walk saw there
    bool throughLink;    // its own name is a link to it (-L)
    uint64_t size;
    int64_t modTime;  // seconds since 1970
};

struct AddPlan {
    std::vector<PlannedFile> files;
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
    bool excludeArchive = false;  // the archive exists: the file of that id is never added
    arq::ArqFileId archive{};
};

// The open flags of a session that stores names as the rules say.
uint16_t NamingFlags(const PlanRules& rules);

// The key a stored name is told apart by: exact for case-keeping names.
std::string WalkKey(const std::string& walked, bool keepCase);

// False (error set) only when nothing can be planned at all: a named path
// that does not exist, or nothing left to add.
bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error);

}  // namespace arqtool

#endif

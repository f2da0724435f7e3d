// Planning an add: the tool walks the named files and directories itself
// (the library's walker searches one directory per job), decides each file's
// stored name (the library says which), and refuses up front whatever the
// library could not store, so nothing changes on a bad request.
#ifndef ARQ_TOOL_TREE_WALK_H
#define ARQ_TOOL_TREE_WALK_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace arqtool {

struct PlannedFile {
    std::filesystem::path disk;  // as reached from the operand
    std::string stored;          // predicted stored name, local form, upper case
    std::string walked;          // the path the library's walk will report
    uint64_t size;
};

struct AddPlan {
    std::vector<PlannedFile> files;
    std::vector<std::string> jobs;   // add patterns in the library's form
    std::vector<std::string> notes;  // what was left out and why, for -v
};

struct PlanRules {
    bool keepStoredDirectories = true;  // stored names keep their relative directories
    bool keepPaths = false;             // names exactly as walked, leading ./ ../ kept
    std::filesystem::path excluded;     // the archive itself (canonical), never added
};

bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error);

}  // namespace arqtool

#endif

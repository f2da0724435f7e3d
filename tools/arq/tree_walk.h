// Planning an add: the tool walks the named files and directories itself
// (the library's walker searches one directory per job), decides each file's
// stored name the way the library will, and refuses up front whatever the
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
    bool recurse = true;             // stored names keep their relative directories
    bool keepPaths = false;          // names exactly as walked, leading ./ ../ kept
    std::filesystem::path excluded;  // the archive itself (canonical), never added
};

// Largest stored name a header can carry.
constexpr size_t MAX_STORED_NAME = 254;
// Sizes are 32-bit: a file of 4 GiB or more cannot be an entry.
constexpr uint64_t MAX_FILE_SIZE = 0xFFFFFFFFull;
// The library's path buffers: a full path, and the directory one job searches.
constexpr size_t MAX_FULL_PATH = 268;
constexpr size_t MAX_WALK_DIRECTORY = 253;

bool PlanAdd(const std::vector<std::string>& operands, const PlanRules& rules, AddPlan& plan,
             std::string& error);

}  // namespace arqtool

#endif

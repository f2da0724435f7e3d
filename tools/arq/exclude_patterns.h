// add --exclude and --exclude-from: shell wildcards (*, ?, [...], \ quoting)
// matched as tar matches them, against the whole relative path of a file or
// directory and against each name on its way, so "*.o" leaves out every
// object file and "build" every directory of that name with all below it.
#ifndef ARQ_TOOL_EXCLUDE_PATTERNS_H
#define ARQ_TOOL_EXCLUDE_PATTERNS_H

#include <string>
#include <vector>

namespace arqtool {

// True when text matches the whole pattern; '*' also matches '/'.
bool WildcardMatch(const std::string& pattern, const std::string& text);

class ExcludePatterns {
  public:
    // A trailing '/' and a leading "./" are dropped; an empty pattern is ignored.
    void Add(std::string pattern);
    // One pattern a line (a trailing carriage return dropped, empty lines
    // skipped); false with error set when the file cannot be read.
    bool AddFromFile(const std::string& file, std::string& error);
    // path: relative, '/' between names, as the walk reached it.
    bool Excludes(const std::string& path) const;
    bool Empty() const { return patterns_.empty(); }

  private:
    std::vector<std::string> patterns_;
};

}  // namespace arqtool

#endif

// One library session as the tool uses it: init, open (in the tool's pattern
// mode), jobs, execute with a record of every entry event, close and
// shutdown, in that order and always closed again, whatever path the command
// takes out.
#ifndef ARQ_TOOL_LIBRARY_SESSION_H
#define ARQ_TOOL_LIBRARY_SESSION_H

#include <arq.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace arqtool {

class ProgressDisplay;

// One entry as an execute pass reported it.
struct EntryEvent {
    arq::ArqProgressEvent event;
    arq::ArqJobKind kind;
    std::string name;  // as shown to the user ('/' between components, escaped)
    std::string path;  // its bytes with '/' between components, for the file system
    int16_t result;
    arq::ArqSkipReason reason;
    uint16_t method;
    uint32_t originalSize;
    uint32_t compressedSize;
};

// What an execute pass reported. Counts and the first entry refused by its
// header are always kept; the events themselves only when the command asks
// (keep), so a pass over many entries holds no more memory than a short one.
struct PassReport {
    bool (*keep)(const EntryEvent& event) = KeepNone;
    std::vector<EntryEvent> entries;  // the kept events, in order
    bool walkEnded = false;
    int16_t walkResult = arq::ARQ_END_OF_ARCHIVE;
    int problems = 0;             // failed entries, and skipped ones other than read-only targets
    int readOnlySkips = 0;        // entries passed over for a read-only target
    int keptSkips = 0;            // entries whose existing file -n or -u kept
    std::string refusedByHeader;  // the first entry (not an add) failed by a bad header
    int counts[3][6] = {};        // [done, skipped, failed][job kind]

    static bool KeepNone(const EntryEvent&) { return false; }
    void Note(const EntryEvent& event);
    int Count(arq::ArqProgressEvent event, arq::ArqJobKind kind) const;
};

// One listed entry header, its strings copied.
struct ListedEntry {
    std::string name;  // stored name in local form ('\')
    uint32_t originalSize;
    uint32_t compressedSize;
    uint32_t entryCrc;
    uint32_t fileTime;
    uint16_t fileMode;
    uint16_t method;
    uint16_t hostSystem;
    uint16_t versionNeeded;
    bool scrambled;
};

class LibrarySession {
  public:
    LibrarySession();
    ~LibrarySession();
    // Whether sessions opened from now on select entries by shell-style
    // patterns (the tool's default) or by the classic rules (--dos-patterns).
    static void UseShellPatterns(bool shell);
    static bool ShellPatterns();

    LibrarySession(const LibrarySession&) = delete;
    LibrarySession& operator=(const LibrarySession&) = delete;

    // libraryName is the archive's name in the library's form.
    int16_t Open(const std::string& libraryName, uint16_t flags);
    // A read-only session over the caller's reader (shown names the archive).
    int16_t OpenReader(const arq::ArqReader& reader, const std::string& shown, uint16_t flags);
    int16_t Close();
    // Runs the queued jobs, recording every entry event; display (may be
    // null) shows them as they come.
    int16_t Execute(PassReport& report, ProgressDisplay* display);
    int16_t List(std::vector<ListedEntry>& entries);
    // The entries the queued jobs select, by the pass's own rules, from the
    // headers alone: nothing is decoded, and the jobs stay queued.
    int16_t ListSelected(std::vector<ListedEntry>& entries);
    // Hands every entry header to visit, one at a time, nothing kept.
    int16_t Visit(arq::ArqEntryVisitor visit, void* context);

  private:
    bool open_ = false;
};

}  // namespace arqtool

#endif

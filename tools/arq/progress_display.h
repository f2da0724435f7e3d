// What the user sees while a pass runs: on a terminal one progress line,
// redrawn in place, with the entry in hand, the bytes done of the total, the
// rate and the time left; with -v a line per entry; each failed or
// passed-over entry on standard error as it happens.
#ifndef ARQ_TOOL_PROGRESS_DISPLAY_H
#define ARQ_TOOL_PROGRESS_DISPLAY_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "library_session.h"

namespace arqtool {

class ProgressDisplay {
  public:
    // entryLines: one line per entry on standard output; progressLine: the
    // progress line (only sensible on a terminal). The line counts the
    // bytes of the pass's own entries (added, extracted or tested ones; not
    // those an add keeps or drops).
    ProgressDisplay(bool entryLines, bool progressLine, bool verbose, bool passwordGiven);
    ~ProgressDisplay();

    // The bytes of all the entries the pass takes, for the share done and
    // the time left; without it the line shows the bytes done and the rate.
    void SetTotal(uint64_t bytes) { total_ = bytes; }
    // The bytes of the entries the open session's queued jobs take (a walk
    // over their headers), for SetTotal; 0 when the walk fails.
    static uint64_t SelectedBytes(LibrarySession& session);

    // How an add pass's walked paths are shown: the stored name when the
    // file went in, the file's own path when it did not.
    struct AddName {
        std::string stored;
        std::string disk;
    };
    // keepCase: walked paths are told apart exactly (case-keeping names).
    void SetAddNames(std::map<std::string, AddName> names, bool keepCase) {
        addNames_ = std::move(names);
        keepCase_ = keepCase;
    }
    static std::string AddKey(const std::string& walked, bool keepCase);
    // create --force drops the old entries in the same pass; no lines for them.
    void HideDeletes() { hideDeletes_ = true; }
    // The command's own words for a failed entry it knows more about (empty:
    // the usual message).
    void SetFailureText(std::function<std::string(const EntryEvent&)> text) {
        failureText_ = std::move(text);
    }

    void Entry(const EntryEvent& event);
    // Bytes done of the entry in hand (path: its name unescaped); an add
    // shows the name the file is stored under.
    void Bytes(arq::ArqJobKind kind, const std::string& path, uint32_t done, uint32_t total);
    void Finish();  // wipes the progress line

  private:
    void Report(const EntryEvent& event);  // the entry's line or message
    bool Counted(arq::ArqJobKind kind);
    std::string ShownName(arq::ArqJobKind kind, const std::string& path) const;
    void Draw();
    void ClearLine();
    static void ClearActive();

    bool entryLines_;
    bool progressLine_;
    bool verbose_;
    bool passwordGiven_;
    std::map<std::string, AddName> addNames_;
    bool keepCase_ = false;
    bool hideDeletes_ = false;
    std::function<std::string(const EntryEvent&)> failureText_;
    // The progress line: the kind of entry it counts (the first extract,
    // test or add event's), the bytes of finished entries and of the one in
    // hand, and what is on the screen.
    arq::ArqJobKind counted_ = arq::ArqJobKind(0);
    uint64_t total_ = 0;
    uint64_t finished_ = 0;
    uint64_t current_ = 0;
    uint64_t currentTotal_ = 0;
    std::string entry_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    size_t shownColumns_ = 0;  // of the line on the screen; 0 when there is none
};

// "67% saved", or "stored" for an entry kept as it was.
std::string RatioText(uint16_t method, uint32_t originalSize, uint32_t compressedSize);

}  // namespace arqtool

#endif

// What the user sees while a pass runs: a line per entry with its ratio, a
// bar for large entries on a terminal, and each failed or passed-over entry
// on standard error as it happens.
#ifndef ARQ_TOOL_PROGRESS_DISPLAY_H
#define ARQ_TOOL_PROGRESS_DISPLAY_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "library_session.h"

namespace arqtool {

class ProgressDisplay {
  public:
    // entryLines: one line per entry on standard output; bars: a bar for
    // entries of LARGE_ENTRY bytes or more (only sensible on a terminal).
    ProgressDisplay(bool entryLines, bool bars, bool verbose, bool passwordGiven);
    ~ProgressDisplay();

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
    // A bar for the entry (path: its name unescaped); an add shows the name
    // the file is stored under.
    void Bytes(arq::ArqJobKind kind, const std::string& path, uint32_t done, uint32_t total);
    void Finish();  // clears a bar still standing

    static constexpr uint32_t LARGE_ENTRY = 1u << 20;

  private:
    void ClearBar();
    static void ClearActive();

    bool entryLines_;
    bool bars_;
    bool verbose_;
    bool passwordGiven_;
    std::map<std::string, AddName> addNames_;
    bool keepCase_ = false;
    bool hideDeletes_ = false;
    std::function<std::string(const EntryEvent&)> failureText_;
    bool barShown_ = false;
    int lastPercent_ = -1;
};

// "67% saved", or "stored" for an entry kept as it was.
std::string RatioText(uint16_t method, uint32_t originalSize, uint32_t compressedSize);

}  // namespace arqtool

#endif

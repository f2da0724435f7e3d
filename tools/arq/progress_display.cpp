// The live display of a pass. Entry lines go to standard output, problems to
// standard error; the progress line is redrawn in place with a carriage
// return, at most ten times a second, and wiped (overwritten with blanks, so
// no terminal escape is needed) before any other line is written.
#include "progress_display.h"

#include <arq.hpp>

#include <algorithm>
#include <cstdio>

#include "messages.h"
#include "paths.h"
#include "platform/console_services.h"
#include "progress_line.h"
#include "tree_walk.h"

namespace arqtool {

namespace {

// Turns the events of a running pass into terminal output. Bytes records how far the entry in hand
// has come, and Entry books it as finished, reports it and draws again; both feed the counters
// that Draw formats into one line. shownColumns_ ties the writers together: Draw sets it to the
// width on screen, and ClearLine blanks that many columns and puts it back to 0. Entry lines call
// ClearLine themselves, while messages reach it through the hook and active, so a ProgressDisplay
// has to exist while the pass runs. Total, add names and similar settings belong before the first
// event.
ProgressDisplay* active = nullptr;  // the display whose line messages must wipe

// Draw skips a redraw that comes sooner than this after the last one, unless no line is on the
// screen.
constexpr auto REDRAW_EVERY = std::chrono::milliseconds(100);
constexpr size_t DEFAULT_COLUMNS = 80;  // where the terminal does not say

const char* Verb(arq::ArqJobKind kind) {
    switch (kind) {
        case arq::ARQ_KIND_EXTRACT:
            return "extracting";
        case arq::ARQ_KIND_TEST:
            return "testing";
        case arq::ARQ_KIND_ADD:
            return "adding";
        case arq::ARQ_KIND_DELETE:
            return "deleting";
        case arq::ARQ_KIND_COPY:
            return "keeping";
    }
    return "entry";
}


}  // namespace

// Original 1000 and compressed 330 give 670 * 100 / 1000, "67% saved". The sum is done in signed
// 64 bits, so an entry that grew from 100 to 110 reads "-10% saved" instead of wrapping round. The
// zero test must come before the division; an empty stored entry still says "stored".
std::string RatioText(uint16_t method, uint32_t originalSize, uint32_t compressedSize) {
    if (method == arq::ARQ_METHOD_STORED) return "stored";
    if (originalSize == 0) return "0% saved";
    int64_t saved = (static_cast<int64_t>(originalSize) - compressedSize) * 100 / originalSize;
    return std::to_string(saved) + "% saved";
}

// The hook gets a static function, which finds this object through active, so active is set before
// the hook is.
ProgressDisplay::ProgressDisplay(bool entryLines, bool progressLine, bool verbose,
                                 bool passwordGiven)
    : entryLines_(entryLines),
      progressLine_(progressLine),
      verbose_(verbose),
      passwordGiven_(passwordGiven),
      start_(std::chrono::steady_clock::now()) {
    active = this;
    SetBeforeMessageHook(ClearActive);
}

// The line is wiped first, while the object is whole; after that neither active nor the hook may
// lead to it.
ProgressDisplay::~ProgressDisplay() {
    Finish();
    if (active == this) active = nullptr;
    SetBeforeMessageHook(nullptr);
}

// A failed listing gives 0, which the progress line takes as an unknown total: it then leaves out
// the percentage and the time left.
uint64_t ProgressDisplay::SelectedBytes(LibrarySession& session) {
    std::vector<ListedEntry> entries;
    if (session.ListSelected(entries) != arq::ARQ_OK) return 0;
    uint64_t bytes = 0;
    for (const ListedEntry& entry : entries) bytes += entry.originalSize;
    return bytes;
}

void ProgressDisplay::ClearActive() {
    if (active != nullptr) active->ClearLine();
}

// The first carriage return goes to the line's start, the blanks cover it, and the second leaves
// the cursor where the next output begins. With nothing shown it writes nothing, so it may be
// called before each line.
void ProgressDisplay::ClearLine() {
    if (shownColumns_ == 0) return;
    std::printf("\r%s\r", std::string(shownColumns_, ' ').c_str());
    std::fflush(stdout);
    shownColumns_ = 0;
}

void ProgressDisplay::Finish() {
    ClearLine();
}

// The first entry of a pass's own kind fixes what the line counts.
bool ProgressDisplay::Counted(arq::ArqJobKind kind) {
    // Kept and deleted entries never fix the kind, so an add that starts with copies still counts
    // its added files. Once fixed it stays for the life of the display.
    if (counted_ == arq::ArqJobKind(0) &&
        (kind == arq::ARQ_KIND_EXTRACT || kind == arq::ARQ_KIND_TEST || kind == arq::ARQ_KIND_ADD))
        counted_ = kind;
    return kind == counted_;
}

// The lookup works when the keys of addNames_ were built by AddKey with the same keepCase; a path
// not found there is shown as it came, escaped.
std::string ProgressDisplay::ShownName(arq::ArqJobKind kind, const std::string& path) const {
    if (kind == arq::ARQ_KIND_ADD) {
        auto it = addNames_.find(AddKey(path, keepCase_));
        if (it != addNames_.end()) return DisplayName(it->second.stored);
    }
    return EscapeName(path);
}

void ProgressDisplay::Draw() {
    if (!progressLine_) return;
    auto now = std::chrono::steady_clock::now();
    // A wiped line is drawn again at once, whatever the time, so printing an entry line does not
    // leave the display blank for up to 100 ms.
    if (shownColumns_ != 0 && now - lastDraw_ < REDRAW_EVERY) return;
    lastDraw_ = now;
    int columns = arq::console::TerminalColumns(stdout);
    ProgressFigures figures;
    figures.entry = entry_;
    // finished_ holds whole entries and current_ the part of the one in hand, so the two never
    // count the same bytes.
    figures.done = finished_ + current_;
    figures.total = total_;
    figures.seconds = std::chrono::duration<double>(now - start_).count();
    std::string line =
        FormatProgressLine(figures, columns > 0 ? static_cast<size_t>(columns) : DEFAULT_COLUMNS);
    size_t width = ShownColumns(line);
    // Blanks over what a longer line before left.
    std::string blanks(shownColumns_ > width ? shownColumns_ - width : 0, ' ');
    std::printf("\r%s%s", line.c_str(), blanks.c_str());
    // The blanks left the cursor beyond the text; writing the line once more puts it back at the
    // text's end.
    if (!blanks.empty()) std::printf("\r%s", line.c_str());
    std::fflush(stdout);
    // At least 1, since 0 means no line on the screen and would make ClearLine do nothing.
    shownColumns_ = std::max<size_t>(width, 1);
}

void ProgressDisplay::Bytes(arq::ArqJobKind kind, const std::string& path, uint32_t done,
                            uint32_t total) {
    // The test of progressLine_ comes first, so without a line no kind is fixed and no counter
    // moves.
    if (!progressLine_ || !Counted(kind)) return;
    current_ = done;
    currentTotal_ = total;
    entry_ = ShownName(kind, path);
    Draw();
}

std::string ProgressDisplay::AddKey(const std::string& walked, bool keepCase) {
    return WalkKey(PathName(walked), keepCase);
}

void ProgressDisplay::Entry(const EntryEvent& event) {
    // The bytes are booked before Report and Draw, so the redrawn line already includes this
    // entry. If one fails after 300 of 1000 bytes and its event gives size 0, the larger value,
    // 1000, is added; if one is skipped before any bytes, the event's own size is used.
    if (progressLine_ && Counted(event.kind)) {
        // A skipped or failed entry counts as done too: the total holds it.
        finished_ += std::max<uint64_t>(event.originalSize, current_ > 0 ? currentTotal_ : 0);
        current_ = 0;
        currentTotal_ = 0;
        entry_ = ShownName(event.kind, event.path);
    }
    Report(event);
    Draw();
}

void ProgressDisplay::Report(const EntryEvent& event) {
    // A copy, so that the name can be replaced for an add: every branch below, and failureText_
    // too, then sees the name meant for the user.
    EntryEvent e = event;
    if (e.kind == arq::ARQ_KIND_ADD) {
        auto it = addNames_.find(AddKey(e.path, keepCase_));
        if (it != addNames_.end())
            e.name = e.event == arq::ARQ_EVENT_ENTRY_DONE ? DisplayName(it->second.stored)
                                                          : EscapeName(it->second.disk);
    }
    switch (e.event) {
        case arq::ARQ_EVENT_ENTRY_DONE: {
            // Quiet cases return before ClearLine, which leaves the progress line standing without
            // a flicker.
            if (!entryLines_) return;
            if (e.kind == arq::ARQ_KIND_COPY && !verbose_) return;
            if (e.kind == arq::ARQ_KIND_DELETE && hideDeletes_) return;
            ClearLine();
            std::string line = std::string(Verb(e.kind)) + ": " + e.name;
            if (e.kind == arq::ARQ_KIND_TEST) line += " OK";
            if (e.kind == arq::ARQ_KIND_ADD || e.kind == arq::ARQ_KIND_EXTRACT ||
                e.kind == arq::ARQ_KIND_TEST)
                line += " (" + RatioText(e.method, e.originalSize, e.compressedSize) + ")";
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            return;
        }
        case arq::ARQ_EVENT_ENTRY_FAILED:
            // A header whose data runs past the archive's end is damage the
            // command describes once the pass is over.
            if (e.result == arq::ARQ_BAD_HEADER && e.kind != arq::ARQ_KIND_ADD) return;
            // An empty text from the command falls through to the general message, so a failure is
            // never dropped here.
            if (failureText_) {
                std::string text = failureText_(e);
                if (!text.empty()) {
                    Error(text);
                    return;
                }
            }
            Error(EntryFailureText(e.kind, e.name, e.result));
            return;
        case arq::ARQ_EVENT_ENTRY_SKIPPED:
            switch (e.reason) {
                case arq::ARQ_SKIP_READ_ONLY_TARGET:
                    Warning("passed over " + e.name + ": the file there is read-only");
                    return;
                case arq::ARQ_SKIP_WRONG_PASSWORD:
                    // The same skip reason covers a password that did not fit and one never given;
                    // passwordGiven_ picks the wording.
                    if (passwordGiven_)
                        Error("wrong password for " + e.name);
                    else
                        Error(e.name + " is scrambled: give its password with -p, " +
                              "--password-file or --password-env");
                    return;
                case arq::ARQ_SKIP_CANNOT_OPEN:
                    Error("cannot open " + e.name + " for reading");
                    return;
                // extract -n and -u: what is there stays, as asked.
                case arq::ARQ_SKIP_EXISTS:
                case arq::ARQ_SKIP_NOT_NEWER:
                    if (!entryLines_) return;
                    // Standard output does not pass through the message hook, so the line is wiped
                    // by hand here.
                    ClearLine();
                    std::printf("kept: %s (%s)\n", e.name.c_str(),
                                e.reason == arq::ARQ_SKIP_EXISTS
                                    ? "the file exists"
                                    : "the file is not older than the entry");
                    std::fflush(stdout);
                    return;
                case arq::ARQ_SKIP_CHANGED:
                    Warning("left out " + e.name +
                            ": it changed after the walk (another file or a link took its "
                            "name), so it was not read");
                    return;
                default:
                    Warning("passed over " + e.name);
                    return;
            }
        default:
            return;
    }
}

}  // namespace arqtool

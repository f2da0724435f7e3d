// The live display of a pass. Entry lines go to standard output, problems to
// standard error; a progress bar is redrawn in place with a carriage return
// and always wiped before any other line is written.
#include "progress_display.h"

#include <arq.hpp>

#include <cstdio>

#include "messages.h"
#include "paths.h"
#include "tree_walk.h"

namespace arqtool {

namespace {

ProgressDisplay* active = nullptr;  // the display whose bar messages must clear

constexpr int BAR_WIDTH = 30;
constexpr size_t NAME_WIDTH = 40;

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

std::string RatioText(uint16_t method, uint32_t originalSize, uint32_t compressedSize) {
    if (method == arq::ARQ_METHOD_STORED) return "stored";
    if (originalSize == 0) return "0% saved";
    int64_t saved = (static_cast<int64_t>(originalSize) - compressedSize) * 100 / originalSize;
    return std::to_string(saved) + "% saved";
}

ProgressDisplay::ProgressDisplay(bool entryLines, bool bars, bool verbose, bool passwordGiven)
    : entryLines_(entryLines), bars_(bars), verbose_(verbose), passwordGiven_(passwordGiven) {
    active = this;
    SetBeforeMessageHook(ClearActive);
}

ProgressDisplay::~ProgressDisplay() {
    Finish();
    if (active == this) active = nullptr;
    SetBeforeMessageHook(nullptr);
}

void ProgressDisplay::ClearActive() {
    if (active != nullptr) active->ClearBar();
}

void ProgressDisplay::ClearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stdout);
    std::fflush(stdout);
    barShown_ = false;
    lastPercent_ = -1;
}

void ProgressDisplay::Finish() {
    ClearBar();
}

void ProgressDisplay::Bytes(arq::ArqJobKind kind, const std::string& path, uint32_t done,
                            uint32_t total) {
    if (!bars_ || total < LARGE_ENTRY) return;
    int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / total);
    if (percent > 100) percent = 100;
    if (barShown_ && percent == lastPercent_) return;
    lastPercent_ = percent;
    std::string entry = EscapeName(path);
    if (kind == arq::ARQ_KIND_ADD) {
        auto it = addNames_.find(AddKey(path, keepCase_));
        if (it != addNames_.end()) entry = DisplayName(it->second.stored);
    }
    std::string shown =
        entry.size() > NAME_WIDTH ? "..." + entry.substr(entry.size() - NAME_WIDTH + 3) : entry;
    int filled = percent * BAR_WIDTH / 100;
    std::printf("\r%s [%s%s] %3d%%\033[K", shown.c_str(), std::string(filled, '#').c_str(),
                std::string(BAR_WIDTH - filled, '.').c_str(), percent);
    std::fflush(stdout);
    barShown_ = true;
}

std::string ProgressDisplay::AddKey(const std::string& walked, bool keepCase) {
    return WalkKey(PathName(walked), keepCase);
}

void ProgressDisplay::Entry(const EntryEvent& event) {
    ClearBar();
    EntryEvent e = event;
    if (e.kind == arq::ARQ_KIND_ADD) {
        auto it = addNames_.find(AddKey(e.path, keepCase_));
        if (it != addNames_.end())
            e.name = e.event == arq::ARQ_EVENT_ENTRY_DONE ? DisplayName(it->second.stored)
                                                          : EscapeName(it->second.disk);
    }
    switch (e.event) {
        case arq::ARQ_EVENT_ENTRY_DONE: {
            if (!entryLines_) return;
            if (e.kind == arq::ARQ_KIND_COPY && !verbose_) return;
            if (e.kind == arq::ARQ_KIND_DELETE && hideDeletes_) return;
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

// The session wrapper: the library's calling order kept in one place, and the
// progress hook and listing visitor that copy what the library hands over
// (its strings live only for the call).
#include "library_session.h"

#include <vector>

#include "interruption.h"
#include "paths.h"
#include "progress_display.h"

namespace arqtool {

namespace {

struct HookContext {
    PassReport* report;
    ProgressDisplay* display;
};

void OnProgress(const arq::ArqProgress* progress, void* context) {
    auto* hook = static_cast<HookContext*>(context);
    std::string path = progress->name != nullptr ? PathName(progress->name) : std::string();
    std::string name = EscapeName(path);
    switch (progress->event) {
        case arq::ARQ_EVENT_BYTES:
            if (hook->display != nullptr)
                hook->display->Bytes(progress->kind, path, progress->bytesDone,
                                     progress->bytesTotal);
            return;
        case arq::ARQ_EVENT_WALK_END:
            hook->report->walkEnded = true;
            hook->report->walkResult = progress->result;
            return;
        case arq::ARQ_EVENT_ENTRY_FAILED:
            // An entry an interruption cut short did not fail: the command
            // says once that it was interrupted.
            if (progress->result == arq::ARQ_ABORTED) return;
            break;
        case arq::ARQ_EVENT_ENTRY_DONE:
        case arq::ARQ_EVENT_ENTRY_SKIPPED:
            break;
        default:
            return;  // an event this tool does not know yet
    }
    EntryEvent event{progress->event,
                     progress->kind,
                     name,
                     path,
                     progress->result,
                     progress->reason,
                     progress->method,
                     progress->originalSize,
                     progress->compressedSize};
    hook->report->Note(event);
    if (hook->display != nullptr) hook->display->Entry(event);
}

void OnEntry(const arq::ArqEntryInfo* entry, void* context) {
    auto* entries = static_cast<std::vector<ListedEntry>*>(context);
    entries->push_back(ListedEntry{entry->name != nullptr ? entry->name : "", entry->originalSize,
                                   entry->compressedSize, entry->entryCrc, entry->fileTime,
                                   entry->fileMode, entry->method, entry->hostSystem,
                                   entry->versionNeeded, entry->scrambled});
}

bool shellPatterns = true;

uint16_t PatternFlag() {
    return shellPatterns ? static_cast<uint16_t>(arq::ARQ_OPEN_SHELL_PATTERNS) : 0;
}

}  // namespace

void LibrarySession::UseShellPatterns(bool shell) {
    shellPatterns = shell;
}

bool LibrarySession::ShellPatterns() {
    return shellPatterns;
}

void PassReport::Note(const EntryEvent& e) {
    if (e.event >= 1 && e.event <= 3 && e.kind < 6) ++counts[e.event - 1][e.kind];
    const bool skipped = e.event == arq::ARQ_EVENT_ENTRY_SKIPPED;
    const bool kept =
        skipped && (e.reason == arq::ARQ_SKIP_EXISTS || e.reason == arq::ARQ_SKIP_NOT_NEWER);
    if (e.event == arq::ARQ_EVENT_ENTRY_FAILED ||
        (skipped && e.reason != arq::ARQ_SKIP_READ_ONLY_TARGET && !kept))
        ++problems;
    if (skipped && e.reason == arq::ARQ_SKIP_READ_ONLY_TARGET) ++readOnlySkips;
    if (kept) ++keptSkips;
    if (e.event == arq::ARQ_EVENT_ENTRY_FAILED && e.result == arq::ARQ_BAD_HEADER &&
        e.kind != arq::ARQ_KIND_ADD && refusedByHeader.empty())
        refusedByHeader = e.name;
    if (keep(e)) entries.push_back(e);
}

int PassReport::Count(arq::ArqProgressEvent event, arq::ArqJobKind kind) const {
    return event >= 1 && event <= 3 && kind < 6 ? counts[event - 1][kind] : 0;
}

LibrarySession::LibrarySession() {
    arq::ArqInit();
}

LibrarySession::~LibrarySession() {
    Close();
    arq::ArqShutdown();
}

int16_t LibrarySession::Open(const std::string& libraryName, uint16_t flags) {
    if (open_) Close();
    int16_t result = arq::ArqOpen(libraryName.c_str(), flags | PatternFlag());
    open_ = result == arq::ARQ_OK;
    // The open clears the library's abort request; a signal that came before
    // it must still stop this session.
    if (Interrupted()) arq::ArqRequestAbort();
    return result;
}

int16_t LibrarySession::OpenReader(const arq::ArqReader& reader, const std::string& shown,
                                   uint16_t flags) {
    if (open_) Close();
    int16_t result = arq::ArqOpenReader(&reader, shown.c_str(), flags | PatternFlag());
    open_ = result == arq::ARQ_OK;
    if (Interrupted()) arq::ArqRequestAbort();
    return result;
}

int16_t LibrarySession::Close() {
    if (!open_) return arq::ARQ_OK;
    open_ = false;
    return arq::ArqClose();
}

int16_t LibrarySession::Execute(PassReport& report, ProgressDisplay* display) {
    HookContext context{&report, display};
    arq::ArqSetProgressHook(OnProgress, &context);
    int16_t result = arq::ArqExecute();
    arq::ArqSetProgressHook(nullptr, nullptr);
    if (display != nullptr) display->Finish();
    return result;
}

int16_t LibrarySession::List(std::vector<ListedEntry>& entries) {
    return Visit(OnEntry, &entries);
}

int16_t LibrarySession::ListSelected(std::vector<ListedEntry>& entries) {
    return arq::ArqListSelected(OnEntry, &entries);
}

int16_t LibrarySession::Visit(arq::ArqEntryVisitor visit, void* context) {
    return arq::ArqListEntries(visit, context);
}

}  // namespace arqtool

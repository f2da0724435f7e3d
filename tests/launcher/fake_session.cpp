// The session interface as the launcher's flow tests see it: logged calls with
// scripted results. Like the library, it never writes a string the launcher
// passes, so the tests see the launcher's own names.
#include "fake_session.h"

#include <arq.hpp>

#include <cstdio>
#include <string>

#include "platform/testing/recording_windows.h"

namespace arq {

namespace {

testing::SessionScript script;
bool abortRequested = false;
ArqProgressHook hook = nullptr;
void* hookContext = nullptr;

void Report(ArqProgressEvent event, const std::string& name) {
    if (hook == nullptr) return;
    ArqProgress progress{};
    progress.event = event;
    progress.kind = ARQ_KIND_EXTRACT;
    progress.name = name.c_str();
    hook(&progress, hookContext);
}

std::string Hex(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

void ArqInit() {
    win16::recording::Record("ArqInit");
    abortRequested = false;
}

void ArqRequestAbort() {
    win16::recording::Record("ArqRequestAbort");
    abortRequested = true;
}

int16_t ArqOpen(const char* name, uint16_t flags) {
    win16::recording::Record("ArqOpen " + std::string(name) + " " + Hex(flags));
    abortRequested = false;
    return script.open;
}

int16_t ArqAddJob(const char* pattern, const char* destination) {
    win16::recording::Record("ArqAddJob " + std::string(pattern) + " " + destination);
    return script.job;
}

int16_t ArqExecute() {
    win16::recording::Record("ArqExecute");
    int reported = 0;
    for (const std::string& name : script.extracted) {
        if (abortRequested) return ARQ_ABORTED;
        Report(ARQ_EVENT_ENTRY_DONE, name);
        if (++reported == script.stopAfter) win16::recording::RequestStop();
    }
    if (abortRequested) return ARQ_ABORTED;
    for (const std::string& name : script.passedOver) Report(ARQ_EVENT_ENTRY_SKIPPED, name);
    return script.execute;
}

// Kept, not logged: the flow's order of calls is what the tests compare.
void ArqSetProgressHook(ArqProgressHook next, void* context) {
    hook = next;
    hookContext = context;
}

int16_t ArqClose() {
    win16::recording::Record("ArqClose");
    return script.close;
}

int16_t ArqShutdown() {
    win16::recording::Record("ArqShutdown");
    hook = nullptr;
    return ARQ_OK;
}

namespace testing {

void ResetSession(const SessionScript& next) {
    script = next;
}

}  // namespace testing

}  // namespace arq

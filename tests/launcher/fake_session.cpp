// The session interface as the launcher's flow tests see it: logged calls with
// scripted results. ArqOpen upper-cases the caller's name in place, as the
// library does, so the tests see what the launcher does with that name after.
#include "fake_session.h"

#include <arq.h>

#include <cstdio>
#include <string>

#include "platform/testing/recording_windows.h"

namespace arq {

namespace {

testing::SessionScript script;

std::string Hex(uint16_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

}  // namespace

void ArqInit() {
    win16::recording::Record("ArqInit");
}

int16_t ArqOpen(char* name, uint16_t flags) {
    win16::recording::Record("ArqOpen " + std::string(name) + " " + Hex(flags));
    for (char* p = name; *p != '\0'; ++p)
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    return script.open;
}

int16_t ArqAddJob(const char* pattern, const char* destination) {
    win16::recording::Record("ArqAddJob " + std::string(pattern) + " " + destination);
    return script.job;
}

int16_t ArqExecute() {
    win16::recording::Record("ArqExecute");
    return script.execute;
}

int16_t ArqClose() {
    win16::recording::Record("ArqClose");
    return script.close;
}

int16_t ArqShutdown() {
    win16::recording::Record("ArqShutdown");
    return ARQ_OK;
}

namespace testing {

void ResetSession(const SessionScript& next) {
    script = next;
}

}  // namespace testing

}  // namespace arq

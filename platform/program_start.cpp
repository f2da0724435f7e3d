// Program start and end of the launcher, built into each window-services
// backend: the installed resources, the previous instance the entry routine
// is told of, and the exit status that tells a script whether a stop box was
// shown. The host's part (instance, show command, guard) is each backend's.
#include "platform/program_start.h"

#include <cstdio>

namespace arq::win16 {

namespace {

struct ProgramState {
    const ProgramResources* resources;
    bool stopBoxShown;
};

constinit ProgramState state = {nullptr, false};
constinit InstanceObject otherInstance = {0};
constinit char emptyCommandLine[1] = {0};

}  // namespace

void StartProgram(const ProgramResources* resources, ProgramStart* start) {
    state.resources = resources;
    start->instance = ThisInstance();
    start->previous = nullptr;
    if (AnotherInstanceRuns(resources != nullptr ? resources->moduleName : nullptr))
        start->previous = &otherInstance;
    start->commandLine = emptyCommandLine;
    start->showCommand = FirstShowCommand();
}

int FinishProgram(int16_t) {
    std::fflush(stdout);
    std::fflush(stderr);
    return state.stopBoxShown ? 1 : 0;
}

const ProgramResources* InstalledResources() {
    return state.resources;
}

void NoteStopBoxShown() {
    state.stopBoxShown = true;
}

}  // namespace arq::win16

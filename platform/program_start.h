// Private to the window-services backends: program start and end as every
// host does them (program_start.cpp beside this header, built into each
// backend), and the part each backend's own program_start.cpp gives: its
// instance, how its first window is shown, and the previous-instance guard.
#ifndef ARQ_PLATFORM_PROGRAM_START_H
#define ARQ_PLATFORM_PROGRAM_START_H

#include <cstdint>

#include "platform/windows_services.h"

namespace arq::win16 {

// What an instance handle points at where the host has no instance of its
// own to give.
struct InstanceObject {
    int unused;
};

const ProgramResources* InstalledResources();  // null before StartProgram
void NoteStopBoxShown();  // FinishProgram then tells a script that one was shown

// Each backend's part of StartProgram.
InstanceHandle ThisInstance();
int16_t FirstShowCommand();  // as the program was started, else WIN_SW_SHOWNORMAL
// True when another copy of the program runs for this user; otherwise this
// process takes the guard, and holds it until it ends (never handing it to a
// program it starts). Without a usable guard the run goes on unguarded
// (false): refusing to start would let anyone stop the program by spoiling
// the guard's place.
bool AnotherInstanceRuns(const char* moduleName);

}  // namespace arq::win16

#endif

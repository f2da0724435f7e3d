// The launcher's program entry where the system does not call WinMain itself:
// install the compiled-in resources, learn the instance handles (the
// previous-instance guard), run WinMain, and exit with the platform's status.
#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"
#include "platform/launcher_mark.h"

// The mark arq-sfx looks for before it makes this program a setup. It lives in
// the program's read-only data, which linking and stripping keep.
namespace {
[[gnu::used]] const char LAUNCHER_MARK[] = LAUNCHER_MARK_HEAD LAUNCHER_MARK_TAIL;
}

int main() {
    // Read once, so that a link that drops unused sections keeps it too.
    static_cast<void>(*static_cast<const volatile char*>(LAUNCHER_MARK));
    arq::win16::ProgramStart start = {};
    arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
    int16_t result = arq::launcher::WinMain(start.instance, start.previous, start.commandLine,
                                            start.showCommand);
    return arq::win16::FinishProgram(result);
}

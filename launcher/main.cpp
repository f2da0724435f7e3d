// The launcher's program entry where the system does not call WinMain itself:
// install the compiled-in resources, learn the instance handles (the
// previous-instance guard), run WinMain, and exit with the platform's status.
#include "launcher/setup_flow.h"
#include "launcher/setup_resources.h"

int main() {
    arq::win16::ProgramStart start = {};
    arq::win16::StartProgram(&arq::launcher::SetupResources(), &start);
    int16_t result = arq::launcher::WinMain(start.instance, start.previous, start.commandLine,
                                            start.showCommand);
    return arq::win16::FinishProgram(result);
}

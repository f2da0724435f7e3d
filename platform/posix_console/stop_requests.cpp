// Stop requests on POSIX: SIGINT, SIGTERM and SIGHUP through sigaction,
// one-shot (SA_RESETHAND) and without SA_RESTART, so that a second signal
// ends the program and a blocking wait returns EINTR after the first.
#include <signal.h>

#include <cerrno>

#include "platform/console_services.h"

namespace arq::console {
namespace {

void (*stopHandler)(int) = nullptr;

extern "C" void OnStopSignal(int signal) {
    int saved = errno;
    stopHandler(signal);
    errno = saved;
}

}  // namespace

void CatchStopRequests(void (*onStop)(int signal)) {
    stopHandler = onStop;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace arq::console

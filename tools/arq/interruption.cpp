// The stop signal's handler does two things a handler may: it records the
// first signal in a lock-free atomic and sets the library's abort request.
#include "interruption.h"

#include <arq.hpp>

#include <atomic>

#include "messages.h"
#include "platform/console_services.h"

namespace arqtool {

namespace {

std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

void OnStop(int signal) {
    int none = 0;
    caughtSignal.compare_exchange_strong(none, signal);
    arq::ArqRequestAbort();
}

}  // namespace

void CatchInterruptions() {
    arq::console::CatchStopRequests(OnStop);
}

bool Interrupted() {
    return caughtSignal.load() != 0;
}

int InterruptedStatus() {
    return 128 + caughtSignal.load();
}

int ReportInterruption(const std::string& outcome) {
    Error(outcome.empty() ? "interrupted" : "interrupted; " + outcome);
    return InterruptedStatus();
}

}  // namespace arqtool

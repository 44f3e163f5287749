#include "cli/stop_requests.h"

#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#include <signal.h>
#endif

namespace morvex {
namespace {

// What the handler or the waiting thread sets; one process has one console.
std::atomic<int> stopSignal{0};
std::atomic<bool> active{false};

#if defined(_WIN32)
BOOL WINAPI requestStop(DWORD event)
{
    if (!active.load())
        return FALSE; // the output sets' handler ends the process, as in any other command
    int expected = 0;
    stopSignal.compare_exchange_strong(expected, static_cast<int>(event) + 1);
    return TRUE; // answered: the process goes on to finish the units in flight
}
#else
const int kStops[] = {SIGINT, SIGTERM, SIGHUP};
#endif

} // namespace

struct StopRequests::State {
#if !defined(_WIN32)
    sigset_t set;
    sigset_t saved;
    std::thread waiter;
    std::atomic<bool> done{false};
#endif
};

StopRequests::StopRequests() : state_(std::make_unique<State>())
{
    stopSignal = 0;
    active = true;
#if defined(_WIN32)
    SetConsoleCtrlHandler(requestStop, TRUE);
#else
    sigemptyset(&state_->set);
    for (int s : kStops)
        sigaddset(&state_->set, s);
    pthread_sigmask(SIG_BLOCK, &state_->set, &state_->saved);
    State *state = state_.get();
    state_->waiter = std::thread([state] {
        for (;;) {
            int signal = 0;
            if (sigwait(&state->set, &signal) != 0)
                continue;
            if (state->done)
                return;
            int expected = 0;
            stopSignal.compare_exchange_strong(expected, signal);
        }
    });
#endif
}

StopRequests::~StopRequests()
{
    active = false;
#if defined(_WIN32)
    SetConsoleCtrlHandler(requestStop, FALSE);
#else
    state_->done = true;
    pthread_kill(state_->waiter.native_handle(), SIGTERM); // taken by sigwait, never delivered
    state_->waiter.join();
    // A signal that came meanwhile stays pending and acts as ever once unblocked.
    pthread_sigmask(SIG_SETMASK, &state_->saved, nullptr);
#endif
}

bool StopRequests::requested() const { return stopSignal.load() != 0; }

std::string StopRequests::signalName() const
{
    const int s = stopSignal.load();
#if defined(_WIN32)
    if (s == 0)
        return "";
    return s - 1 == CTRL_C_EVENT ? "Ctrl-C" : s - 1 == CTRL_BREAK_EVENT ? "Ctrl-Break" : "the console's closing";
#else
    switch (s) {
    case 0: return "";
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
    }
#endif
}

} // namespace morvex

// Ctrl-C and SIGTERM as a request to stop, for a command that runs many units: while a
// StopRequests lives, the stop signals (Ctrl-C, Ctrl-Break and the console's closing on Windows)
// no longer end the process; requested() says one came, and which. Work in flight finishes and
// its files are committed whole; the command then stops starting new work.
//
// POSIX: the signals are blocked in every thread started after the constructor (so construct
// it before the workers) and taken by a thread of its own. Windows: a console handler that
// answers the event itself, registered after the output sets' own (main() installs those first).
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace morvex {

class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests &) = delete;
    StopRequests &operator=(const StopRequests &) = delete;

    bool requested() const;
    std::string signalName() const; // "SIGINT", "SIGTERM", "Ctrl-C", ...; empty before a request

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace morvex

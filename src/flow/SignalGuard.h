// SIGINT and SIGTERM while a run is active: the handler only records them in RunState.
#pragma once

#include <csignal>

// Handlers for SIGTERM and SIGINT, installed for the lifetime of the object, previous ones
// restored.
class SignalGuard
{
public:
    SignalGuard();
    ~SignalGuard();

    // Lets interrupted system calls restart, once a signal no longer abandons the run.
    static void RestartInterruptedCalls();

private:
    struct sigaction previousTerm;
    struct sigaction previousInt;
};

// Holds SIGINT and SIGTERM back for its lifetime; waitMask is the mask to wait with.
class SignalBlock
{
public:
    SignalBlock();
    ~SignalBlock();

    const sigset_t& WaitMask() const
    {
        return previous;
    }

private:
    sigset_t previous;
};

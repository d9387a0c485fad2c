// SIGINT, SIGTERM and SIGHUP while a run is active: the handler only records them in RunState.
#pragma once

#include <csignal>

// Handlers for SIGTERM, SIGINT and SIGHUP (a terminal or session that went away), and one that
// keeps SIGPIPE from ending the run, installed for the lifetime of the object, previous ones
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
    struct sigaction previousHup;
    struct sigaction previousPipe;
};

// Holds SIGINT, SIGTERM and SIGHUP back for its lifetime; waitMask is the mask to wait with.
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

// SIGINT, SIGTERM and SIGHUP while a run is active: the handler only records them in RunState.
#include "flow/SignalGuard.h"

#include "flow/Installer.h"

namespace
{

// Only a store into a sig_atomic_t happens here; the flow reads it and acts in normal context.
extern "C" void OnTerminationSignal(int)
{
    Installer* installer = CurrentInstaller;
    if (installer)
    {
        installer->RunState = Interrupted;
    }
}

// Output to a reader that went away (a closed pipe) then fails like any other output, which the
// run ignores. Unlike SIG_IGN, a handler is not passed on to the programs the run starts.
extern "C" void OnBrokenPipe(int) {}

// Without SA_RESTART a read that waits for an answer returns, so an early signal abandons it.
void InstallHandler(bool restartCalls, struct sigaction* previousTerm,
                    struct sigaction* previousInt, struct sigaction* previousHup)
{
    struct sigaction action = {};
    action.sa_handler       = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = restartCalls ? SA_RESTART : 0;
    sigaction(SIGTERM, &action, previousTerm);
    sigaction(SIGINT, &action, previousInt);
    sigaction(SIGHUP, &action, previousHup);
}

} // namespace

SignalGuard::SignalGuard()
{
    InstallHandler(false, &previousTerm, &previousInt, &previousHup);
    struct sigaction action = {};
    action.sa_handler       = OnBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, &previousPipe);
}

SignalGuard::~SignalGuard()
{
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGHUP, &previousHup, nullptr);
    sigaction(SIGPIPE, &previousPipe, nullptr);
}

void SignalGuard::RestartInterruptedCalls()
{
    InstallHandler(true, nullptr, nullptr, nullptr);
}

SignalBlock::SignalBlock()
{
    sigset_t guarded;
    sigemptyset(&guarded);
    sigaddset(&guarded, SIGINT);
    sigaddset(&guarded, SIGTERM);
    sigaddset(&guarded, SIGHUP);
    sigprocmask(SIG_BLOCK, &guarded, &previous);
}

SignalBlock::~SignalBlock()
{
    sigprocmask(SIG_SETMASK, &previous, nullptr);
}

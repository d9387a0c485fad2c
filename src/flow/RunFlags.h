// The options of one run packed into one word, and the exit codes of the program.
#pragma once

#include <cstdint>

using RunFlags = std::uint32_t;

// Bits of RunFlags.
enum RunFlagBits : RunFlags
{
    Install = 1 << 0, // clear when the program runs as uninstall
    Force   = 1 << 1,
    Console = 1 << 2,
    Gui     = 1 << 3,
    Verify  = 1 << 6, // check the installation against its record instead of installing
    // Install only when the installation is not already what this run would make.
    IfNeeded = 1 << 7,
};

// Two bits of RunFlags (4 and 5): how much the run prints and asks.
enum OutputMode : RunFlags
{
    Interactive = 0,
    Silent      = 1,
    Quiet       = 2,
};

constexpr int OutputModeShift     = 4;
constexpr RunFlags OutputModeMask = 3u << OutputModeShift;

enum ExitCode
{
    ExitOk                = 0,
    ExitNotRoot           = 1,
    ExitPlatformRefused   = 2,
    ExitDeclined          = 3,
    ExitPreInstallFailed  = 4,
    ExitCopyFailed        = 5,
    ExitPostInstallFailed = 6,
    ExitUninstallFailed   = 7,
    ExitInterrupted       = 8,
    // A verification found an entry of the installation that differs from its record.
    ExitDiffers = 9,
    // A verification found no installation, or no record of it.
    ExitNoInstallation = 10,
    // A preview was asked for but the system cannot be shielded (not root, an old kernel).
    ExitPreviewUnavailable = 11,
    // The command line was not understood (or --report names no place a report may go); the
    // run did nothing.
    ExitBadCommandLine = 12,
    // Another run holds the installation's lock; this one changed nothing.
    ExitBusy = 13,
    // Installed, but the driver's first start failed: it does not run.
    ExitDriverNotStarted = 14,
};

// The output mode held in flags.
inline OutputMode GetOutputMode(RunFlags flags)
{
    return static_cast<OutputMode>((flags & OutputModeMask) >> OutputModeShift);
}

// flags with its output mode replaced by mode.
inline RunFlags WithOutputMode(RunFlags flags, OutputMode mode)
{
    return (flags & ~OutputModeMask) | (static_cast<RunFlags>(mode) << OutputModeShift);
}

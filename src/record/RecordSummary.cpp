// What an installation's record says of it as a whole.
#include "record/RecordSummary.h"

#include "host/SystemPaths.h"

#include <algorithm>
#include <iterator>

namespace
{

// The entries after the driver's last good build: registration follows it and nothing else does.
std::vector<ChangeNote> AfterLastBuild(const std::vector<ChangeNote>& changes)
{
    const auto isBuild = [](const ChangeNote& change) {
        return change.kind == NoteKind::Command && change.command == MakeCommand &&
               change.status == 0;
    };
    const auto last = std::find_if(changes.rbegin(), changes.rend(), isBuild);
    return last == changes.rend() ? std::vector<ChangeNote>()
                                  : std::vector<ChangeNote>(last.base(), changes.end());
}

bool RanWell(const ChangeNote& change, const char* commandLine)
{
    return change.kind == NoteKind::Command && change.command == commandLine && change.status == 0;
}

bool IsRcLink(const std::string& path)
{
    return std::find(std::begin(RcLinksMade), std::end(RcLinksMade), path) != std::end(RcLinksMade);
}

// The mechanism one entry shows; empty for an entry that shows none.
std::string MechanismOf(const ChangeNote& change)
{
    if (change.path == SystemdUnitPath || RanWell(change, SystemctlEnable) ||
        change.by == SystemctlEnable)
    {
        return "systemd";
    }
    if (RanWell(change, InsservRegister) || change.by == InsservRegister)
    {
        return "insserv";
    }
    if (RanWell(change, UpdateRcDefaults) || change.by == UpdateRcDefaults)
    {
        return "update-rc.d";
    }
    if (change.kind == NoteKind::Link && change.by.empty() && IsRcLink(change.path))
    {
        return "rc-links";
    }
    if (change.kind == NoteKind::Edited && change.path == InittabPath)
    {
        return "inittab";
    }
    return std::string();
}

// The running kernel's module: another kernel's build a re-install kept tells nothing of it.
bool DriverBuilt(const std::vector<ChangeNote>& changes)
{
    const std::string otherKernels = std::string(InstallDirPath) + KernelsDirName + "/";
    return std::any_of(changes.begin(), changes.end(),
                       [&](const ChangeNote& change)
                       {
                           return change.action == NoteAction::Built &&
                                  change.path.compare(0, otherKernels.size(), otherKernels) != 0;
                       });
}

bool DriverStarted(const std::vector<ChangeNote>& changes)
{
    const std::string start = std::string(InstallDirPath) + StartScriptName + StartArgument;
    return std::any_of(changes.begin(), changes.end(),
                       [&](const ChangeNote& change) {
                           return RanWell(change, start.c_str()) || RanWell(change, SystemctlStart);
                       });
}

std::string RegistrationMechanism(const std::vector<ChangeNote>& changes)
{
    for (const ChangeNote& change : AfterLastBuild(changes))
    {
        const std::string mechanism = MechanismOf(change);
        if (!mechanism.empty())
        {
            return mechanism;
        }
    }
    return std::string();
}

std::string KernelUpdatesOf(const std::vector<ChangeNote>& changes)
{
    const std::string dkmsInstall = DkmsInstall;
    for (const ChangeNote& change : changes)
    {
        if (change.kind == NoteKind::Command && change.status == 0 &&
            change.command.rfind(dkmsInstall, 0) == 0)
        {
            return "dkms";
        }
    }
    for (const ChangeNote& change : changes)
    {
        for (const char* dir : KernelHookDirs)
        {
            if (change.kind == NoteKind::File && change.path == std::string(dir) + KernelHookName)
            {
                return "hooks";
            }
        }
    }
    return std::string();
}

} // namespace

RecordSummary SummaryOf(const RecordFile& record)
{
    const auto field = [](const nlohmann::json& object, const char* name)
    { return object.is_object() && object.contains(name) ? object.at(name) : nlohmann::json(); };
    RecordSummary summary;
    summary.mechanism            = RegistrationMechanism(record.changes);
    summary.kernelUpdates        = KernelUpdatesOf(record.changes);
    summary.driverBuilt          = DriverBuilt(record.changes);
    summary.driverStarted        = DriverStarted(record.changes);
    const nlohmann::json package = field(record.header, "package");
    summary.package              = package.is_object() ? package : nlohmann::json();
    summary.components           = field(record.header, "components");
    summary.kernel               = field(record.header, "kernel");
    summary.machine              = field(record.header, "machine");
    summary.exitCode             = record.end ? field(*record.end, "exit") : nlohmann::json();
    return summary;
}

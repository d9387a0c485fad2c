// Writes the selected payload entries into their target directories.
#include "flow/Installer.h"

#include "app/PackageDir.h"
#include "app/SystemPaths.h"
#include "payload/PayloadCopy.h"

namespace
{

// The installer's progress hook and run state, as the copy asks for them.
class InstallerProgress : public CopyProgress
{
public:
    explicit InstallerProgress(Installer& installer) : installer(installer) {}

    bool BeforeEntry(const wxString& name, int index, int total) override
    {
        return installer.OnCopyProgress(name, index, total);
    }

    bool Interrupted() const override
    {
        return installer.RunState == ::Interrupted;
    }

private:
    Installer& installer;
};

} // namespace

bool Installer::UICopyFiles()
{
    InstallerProgress progress(*this);
    return CopyPayload(PackagePath(PayloadFileName), {ComponentMask, PlatformFlags, TargetDirs},
                       progress, LogFile);
}

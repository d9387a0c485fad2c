// The number of bytes the selected payload entries will occupy.
#include "payload/PayloadSize.h"

#include "payload/EntryName.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <memory>

std::int64_t PayloadSize(const PayloadPlan& plan)
{
    std::int64_t total = 0;
    wxFileInputStream file(plan.ArchivePath);
    if (!file.IsOk())
    {
        return total; // no payload: the library has already said why
    }
    wxZipInputStream zip(file);
    // The entries' data is not read: the reader passes over it. A damaged archive ends the walk.
    for (std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry()); entry;
         entry.reset(zip.GetNextEntry()))
    {
        const EntryName name = SplitEntryName(entry->GetInternalName());
        if (IsEntrySelected(name, plan.ComponentMask, plan.PlatformFlags))
        {
            total += entry->GetSize();
        }
    }
    return total;
}

// The number of bytes the selected payload entries will occupy.
#include "payload/PayloadSize.h"

#include "payload/EntryName.h"
#include "payload/PayloadListing.h"

std::int64_t PayloadSize(const PayloadPlan& plan)
{
    std::int64_t total = 0;
    for (const ListedEntry& entry : ListPayload(plan.ArchivePath).Entries)
    {
        if (IsEntrySelected(SplitEntryName(entry.Name), plan.ComponentMask, plan.PlatformFlags))
        {
            total += entry.Size;
        }
    }
    return total;
}

// Writes the selected payload entries into their target directories.
#pragma once

#include "host/Log.h"
#include "payload/PayloadPlan.h"

#include <wx/string.h>

// Hears of each selected entry before it is written.
class CopyProgress
{
public:
    // name as stored in the archive, its position among all entries and their number; false
    // stops the copy.
    virtual bool OnCopyProgress(const wxString& name, int index, int total) = 0;

protected:
    ~CopyProgress() = default;
};

// Writes every entry plan selects to its target directory with its mode and time; a missing
// archive copies nothing. False when an entry failed, the archive could not be read to its end
// or progress stopped the copy; each failure is logged.
bool CopyPayload(const PayloadPlan& plan, CopyProgress& progress, Log& log);

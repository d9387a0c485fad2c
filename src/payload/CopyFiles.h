// Writes the selected payload entries into their target directories.
#pragma once

#include "host/Log.h"
#include "payload/PayloadPlan.h"

#include <wx/string.h>

// Hears of each selected entry before it is written, and carries the operator's interruption.
class CopyProgress
{
public:
    // name as stored in the archive, its position among all entries and their number; called in
    // archive order, false stops the copy.
    virtual bool OnCopyProgress(const wxString& name, int index, int total) = 0;
    // True once the run was interrupted; asked when the entries already started are written.
    virtual bool CopyInterrupted() const = 0;

protected:
    ~CopyProgress() = default;
};

// Writes every entry plan selects to its target directory with its mode and time; a missing
// archive copies nothing. False when an entry failed, the archive could not be read to its end,
// progress stopped the copy or the run was interrupted while entries were written; each failure
// is logged.
bool CopyPayload(const PayloadPlan& plan, CopyProgress& progress, Log& log);

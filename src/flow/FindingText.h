// A verification's findings as the operator reads them, in the operator's language.
#pragma once

#include "integration/KernelBuilds.h"
#include "verify/Verification.h"

#include <wx/string.h>

// One line per finding: "CHANGED content,mode /usr/include/capi20.h", a role in brackets after
// the path where the entry has one.
wxString FindingText(const Finding& finding);

// One line for what the record at recordPath tells of itself, the run's exit code named.
wxString RecordFindingText(const RecordFinding& finding, const wxString& recordPath);

// "N entries checked, M differ".
wxString VerificationSummary(const Verification& verification);

// The line for a system without an installation or without its record at recordPath.
wxString NoRecordText(const wxString& recordPath);

// One line for what became of the driver for a kernel; a failed build names the log at logPath.
wxString KernelOutcomeText(const KernelOutcome& outcome, const wxString& logPath);
// What became of the build alone, without what was kept.
wxString BuildOutcomeText(const KernelOutcome& outcome, const wxString& logPath);

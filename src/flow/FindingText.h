// A verification's findings as the operator reads them, in the operator's language.
#pragma once

#include "verify/Verification.h"

#include <wx/string.h>

// One line per finding: "CHANGED content,mode /usr/include/capi20.h", a role in brackets after
// the path where the entry has one.
wxString FindingText(const Finding& finding);

// "N entries checked, M differ".
wxString VerificationSummary(const Verification& verification);

// The line for a system without an installation or without its record at recordPath.
wxString NoRecordText(const wxString& recordPath);

// How the driver's first start went, told from its exit status and what it printed.
#pragma once

#include "host/Commands.h"

#include <wx/intl.h>
#include <wx/string.h>

// Why a first start left the driver not running.
enum class StartCause
{
    None,              // the driver runs: the start succeeded, or it was loaded already
    SignatureRejected, // the kernel takes signed modules only and the module was not signed
    KeyNotEnrolled,    // the kernel refused the key the module was signed with
    WrongKernel,       // the module was built for another kernel than the running one
    StartFailed,       // anything else; the start's own last line says what
};

// The outcome of the driver's first start, if one ran.
struct DriverStart
{
    bool Ran         = false;
    StartCause Cause = StartCause::None;
    int Status       = 0;
    wxString LastLine;    // the start's last line of output; empty when it printed nothing
    wxString Certificate; // the certificate the module was signed with (as mokutil takes it);
                          // empty when unsigned
};

// Judges a first start: run is what the start printed (the start script's own lines, or the
// service manager's with the unit's journal lines), loaded whether the driver is loaded now,
// certificate the one the module was signed with (empty: not signed).
DriverStart JudgeFirstStart(const CommandRun& run, bool loaded, const wxString& certificate);

// Whether the kernel's list of modules (/proc/modules) names the driver's module.
bool DriverModuleLoaded(const wxString& modulesList);

// How the administrator makes the kernel trust a certificate (%s: its path as a shell takes it),
// for the console.
constexpr const wchar_t* EnrolHintText = wxTRANSLATE(
    L"Registrieren Sie das Zertifikat mit \"mokutil --import %s\": vergeben Sie dabei ein "
    "Passwort und bestätigen Sie die Registrierung beim nächsten Neustart mit diesem Passwort.");

// The report's word for a cause ("signature-rejected", ...); empty for None.
const char* StartCauseWord(StartCause cause);

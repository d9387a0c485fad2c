// A verification's findings as the operator reads them, in the operator's language.
#include "flow/FindingText.h"

#include "flow/RunReport.h"
#include "host/PathText.h"
#include "host/Translation.h"

#include <wx/intl.h>

namespace
{

// The translation of one of the words CheckEntry names differences with.
wxString WhatText(const std::string& what)
{
    if (what == "content")
    {
        return _(L"Inhalt");
    }
    if (what == "mode")
    {
        return _(L"Rechte");
    }
    if (what == "owner")
    {
        return _(L"Eigentümer");
    }
    if (what == "target")
    {
        return _(L"Ziel");
    }
    if (what == "kind")
    {
        return _(L"Art");
    }
    // A word without a translation above is shown as it is, so a new kind of difference still
    // reaches the operator.
    return wxString::FromUTF8(what);
}

wxString WhatList(const std::vector<std::string>& what)
{
    wxString text;
    for (const std::string& word : what)
    {
        // The comma goes in only once text holds something: "content" and "mode" give
        // "Inhalt,Rechte" in German.
        text += (text.empty() ? "" : ",") + WhatText(word);
    }
    return text;
}

wxString StatusText(const Finding& finding, const wxString& path)
{
    switch (finding.status)
    {
    case EntryStatus::Changed:
        return wxString::Format(TranslatedFormat(L"GEÄNDERT %s %s"), WhatList(finding.what), path);
    case EntryStatus::Missing:
        return wxString::Format(TranslatedFormat(L"FEHLT %s"), path);
    case EntryStatus::Unreadable:
        return wxString::Format(TranslatedFormat(L"NICHT LESBAR %s"), path);
    case EntryStatus::Leftover:
        return wxString::Format(
            TranslatedFormat(L"ÜBRIG %s: eine Zwischendatei eines abgebrochenen Laufs"), path);
    case EntryStatus::Ok:
        break;
    }
    return path;
}

wxString RoleText(EntryRole role)
{
    switch (role)
    {
    case EntryRole::Registration:
        return _(L"Start-Registrierung");
    case EntryRole::DriverModule:
        return _(L"Treibermodul");
    case EntryRole::Dkms:
        return _(L"DKMS-Registrierung");
    case EntryRole::Plain:
        break;
    }
    return wxString();
}

wxString LineNumbers(const std::vector<std::size_t>& numbers)
{
    wxString text;
    for (const std::size_t number : numbers)
    {
        text += (text.empty() ? "" : ",") + wxString::Format("%zu", number);
    }
    return text;
}

} // namespace

wxString RecordFindingText(const RecordFinding& finding, const wxString& recordPath)
{
    switch (finding.fault)
    {
    case RecordFault::Unfinished:
        return wxString::Format(
            TranslatedFormat(L"NICHT BEENDET %s: Der letzte Lauf wurde nicht beendet."),
            recordPath);
    case RecordFault::RunFailed:
        return wxString::Format(
            TranslatedFormat(L"FEHLGESCHLAGEN %s: Der letzte Lauf endete mit Exit-Code %d (%s)."),
            recordPath, finding.exitCode, ExitMeaning(finding.exitCode));
    case RecordFault::DamagedLines:
        return wxString::Format(TranslatedFormat(L"BESCHÄDIGT %s: Zeilen %s sind nicht lesbar."),
                                recordPath, LineNumbers(finding.lines));
    case RecordFault::NoEntries:
        return wxString::Format(
            TranslatedFormat(L"LEER %s: Der Installationsnachweis nennt keine Einträge."),
            recordPath);
    }
    return recordPath;
}

wxString FindingText(const Finding& finding)
{
    wxString text = StatusText(finding, PathForDisplay(finding.path));
    if (finding.role != EntryRole::Plain)
    {
        text += " (" + RoleText(finding.role) + ")";
    }
    return text;
}

wxString VerificationSummary(const Verification& verification)
{
    // The casts make the counts fit %d. With 120 entries checked and 2 findings the German line
    // reads "120 Einträge geprüft, 2 abweichend".
    return wxString::Format(TranslatedFormat(L"%d Einträge geprüft, %d abweichend"),
                            static_cast<int>(verification.checked),
                            static_cast<int>(verification.findings.size()));
}

wxString NoRecordText(const wxString& recordPath)
{
    return wxString::Format(
        TranslatedFormat(L"Keine Installation mit Installationsnachweis gefunden (%s)."),
        recordPath);
}

wxString KernelOutcomeText(const KernelOutcome& outcome, const wxString& logPath)
{
    const wxString text = BuildOutcomeText(outcome, logPath);
    if (!outcome.Kept)
    {
        return text;
    }
    return wxString::Format(TranslatedFormat(L"%s; sein früher gebauter Treiber bleibt"), text);
}

wxString BuildOutcomeText(const KernelOutcome& outcome, const wxString& logPath)
{
    switch (outcome.Build)
    {
    case KernelBuild::Built:
        return wxString::Format(TranslatedFormat(L"Treiber für Kernel %s gebaut"), outcome.Release);
    case KernelBuild::BuildTreeMissing:
        return wxString::Format(TranslatedFormat(L"Treiber für Kernel %s nicht gebaut: kein "
                                                 "Build-Baum; installieren Sie %s"),
                                outcome.Release, HeadersPackageFor(outcome.Release));
    case KernelBuild::OutsideSeries:
        return wxString::Format(TranslatedFormat(L"Treiber für Kernel %s nicht gebaut: der Treiber "
                                                 "ist nicht für diese Kernel-Serie"),
                                outcome.Release);
    case KernelBuild::BuildFailed:
        break;
    }
    return wxString::Format(TranslatedFormat(L"Treiber für Kernel %s konnte nicht gebaut werden; "
                                             "Genaueres in %s"),
                            outcome.Release, logPath);
}

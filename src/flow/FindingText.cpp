// A verification's findings as the operator reads them, in the operator's language.
#include "flow/FindingText.h"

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
    return wxString::FromUTF8(what);
}

wxString WhatList(const std::vector<std::string>& what)
{
    wxString text;
    for (const std::string& word : what)
    {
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

} // namespace

wxString FindingText(const Finding& finding)
{
    wxString path = wxString::FromUTF8(finding.path);
    if (path.empty() && !finding.path.empty())
    {
        path = wxString(finding.path.c_str(), wxConvISO8859_1); // a name that is no UTF-8
    }
    wxString text = StatusText(finding, path);
    if (finding.role != EntryRole::Plain)
    {
        text += " (" + RoleText(finding.role) + ")";
    }
    return text;
}

wxString VerificationSummary(const Verification& verification)
{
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

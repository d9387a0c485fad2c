// The generated start script, Makefiles, systemd unit and init script, and their writer.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

#include <cstddef>
#include <utility>
#include <vector>

// A template is a list of lines without terminators, closed by a null entry; "##OEMPATH##"
// stands for the installation directory.
using ScriptTemplate = const char* const*;

extern const char* const StartScriptTemplate[];
extern const char* const Makefile24Template[];
extern const char* const KbuildMakefileTemplate[];
extern const char* const ModernKbuildMakefileTemplate[];
extern const char* const ServiceUnitTemplate[];
extern const char* const DkmsStartLines[];
extern const char* const HookStartLines[];
extern const char* const KernelHookTemplate[];
extern const char* const DkmsConfTemplate[];
extern const char* const DkmsSigningLines[];
extern const char* const DkmsSignScriptTemplate[];
// What DkmsConfTemplate's MAKE line adds where DkmsSigningLines follow: the module kept unsigned.
extern const char* const DkmsKeepUnsigned;
extern const char* const InitScriptTemplate[];

// Scripts and Makefiles are executable; systemd warns about a unit file that is.
constexpr int ScriptMode   = 0755;
constexpr int UnitFileMode = 0644;
constexpr int DataFileMode = 0644;

// Placeholders and the values that replace them, e.g. {"##OEMPATH##", "/usr/lib/varnox"}.
using Fills = std::vector<std::pair<wxString, wxString>>;

// The start script with loadLines (DkmsStartLines, HookStartLines) tried before its load of the
// installation's own build; without them the start script as it is. Closed by a null entry
// like every template.
std::vector<const char*> StartScriptFollowing(ScriptTemplate loadLines);

// dkms.conf's lines, with DkmsSigningLines after them where the installation's own key signs.
std::vector<const char*> DkmsConfSigning(bool ownKey);

// The number of lines of a template.
std::size_t TemplateSize(ScriptTemplate lines);

// Replaces whatever is at path by the template's lines with installDir filled in, with mode.
// False, and logged, when the file cannot be created or written whole; no directory is ever made.
bool WriteScript(const wxString& path, ScriptTemplate lines, const wxString& installDir, Log& log,
                 int mode = ScriptMode);

// WriteScript with every placeholder of fills replaced.
bool WriteFilledScript(const wxString& path, ScriptTemplate lines, const Fills& fills, Log& log,
                       int mode = ScriptMode);

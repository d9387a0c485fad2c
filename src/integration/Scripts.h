// The generated start script, Makefiles, systemd unit and init script, and their writer.
#pragma once

#include "host/Log.h"

#include <wx/string.h>

// A template is a list of lines without terminators, closed by a null entry; "##OEMPATH##"
// stands for the installation directory.
using ScriptTemplate = const char* const*;

extern const char* const StartScriptTemplate[];
extern const char* const Makefile24Template[];
extern const char* const KbuildMakefileTemplate[];
extern const char* const ModernKbuildMakefileTemplate[];
extern const char* const ServiceUnitTemplate[];
extern const char* const InitScriptTemplate[];

// Scripts and Makefiles are executable; systemd warns about a unit file that is.
constexpr int ScriptMode   = 0755;
constexpr int UnitFileMode = 0644;

// Replaces whatever is at path by the template's lines with installDir filled in, with mode.
// False, and logged, when the file cannot be created or written whole; no directory is ever made.
bool WriteScript(const wxString& path, ScriptTemplate lines, const wxString& installDir, Log& log,
                 int mode = ScriptMode);

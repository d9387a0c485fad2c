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
extern const char* const ServiceUnitTemplate[];
extern const char* const InitScriptTemplate[];

// Replaces whatever is at path by the template's lines with installDir filled in, mode 0755.
// False, and logged, when the file cannot be created or written whole; no directory is ever made.
bool WriteScript(const wxString& path, ScriptTemplate lines, const wxString& installDir, Log& log);

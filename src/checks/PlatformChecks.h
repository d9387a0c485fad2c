// The platform check's single findings: kernel release and build tree, processor, GTK generation.
#pragma once

#include "host/Log.h"

#include <wx/arrstr.h>
#include <wx/string.h>

#include <cstdint>

// Whether release belongs to a kernel series the driver supports (4.x, 3.x, 2.6.x, 2.4.x).
bool IsSupportedKernelRelease(const wxString& release);

// The kernel tests on release, the build tree looked for below modulesDir + release; the first
// failing test writes its finding to log and makes the result false.
bool CheckKernel(const wxString& release, const wxString& modulesDir, Log& log);

// The processor family bit (X86 or X86_64) of a machine type; 0 for any other type.
std::uint32_t ProcessorFlag(const wxString& machine);

// Whether machine is a processor the driver runs on; logs the finding when it is not.
bool CheckProcessor(const wxString& machine, Log& log);

// Gtk20 when gtk20Library loads, else Gtk12 when gtk12Library loads, else 0; nothing stays loaded.
std::uint32_t ProbeGtk(const wxString& gtk20Library, const wxString& gtk12Library);

// The payload's target directories by index: "", installDir and its de, en and build parts.
wxArrayString MakeTargetDirs(const wxString& installDir);

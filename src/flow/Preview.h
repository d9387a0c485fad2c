// A preview: the whole installation, the same run as a real one, inside private namespaces
// whose overlays take every change; then what it changed, and nothing of it stays.
#pragma once

#include "flow/RunFlags.h"
#include "integration/SigningKey.h"

#include <wx/arrstr.h>
#include <wx/string.h>

// Runs the installer with flags as a real run would, shielded, prints the changes, the commands,
// the exit code and the log lines, and returns the installation's exit code;
// ExitPreviewUnavailable when the system cannot be shielded. options are named in the record.
// With a reportPath, the preview's JSON report is written there, outside the shield. signing is
// the key the run signs with, as a real run would.
int RunPreview(RunFlags flags, const wxString& oemInfoDir, const wxArrayString& options,
               const wxString& reportPath, const SigningKey& signing);

// The whole content of a file, for tests that replay stored inputs.
#pragma once

#include <wx/ffile.h>
#include <wx/string.h>

#include <string>

// The bytes of the file at path; empty when it cannot be read.
inline std::string FileBytes(const wxString& path)
{
    std::string bytes;
    wxFFile file(path, "rb");
    char block[4096];
    size_t got = 0;
    while (file.IsOpened() && (got = file.Read(block, sizeof block)) > 0)
    {
        bytes.append(block, got);
    }
    return bytes;
}

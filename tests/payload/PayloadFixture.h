// A package with a payload archive made on the spot, and a plan to size and copy it, for the
// payload tests.
#pragma once

#include "payload/CopyFiles.h"
#include "payload/EntryName.h"
#include "payload/PayloadPlan.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <wx/datetime.h>
#include <wx/string.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// One entry of a test archive.
struct TestEntry
{
    TestEntry(const wxString& entryName, const std::string& entryData, int entryMode = 0644,
              bool entryStored = false)
        : name(entryName), data(entryData), mode(entryMode), stored(entryStored)
    {
    }

    wxString name;
    std::string data;
    int mode    = 0644;
    bool stored = false; // stored as is rather than deflated
    std::string extra;   // extra field block, written to the local and central headers
    wxDateTime time = wxDateTime(1, wxDateTime::Mar, 2005, 12, 30, 0); // the DOS time, local
};

// Writes entries as a zip archive at path, each with its Unix mode in the upper attribute bits.
void WriteTestArchive(const wxString& path, const std::vector<TestEntry>& entries);

// An extended timestamp extra field (0x5455) holding the UTC modification time seconds.
std::string TimestampField(unsigned seconds);

// One call of the progress hook.
struct ProgressCall
{
    wxString name;
    int index;
    int total;
};

// Records the progress calls of a copy and answers them as told.
class RecordingProgress : public CopyProgress
{
public:
    bool OnCopyProgress(const wxString& name, int index, int total) override
    {
        calls.push_back({name, index, total});
        return static_cast<int>(calls.size()) <= allowedCalls;
    }

    std::vector<ProgressCall> calls;
    int allowedCalls = 1000;
};

// A package directory and an installation directory in a temp dir, and a log read back.
class PayloadFixture : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    wxString ArchivePath() const
    {
        return root + "/pkg/data.zip";
    }

    // Copies what plan selects, reporting to progress and log.
    bool Copy()
    {
        return CopyPayload(plan, progress, log);
    }

    // The log as written so far.
    std::string Log()
    {
        return log.Text();
    }

    wxString root;
    wxString previousCwd;
    mode_t previousUmask = 0;
    PayloadPlan plan;
    RecordingProgress progress;
    TestLog log;
};

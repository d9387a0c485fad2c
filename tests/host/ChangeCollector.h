// Notes kept in memory, for the tests of what the host tells: every change in the order it came,
// active while the collector lives.
#pragma once

#include "host/ChangeNotes.h"

#include <string>
#include <vector>

class ChangeCollector : public ChangeNotes
{
public:
    // Paths below root are shortened to their part below it; ownFile is never noted.
    explicit ChangeCollector(std::string root, std::string ownFile = std::string())
        : root(std::move(root)), ownFile(std::move(ownFile))
    {
        ActiveNotes = this;
    }
    ~ChangeCollector() override
    {
        ActiveNotes = nullptr;
    }

    bool Notes(const std::string& path) const override
    {
        return path != ownFile;
    }
    void Note(const ChangeNote& change) override
    {
        notes.push_back(change);
    }

    // "kind action path" of each note below root, commands as "command ran LINE", in order: a
    // directory above root that the run keeps is no concern of a test.
    std::vector<std::string> Told() const;

    std::vector<ChangeNote> notes;

private:
    std::string root, ownFile;

    ChangeCollector(const ChangeCollector&)            = delete;
    ChangeCollector& operator=(const ChangeCollector&) = delete;
};

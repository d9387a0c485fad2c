// What an installation's record says of it as a whole, the one question the report and
// --if-needed ask of a record.
#pragma once

#include "record/RecordFile.h"

#include <nlohmann/json.hpp>

#include <string>

struct RecordSummary
{
    // The start-up mechanism the registration entries after the driver's last good build show:
    // "systemd", "update-rc.d", "insserv", "rc-links", "inittab"; empty when none registered.
    std::string mechanism;
    // How the driver follows kernel updates: "dkms", "hooks"; empty for not at all.
    std::string kernelUpdates;
    bool driverBuilt   = false; // a file was noted as built
    bool driverStarted = false; // the start script or systemctl start ran well
    nlohmann::json package;     // the header's package identity; null when it names none
    nlohmann::json components;  // the header's component words; null when it names none
    nlohmann::json kernel;      // the header's kernel release; null when it names none
    nlohmann::json machine;     // the header's machine; null when it names none
    nlohmann::json exitCode;    // the end line's exit code; null when the run did not end
};

RecordSummary SummaryOf(const RecordFile& record);

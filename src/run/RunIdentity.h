// What tells one run from another: a random id, the times and the host it ran on.
#pragma once

#include <string>

// A random id in the UUID version 4 form; from the kernel's random source.
std::string NewRunId();

// The machine's host name; empty when it has none.
std::string HostName();

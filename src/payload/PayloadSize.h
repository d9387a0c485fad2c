// The number of bytes the selected payload entries will occupy.
#pragma once

#include "payload/PayloadPlan.h"

#include <cstdint>

// The sizes of the entries plan selects, summed without reading their data; 0 without an archive.
std::int64_t PayloadSize(const PayloadPlan& plan);

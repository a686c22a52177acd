// Shared by the files of the statement engine module.
#pragma once

#include <cstdint>
#include <string>

#include "nxllStreams.h"
#include "plString.h"

// 32-bit little-endian.
void sqeWriteInt32(TStream& aStream, std::int32_t aValue);
// A 32-bit byte count, then the text in the system's ANSI code page.
void sqeWriteAnsi(TStream& aStream, const nxString& aText);

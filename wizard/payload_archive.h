// How the payload travels inside the program: its tables (payload_tables.h)
// zipped and appended to the program file, followed by a 32-byte trailer:
//
//   offset 0   8 bytes  magic "KOVAPAY1"
//   offset 8   8 bytes  where the zip starts in the file (little endian)
//   offset 16  8 bytes  the zip's length
//   offset 24  4 bytes  CRC-32 of the zip's bytes
//   offset 28  4 bytes  zero
//
// The zip must end exactly where the trailer starts. attachPayload writes a
// new program file (a copy of `program` without any payload it carried, its
// permissions kept) with the payload appended; the file appears whole or
// not at all. loadPayload reads the payload back from a program file.
//
// Both throw PayloadError with one clear sentence: a program without a
// payload, a trailer that does not fit the file, a checksum that does not
// match, or tables that are missing, damaged or unsafe (payload.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/appended_archive.h"
#include "wizard/payload.h"

namespace kova::wizard {

using PayloadLocation = platform::AppendedArchive;

// Where a program file's payload sits; nullopt when it carries none (no
// magic at the end). Throws PayloadError when a trailer is there but wrong.
std::optional<PayloadLocation> findPayload(const std::string& program);

void attachPayload(const std::string& program, const Payload& payload, const std::string& out);
Payload loadPayload(const std::string& program);

}  // namespace kova::wizard

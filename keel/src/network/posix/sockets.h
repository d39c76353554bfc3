// The operating system's sockets and name services. Failures answer the
// sockets layer's error numbers (socketerrors.h).
#pragma once

#include "keel/core/types.h"

namespace Keel::Sockets {

// Start-up and clean-up of the sockets layer: 0 on success.
u32 Startup();
u32 Cleanup();
bool GetLocalHostName(char* buffer, u32 size);
// Forward lookup of an IPv4 host: its official name and first address.
bool LookupHost(const char* name, char* officialName, u32 nameSize, u32* address, u32* error);
// Reverse lookup of an IPv4 address (network byte order).
bool ReverseLookup(u32 address, char* name, u32 nameSize, u32* error);
// Dotted-address parsing; all ones when the text is no address.
u32 ParseAddress(const char* text);
void FormatAddress(u32 address, char* text, u32 size);

}  // namespace Keel::Sockets

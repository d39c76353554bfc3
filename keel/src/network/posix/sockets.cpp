/*
 * Implements the sockets layer with the POSIX name services, for IPv4 only. Lookups report failure
 * by returning false and storing a WSA number, which FromGaiError derives from the resolver's
 * code. Addresses stay in network byte order throughout.
 */
#include "network/posix/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "network/posix/socketerrors.h"

namespace Keel::Sockets {

namespace {

void CopyText(char* out, u32 size, const char* text) {
  if (size == 0) return;
  std::snprintf(out, size, "%s", text ? text : "");
}

u32 FromGaiError(int code) {
  switch (code) {
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return WSANO_DATA;
#endif
    case EAI_MEMORY: return WSAENOBUFS;
    // For EAI_SYSTEM the real cause is in errno, so this must run before another call can change
    // it.
    case EAI_SYSTEM: return errno == EINTR ? WSAEINTR : WSANO_RECOVERY;
    default: return WSAEFAULT;
  }
}

}  // namespace

// Sockets need no start-up here.
u32 Startup() { return 0; }
u32 Cleanup() { return 0; }

bool GetLocalHostName(char* buffer, u32 size) {
  if (::gethostname(buffer, size) != 0) return false;
  // A name cut to fit may come back without a terminator. The size must be at least 1.
  buffer[size - 1] = 0;
  return true;
}

bool LookupHost(const char* name, char* officialName, u32 nameSize, u32* address, u32* error) {
  addrinfo hints{};
  // Restricting the results to IPv4 is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* result = nullptr;
  const int rc = ::getaddrinfo(name, nullptr, &hints, &result);
  if (rc != 0 || !result) {
    *error = rc != 0 ? FromGaiError(rc) : WSANO_DATA;
    return false;
  }
  // The canonical name belongs to the result list, so it is copied before the list is freed.
  CopyText(officialName, nameSize, result->ai_canonname ? result->ai_canonname : name);
  *address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(result);
  return true;
}

bool ReverseLookup(u32 address, char* name, u32 nameSize, u32* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = address;
  // With flags 0, an address that has no name gives its numeric text instead of an error.
  const int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), name, nameSize, nullptr, 0, 0);
  if (rc != 0) {
    *error = FromGaiError(rc);
    return false;
  }
  return true;
}

// Bad text gives all ones, the same value as 255.255.255.255.
u32 ParseAddress(const char* text) { return ::inet_addr(text); }

void FormatAddress(u32 address, char* text, u32 size) {
  in_addr a{};
  a.s_addr = address;
  // Zeroed, so the text is empty if the conversion fails.
  char buffer[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buffer, sizeof(buffer));
  CopyText(text, size, buffer);
}

}  // namespace Keel::Sockets

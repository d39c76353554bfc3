/*
 * Resolves IPv4 hosts through the Sockets functions and keeps the one Network object that starts
 * that layer and stores the local host's address and name as text. HostAddress keeps a failure in
 * its own m_Error, while Network passes start and stop failures to SetLastError; both go through
 * the mapping functions first. The object lives in a static buffer, and the Steps functions
 * publish, construct, stop, retire and destroy it in that order.
 */
#include "keel/network/network.h"

#include <cstdio>
#include <new>

#include "core/initializer_steps.h"
#include "keel/core/error.h"
#include "network/posix/sockets.h"
#include "network/posix/socketerrors.h"

namespace Keel {

namespace Sockets {

u32 MapStartError(u32 platformError) {
  switch (platformError) {
    case WSAEINPROGRESS: return ERR_PROCESSING;
    case WSAEPROCLIM: return ERR_OVERFLOW;
    case WSASYSNOTREADY: return ERR_DEVICE_NOT_READY;
    case WSAVERNOTSUPPORTED: return ERR_UNSUPPORTED;
    default: return ERR_UNKNOWN;
  }
}

u32 MapStopError(u32 platformError) {
  switch (platformError) {
    case WSAEINPROGRESS: return ERR_PROCESSING;
    case WSAENETDOWN: return ERR_DEVICE_NOT_READY;
    case WSANOTINITIALISED: return ERR_NOT_INITIALIZED;
    default: return ERR_UNKNOWN;
  }
}

// The same platform number can map differently here: WSAEINPROGRESS gives ERR_CONFLICT, but
// ERR_PROCESSING for start and stop. Numbers not listed give ERR_UNSUPPORTED instead of
// ERR_UNKNOWN.
u32 MapResolveError(u32 platformError) {
  switch (platformError) {
    case WSAEFAULT:
    case WSANO_DATA: return ERR_BAD_PARAMETER;
    case WSAEINPROGRESS: return ERR_CONFLICT;
    case WSAENETDOWN:
    case WSANO_RECOVERY:
    case WSAEINTR: return ERR_LOW_LEVEL_ERROR;
    case WSANOTINITIALISED: return ERR_NOT_INITIALIZED;
    case WSAHOST_NOT_FOUND: return ERR_NOT_FOUND;
    case WSATRY_AGAIN: return ERR_DEVICE_NOT_READY;
    default: return ERR_UNSUPPORTED;
  }
}

}  // namespace Sockets

namespace {
constexpr const char* kNetworkFile = "src\\network\\ms_pc\\network";

void CopyText(char* out, u32 size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }
}  // namespace

void HostAddress::Clear() {
  m_Name[0] = 0;
  m_Address = 0;
  m_Error = 0;
}

// Writes only the fields of its outcome, so the constructors call Clear first; after a failure the
// address is still 0 from there.
void HostAddress::Lookup(const char* name) {
  u32 address = 0, error = 0;
  if (Sockets::LookupHost(name, m_Name, kNameSize, &address, &error)) {
    m_Address = address;
  } else {
    m_Name[0] = 0;
    m_Error = Sockets::MapResolveError(error);
  }
}

HostAddress::HostAddress() {
  Clear();
  char local[kNameSize];
  if (!Sockets::GetLocalHostName(local, kNameSize)) {
    m_Error = Sockets::MapResolveError(Sockets::WSAEFAULT);
    return;
  }
  Lookup(local);
}

HostAddress::HostAddress(const char* name) {
  Clear();
  if (!name) {
    m_Error = ERR_BAD_PARAMETER;
    return;
  }
  if (IsNumericAddress(name)) {
    const u32 address = Sockets::ParseAddress(name);
    if (address == 0xFFFFFFFFu)
      m_Error = ERR_BAD_PARAMETER;
    else
      m_Address = address;
    return;
  }
  Lookup(name);
}

// Looks only for ASCII letters, so ".." and "::1" also count as numeric and are left to the parser
// to refuse. The text must not be null.
bool HostAddress::IsNumericAddress(const char* text) {
  for (; *text; ++text) {
    const char c = *text;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

const char* HostAddress::GetAddressText() const {
  // One buffer per thread, overwritten by the next call on that thread, even for another object.
  // 16 bytes hold the longest text, 15 characters, and its terminator.
  static thread_local char text[16];
  Sockets::FormatAddress(m_Address, text, sizeof(text));
  return text;
}

const char* HostAddress::ResolveName() {
  // Looks up once: success fills m_Name and failure sets m_Error, and either one stops a later
  // call from trying again.
  if (m_Error == 0 && m_Name[0] == 0) {
    u32 error = 0;
    if (!Sockets::ReverseLookup(m_Address, m_Name, kNameSize, &error)) {
      m_Name[0] = 0;
      m_Error = Sockets::MapResolveError(error);
    }
  }
  return m_Name;
}

KEEL_DEFINE_SINGLETON(Network);

Network::Network() {
  m_Reserved = 0;
  m_Initialized = false;
  m_OwnsSockets = true;
  Start();
}

bool Network::Start() {
  if (m_Initialized) {
    AssertFailed("!m_Initialized", "Network already initialized!", kNetworkFile, __LINE__);
    return true;
  }
  // Comes after the check above, so a repeated start leaves the last error untouched.
  SetLastError(ERR_OK);
  m_HostAddressText[0] = 0;
  m_HostName[0] = 0;
  const u32 rc = Sockets::Startup();
  if (rc != 0) {
    SetLastError(Sockets::MapStartError(rc));
    return false;
  }
  HostAddress local;
  CopyText(m_HostAddressText, kAddressTextSize, local.GetAddressText());
  CopyText(m_HostName, kHostNameSize, local.GetName()[0] ? local.GetName() : local.ResolveName());
  m_Initialized = true;
  return true;
}

bool Network::Stop() {
  if (!m_Initialized) return true;
  if (m_OwnsSockets) {
    const u32 rc = Sockets::Cleanup();
    if (rc != 0) {
      SetLastError(Sockets::MapStopError(rc));
      // m_Initialized stays true, so Stop can be tried again.
      return false;
    }
  }
  m_Initialized = false;
  return true;
}

namespace {
alignas(Network) unsigned char g_NetworkBuffer[sizeof(Network)];
}

namespace Steps {
void StartNetwork() {
  // Published first: the start inside the constructor reports through the error number.
  Network* network = reinterpret_cast<Network*>(g_NetworkBuffer);
  KEEL_PUBLISH(Network, network);
  new (g_NetworkBuffer) Network();
}
void StopNetwork() {
  Network* network = Network::s_Instance;
  network->Stop();
  // Stop runs while the object is still published; it is then retired before its destructor runs.
  KEEL_RETIRE(Network);
  network->~Network();
}
}  // namespace Steps

}  // namespace Keel

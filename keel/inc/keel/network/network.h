// Network start-up and host addresses.
#pragma once

#include "keel/core/singleton.h"
#include "keel/core/types.h"

namespace Keel {

class HostAddress {
 public:
  static constexpr u32 kNameSize = 359;

  // The local host.
  HostAddress();
  // A host name or a dotted IPv4 address; a null name gives error 1.
  explicit HostAddress(const char* name);

  const char* GetName() const { return m_Name; }
  // IPv4 in network byte order.
  u32 GetAddress() const { return m_Address; }
  u32 GetError() const { return m_Error; }
  // Dotted text of the address (a static buffer, as the platform's own).
  const char* GetAddressText() const;
  // Fills an empty name by reverse lookup when the last resolution succeeded.
  const char* ResolveName();

  // True when the text holds no letter.
  static bool IsNumericAddress(const char* text);

 private:
  void Clear();
  void Lookup(const char* name);

  char m_Name[kNameSize] = {};
  u32 m_Address = 0;
  u32 m_Error = 0;
};

class Network {
  KEEL_DECLARE_SINGLETON(Network, "inc\\keel/network/network");

 public:
  static constexpr u32 kHostNameSize = 359;
  static constexpr u32 kAddressTextSize = 16;

  Network();
  ~Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  bool Start();
  bool Stop();
  bool IsInitialized() const { return m_Initialized; }
  const char* GetHostName() const { return m_HostName; }
  const char* GetHostAddressText() const { return m_HostAddressText; }

 private:
  u32 m_Reserved = 0;
  char m_HostName[kHostNameSize] = {};
  char m_HostAddressText[kAddressTextSize] = {};
  bool m_Initialized = false;
  bool m_OwnsSockets = true;
};

}  // namespace Keel

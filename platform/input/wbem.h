// The COM and WMI calls of the plug-and-play device query, served from the SDL
// joystick list: each attached joystick is one "Win32_PNPEntity" whose "DeviceID"
// carries its vendor and product ("VID_xxxx", "PID_xxxx") and, for controllers the
// XInput stand-in serves, the "IG_" mark.
#pragma once

#include "platform/input/objbase.h"

namespace pinput {

using BSTR = WCHAR*;
BSTR SysAllocString(const WCHAR* text);
void SysFreeString(BSTR text);

using VARTYPE = WORD;
constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_BSTR = 8;

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1, wReserved2, wReserved3;
  union {
    BSTR bstrVal;
    LONG lVal;
  };
};
void VariantInit(VARIANT* value);
HRESULT VariantClear(VARIANT* value);

constexpr DWORD RPC_C_AUTHN_WINNT = 10;
constexpr DWORD RPC_C_AUTHZ_NONE = 0;
constexpr DWORD RPC_C_AUTHN_LEVEL_CALL = 3;
constexpr DWORD RPC_C_IMP_LEVEL_IMPERSONATE = 3;
constexpr DWORD EOAC_NONE = 0;
constexpr LONG WBEM_INFINITE = -1;

class IWbemClassObject : public IUnknown {
 public:
  virtual HRESULT Get(const WCHAR* name, LONG flags, VARIANT* value, LONG* type, LONG* flavor) = 0;
};

class IEnumWbemClassObject : public IUnknown {
 public:
  virtual HRESULT Next(LONG timeout, ULONG count, IWbemClassObject** objects, ULONG* returned) = 0;
};

class IWbemServices : public IUnknown {
 public:
  virtual HRESULT CreateInstanceEnum(const BSTR className, LONG flags, void* context,
                                     IEnumWbemClassObject** instances) = 0;
};

class IWbemLocator : public IUnknown {
 public:
  virtual HRESULT ConnectServer(const BSTR nameSpace, const BSTR user, const BSTR password, const BSTR locale,
                                LONG flags, const BSTR authority, void* context, IWbemServices** services) = 0;
};

extern const CLSID CLSID_WbemLocator;
extern const IID IID_IWbemLocator;

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD authn, DWORD authz, WCHAR* principal, DWORD authnLevel,
                          DWORD impLevel, void* identity, DWORD capabilities);

}  // namespace pinput

// The COM calls the stand-ins serve: per-thread initialisation (counted, as COM counts
// it) and object creation by class id. Each stand-in that serves a class registers a
// factory for it; CoCreateInstance finds it by class id. Any thread.
#pragma once

#include "platform/input/wintypes.h"

namespace pinput {

class IUnknown {
 public:
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// CoInitializeEx's concurrency model and options.
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

// S_OK for the thread's first initialisation, S_FALSE for each further one.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Undoes one initialisation of the calling thread.
void CoUninitialize();
// Creates an object of a registered class; the thread must have initialised COM.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out);

// A stand-in's factory of one class: answers the object for the interface id in out.
using ComClassFactory = HRESULT (*)(REFCLSID clsid, REFIID iid, LPVOID* out);
// Registers (or replaces) the factory of a class; stand-ins call it while starting.
void RegisterComClass(REFCLSID clsid, ComClassFactory factory);

}  // namespace pinput

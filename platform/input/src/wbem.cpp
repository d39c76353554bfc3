// The plug-and-play entity query over the SDL joystick list.
#include "platform/input/wbem.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sdlhost.h"

namespace pinput {

const CLSID CLSID_WbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
const IID IID_IWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

namespace {

using WideText = std::u16string;

WideText Widen(const char* text) {
  WideText out;
  // The unsigned cast keeps bytes from 0x80 up from being sign-extended into 0xFFxx units. Each
  // byte becomes one UTF-16 unit, which is exact for ASCII text.
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

bool SameText(const WCHAR* a, const WCHAR* b) {
  if (!a || !b) return false;
  // Stops at the first difference or at the end of a, so the final compare is true only when both
  // strings end together: "Device" against "DeviceID" stops at the terminator against 'I' and
  // fails.
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// A null name becomes an empty view, so it simply fails to match instead of being dereferenced.
std::u16string_view View(const WCHAR* text) { return text ? std::u16string_view(text) : std::u16string_view(); }

// Reference counting for the objects below. The count starts at one, which belongs to whoever
// called new, so a new object is handed out without a further AddRef.
template <class Interface>
class Counted : public Interface {
 public:
  ULONG AddRef() override { return ++m_References; }
  ULONG Release() override {
    // Copied to a local because the member no longer exists after delete.
    const ULONG left = --m_References;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> m_References{1};
};

class Entity final : public Counted<IWbemClassObject> {
 public:
  explicit Entity(WideText deviceId) : m_DeviceId(std::move(deviceId)) {}
  HRESULT Get(const WCHAR* name, LONG, VARIANT* value, LONG* type, LONG* flavor) override {
    if (!value) return E_INVALIDARG;
    static const WideText kDeviceId = Widen("DeviceID");
    if (!SameText(name, kDeviceId.c_str())) return static_cast<HRESULT>(0x80041002u);  // not found
    VariantInit(value);
    value->vt = VT_BSTR;
    // A fresh copy for each call; the caller owns it and frees it with VariantClear.
    value->bstrVal = SysAllocString(m_DeviceId.c_str());
    if (type) *type = VT_BSTR;
    if (flavor) *flavor = 0;
    return S_OK;
  }

 private:
  WideText m_DeviceId;
};

class EntityList final : public Counted<IEnumWbemClassObject> {
 public:
  explicit EntityList(std::vector<WideText> ids) : m_Ids(std::move(ids)) {}
  // Hands out new objects with one reference each, owned by the caller. A batch that falls short
  // returns WBEM_S_FALSE, which is still a success code and may come with objects: three ids read
  // two at a time give S_OK with 2, then WBEM_S_FALSE with 1, then WBEM_S_FALSE with 0. The
  // timeout is ignored because the list is complete from the start.
  HRESULT Next(LONG, ULONG count, IWbemClassObject** objects, ULONG* returned) override {
    if (!objects || !returned) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && m_Next < m_Ids.size()) objects[n++] = new Entity(m_Ids[m_Next++]);
    *returned = n;
    return n == count ? S_OK : WBEM_S_FALSE;
  }

 private:
  std::vector<WideText> m_Ids;
  size_t m_Next = 0;
};

class Services final : public Counted<IWbemServices> {
 public:
  // Takes a snapshot: devices that arrive later show up in a new enumeration, not in one already
  // handed out.
  HRESULT CreateInstanceEnum(const BSTR className, LONG, void*, IEnumWbemClassObject** instances) override {
    if (!instances) return E_INVALIDARG;
    *instances = nullptr;
    // The widened temporary lives until the end of the full expression, so the view into it stays
    // valid for the compare. The match is exact, including case.
    if (View(className) != View(Widen("Win32_PNPEntity").c_str())) return static_cast<HRESULT>(0x80041010u);
    std::vector<WideText> ids;
    // A few system devices first, as a real listing has them.
    ids.push_back(Widen("ACPI\\PNP0303\\4&1D401FB5&0"));
    ids.push_back(Widen("ROOT\\SYSTEM\\0000"));
    // A host reference held for the listing alone. If SDL cannot start, the query still succeeds
    // with the system devices.
    if (sdlhost::Acquire()) {
      sdlhost::Refresh();
      const int count = SDL_NumJoysticks();
      for (int i = 0; i < count; ++i) {
        char text[96];
        // A game controller with instance id 3 could read HID\VID_045E&PID_028E&IG_00\3; the
        // "&IG_00" part is left out for other joysticks. The instance id at the end keeps two
        // devices of the same model apart.
        std::snprintf(text, sizeof text, "HID\\VID_%04X&PID_%04X%s\\%d", SDL_JoystickGetDeviceVendor(i),
                      SDL_JoystickGetDeviceProduct(i), sdlhost::IsXInputDevice(i) ? "&IG_00" : "",
                      static_cast<int>(SDL_JoystickGetDeviceInstanceID(i)));
        ids.push_back(Widen(text));
      }
      sdlhost::Release();
    }
    *instances = new EntityList(std::move(ids));
    return S_OK;
  }
};

class Locator final : public Counted<IWbemLocator> {
 public:
  HRESULT ConnectServer(const BSTR nameSpace, const BSTR, const BSTR, const BSTR, LONG, const BSTR, void*,
                        IWbemServices** services) override {
    if (!services) return E_INVALIDARG;
    *services = nullptr;
    if (View(nameSpace) != View(Widen("\\\\.\\root\\cimv2").c_str())) return static_cast<HRESULT>(0x8004100Eu);
    *services = new Services;
    return S_OK;
  }
};

HRESULT CreateLocator(REFCLSID, REFIID iid, LPVOID* out) {
  // Answers to this one interface id. On refusal *out keeps the null that CoCreateInstance stored.
  if (!(iid == IID_IWbemLocator)) return E_NOINTERFACE;
  *out = static_cast<IWbemLocator*>(new Locator);
  return S_OK;
}

// The constructor registers the class during static initialisation, so no explicit setup call is
// needed.
struct LocatorRegistration {
  LocatorRegistration() { RegisterComClass(CLSID_WbemLocator, &CreateLocator); }
} s_LocatorRegistration;

}  // namespace

BSTR SysAllocString(const WCHAR* text) {
  if (!text) return nullptr;
  const size_t length = View(text).size();
  // Layout is a four-byte length, the text, then a terminator. "DeviceID" has 8 characters, so the
  // length field holds 16 and the block takes 4 + 18 = 22 bytes. The returned pointer skips the
  // length field.
  auto* block = static_cast<char*>(std::malloc(sizeof(std::uint32_t) + (length + 1) * sizeof(WCHAR)));
  if (!block) return nullptr;
  const std::uint32_t bytes = static_cast<std::uint32_t>(length * sizeof(WCHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* out = reinterpret_cast<WCHAR*>(block + sizeof(std::uint32_t));
  std::memcpy(out, text, (length + 1) * sizeof(WCHAR));
  return out;
}

void SysFreeString(BSTR text) {
  // Steps back over the length field to the address malloc returned, so it must be given a pointer
  // made by SysAllocString.
  if (text) std::free(reinterpret_cast<char*>(text) - sizeof(std::uint32_t));
}

// Overwrites without freeing; a value that already holds a string must go through VariantClear
// instead, or the string leaks.
void VariantInit(VARIANT* value) {
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* value) {
  if (!value) return E_INVALIDARG;
  if (value->vt == VT_BSTR) SysFreeString(value->bstrVal);
  // Leaves the value empty, so clearing it a second time frees nothing.
  VariantInit(value);
  return S_OK;
}

HRESULT CoSetProxyBlanket(IUnknown* proxy, DWORD, DWORD, WCHAR*, DWORD, DWORD, void*, DWORD) {
  return proxy ? S_OK : E_INVALIDARG;
}

}  // namespace pinput

// Translators, controller schemes and the scheme repository.
#include "keel/input/controllerscheme.h"

#include <cstring>

#include "core/initializer_steps.h"
#include "keel/core/assert.h"
#include "keel/core/memalloc.h"
#include "keel/serialization/xmlserializer.h"
#include "keel/string/str.h"

namespace Keel {

KEEL_DEFINE_SINGLETON(ControllerSchemeRepository);

namespace {

// Given to the assertion reports in place of __FILE__, next to the real line number.
constexpr const char* kSchemeFile = "src\\input\\controllerscheme";
constexpr u32 kJoystickButtons = sizeof(JoystickState::rgbButtons);

// The order must follow the source codes from lX upwards, since the index is code - lX.
// SaveScheme() writes these names to files, so a renamed entry makes older files fail to load.
const char* const kSourceNames[12] = {"LeftXAxis",  "LeftYAxis",  "LeftZAxis", "RightXAxis",
                                      "RightYAxis", "RightZAxis", "Slider0",   "Slider1",
                                      "POV0",       "POV1",       "POV2",      "POV3"};

// Button codes name rgbButtons[code] (0..127); the joystick state holds 32 of
// them, so codes past its end read as released.
u8 JoystickButton(const JoystickState& js, u32 code) { return code < kJoystickButtons ? js.rgbButtons[code] : 0; }

// The default branch serves rglSlider1 but would also take a code that is no axis, so callers
// check IsAxisCode() first.
s32 JoystickAxis(const JoystickState& js, u32 code) {
  switch (code) {
    case JoySource::lX: return js.lX;
    case JoySource::lY: return js.lY;
    case JoySource::lZ: return js.lZ;
    case JoySource::lRx: return js.lRx;
    case JoySource::lRy: return js.lRy;
    case JoySource::lRz: return js.lRz;
    case JoySource::rglSlider0: return js.rglSlider[0];
    default: return js.rglSlider[1];
  }
}

bool IsButtonCode(u32 code) { return code < JoySource::Buttons; }
bool IsAxisCode(u32 code) { return code >= JoySource::lX && code <= JoySource::rglSlider1; }
bool IsPovCode(u32 code) { return code >= JoySource::rgdwPOV0 && code <= JoySource::rgdwPOV3; }

// Reports a wrong code and returns false; the translators then leave the pad state as it is.
bool CheckButtonMapping(u32 code) {
  if (IsButtonCode(code)) return true;
  AssertFailed("(int)bm >= 0 && (int)bm < Buttons", "Keel::ButtonTranslator: Invalid Button Mapping", kSchemeFile,
               __LINE__);
  return false;
}

// Numbers outside the pad, such as the 255 a new ButtonTranslator starts with, mark nothing.
void MarkButton(PadCapabilities& caps, u32 button) {
  if (button < PAD_BUTTON_COUNT) caps.SetButtonPresent(button, true);
}

void MarkStick(PadCapabilities& caps, u32 stick) {
  if (stick < PAD_STICK_COUNT) caps.SetStickPresent(stick, true);
}

// Takes memory from the default allocator because ReleaseTarget() deletes without naming one; a
// translator from another allocator would be given back to the wrong place.
template <class T, class... Args>
T* NewTranslator(Args... args) {
  return MemNew<T>(DefaultAllocator(), args...);
}

}  // namespace

// Null for button codes, for the code Buttons itself and for anything from SourceCodeCount on.
// SaveScheme() therefore writes those low codes as numbers.
const char* GetSourceCodeName(u32 code) {
  return code > JoySource::Buttons && code < JoySource::SourceCodeCount ? kSourceNames[code - JoySource::lX] : nullptr;
}

// The inverse of GetSourceCodeName(), but ignoring case: "pov0" and "POV0" both give rgdwPOV0.
// Null and unknown names give NoSourceCode.
u32 FindSourceCode(const char* name) {
  if (!name) return JoySource::NoSourceCode;
  for (u32 i = 0; i < 12; ++i)
    if (Str::CompareNoCase(name, kSourceNames[i]) == 0) return JoySource::lX + i;
  return JoySource::NoSourceCode;
}

// ---------------------------------------------------------------- translators

void ControllerTranslator::ReleaseTarget() { MemDelete(this); }

// A count already at zero also releases, so an object that was never referenced can be dropped
// this way and the count does not wrap. The caller must not use the pointer afterwards unless it
// holds another reference.
void ControllerTranslator::Release() {
  if (m_RefCount == 0 || --m_RefCount == 0) ReleaseTarget();
}

// Compares the name exactly, including case. The arguments are only starting values that
// Serialize() replaces when a file is read. A new translator type needs a line here, or a saved
// scheme that uses it cannot be loaded.
ControllerTranslator* ControllerTranslator::Create(const char* typeName) {
  if (!typeName) return nullptr;
  if (std::strcmp(typeName, "ButtonTranslator") == 0) return NewTranslator<ButtonTranslator>(255u);
  if (std::strcmp(typeName, "ButtonAnalogInput") == 0) return NewTranslator<ButtonAnalogInput>(0u, 0u, false);
  if (std::strcmp(typeName, "POVTranslator") == 0) return NewTranslator<POVTranslator>(0u, 0u, 0u, 0u);
  if (std::strcmp(typeName, "StickButtonDirectionInput") == 0)
    return NewTranslator<StickButtonDirectionInput>(0u, 0.0f, 0.0f);
  if (std::strcmp(typeName, "StickInput") == 0) return NewTranslator<StickInput>(0u, 0u, false);
  return nullptr;
}

void ButtonTranslator::Translate(u32 code, const JoystickState& js, PadState& ps) {
  if (!CheckButtonMapping(code)) return;
  const u32 b = JoystickButton(js, code);
  // Doubles the reading to span 0..255: 0x40 gives 128 and 0x7F gives 254. The usual "pressed"
  // value 0x80 would double to 256 and wrap to 0, so it is set to 255 directly.
  ps.SetButton(m_Button, static_cast<u8>(b == 0x80 ? 255 : (2 * b) % 256));
}

void ButtonTranslator::MarkCapabilities(PadCapabilities& caps) const { MarkButton(caps, m_Button); }

// The same code reads and writes, depending on the serializer passed in. The labels are names in
// the scheme file, so changing one breaks existing files, and BeginObject() and EndObject() must
// stay paired for the caller's position to be right.
void ButtonTranslator::Serialize(Serializer& s) {
  s.SetLabel("Settings");
  s.BeginObject();
  s.SetLabel("Button");
  s.Serialize(m_Button);
  s.EndObject();
}

void ButtonAnalogInput::Serialize(Serializer& s) {
  s.SetLabel("Settings");
  s.BeginObject();
  s.SetLabel("PositiveButton");
  s.Serialize(m_Positive);
  s.SetLabel("NegativeButton");
  // 255 stands for "no negative button" and makes the whole axis drive the positive one.
  s.Serialize(m_Negative);
  s.SetLabel("InvertValue");
  s.Serialize(m_Invert);
  s.EndObject();
}

void POVTranslator::Serialize(Serializer& s) {
  s.SetLabel("Settings");
  s.BeginObject();
  s.SetLabel("Up");
  s.Serialize(m_Up);
  s.SetLabel("Right");
  s.Serialize(m_Right);
  s.SetLabel("Down");
  s.Serialize(m_Down);
  s.SetLabel("Left");
  s.Serialize(m_Left);
  s.EndObject();
}

void StickButtonDirectionInput::Serialize(Serializer& s) {
  s.SetLabel("Settings");
  s.BeginObject();
  s.SetLabel("Stick");
  s.Serialize(m_Stick);
  s.SetLabel("DirectionValueX");
  s.Serialize(m_DirectionX);
  s.SetLabel("DirectionValueY");
  s.Serialize(m_DirectionY);
  s.EndObject();
}

void StickInput::Serialize(Serializer& s) {
  s.SetLabel("Settings");
  s.BeginObject();
  s.SetLabel("Stick");
  s.Serialize(m_Stick);
  s.SetLabel("Axis");
  s.Serialize(m_Axis);
  s.SetLabel("InvertAxis");
  s.Serialize(m_Invert);
  s.EndObject();
}

// Turns an axis into one or two button pressures. Without a negative button the full range maps to
// 0..255 on the positive one; with one, the sign picks the button and the distance from zero sets
// the pressure.
void ButtonAnalogInput::Translate(u32 code, const JoystickState& js, PadState& ps) {
  if (!IsAxisCode(code)) {
    AssertFailed("bm >= lX && bm <= rglSlider1", "Invalid Button Mapping", kSchemeFile, __LINE__);
    return;
  }
  // Held in 64 bits so that negating the smallest s32 cannot overflow.
  const s64 v = JoystickAxis(js, code);
  const bool hasNegative = m_Negative != 255;
  // Exactly zero means released and is handled before m_Invert, so an inverted axis at rest also
  // gives 0.
  if (v == 0) {
    ps.SetButton(m_Positive, 0);
    if (hasNegative) ps.SetButton(m_Negative, 0);
    return;
  }
  if (!hasNegative) {
    // Shifts -32768..32767 down to -128..127 and then up to 0..255: -32768 gives 0, -1 gives 127,
    // 256 gives 129 and 32767 gives 255. The clamp catches axes with a wider range.
    s64 b = v >> 8;  // rounded down, also for negative values
    b = b < -128 ? -128 : (b > 127 ? 127 : b);
    u32 value = static_cast<u32>(b + 128) % 256;
    if (m_Invert) value = 255 - value;
    ps.SetButton(m_Positive, static_cast<u8>(value));
    return;
  }
  // 128 axis units make one step: 100 gives 0, 16384 gives 128 and 32767 gives 255. -32768 would
  // give 256, hence the limit.
  s64 b = (v < 0 ? -v : v) / 128;
  if (b > 255) b = 255;
  u32 value = static_cast<u32>(b);
  if (m_Invert) value = 255 - value;
  // Only the button on the side of the sign is written; the opposite one keeps what ps held.
  ps.SetButton(v < 0 ? m_Negative : m_Positive, static_cast<u8>(value));
}

void ButtonAnalogInput::MarkCapabilities(PadCapabilities& caps) const {
  MarkButton(caps, m_Positive);
  if (m_Negative != 255) MarkButton(caps, m_Negative);
}

// Splits a hat angle, in hundredths of a degree clockwise from up, into four buttons. Two are
// pressed together only at the exact diagonals: 4499 is up, 4500 is up and right, 4501 is right.
// The final branch is reached by 31500 alone, which is left and up.
void POVTranslator::Translate(u32 code, const JoystickState& js, PadState& ps) {
  if (!IsPovCode(code)) {
    AssertFailed("(int)bm >= (int)rgdwPOV0 && (int)bm <= (int)rgdwPOV3", "Keel::POVTranslator: Invalid Mapping",
                 kSchemeFile, __LINE__);
    return;
  }
  // A centred hat reads 0xFFFFFFFF, which becomes -1 here and presses nothing.
  const s32 v = static_cast<s32>(js.rgdwPOV[code - JoySource::rgdwPOV0]);
  bool up = false, right = false, down = false, left = false;
  if (v >= 0) {
    if (v < 4500 || v > 31500)
      up = true;
    else if (v == 4500)
      up = right = true;
    else if (v < 13500)
      right = true;
    else if (v == 13500)
      right = down = true;
    else if (v < 22500)
      down = true;
    else if (v == 22500)
      down = left = true;
    else if (v < 31500)
      left = true;
    else
      left = up = true;
  }
  // All four are written on each call, so a direction that is let go is cleared.
  ps.SetButton(m_Up, up ? 255 : 0);
  ps.SetButton(m_Right, right ? 255 : 0);
  ps.SetButton(m_Down, down ? 255 : 0);
  ps.SetButton(m_Left, left ? 255 : 0);
}

void POVTranslator::MarkCapabilities(PadCapabilities& caps) const {
  MarkButton(caps, m_Up);
  MarkButton(caps, m_Right);
  MarkButton(caps, m_Down);
  MarkButton(caps, m_Left);
}

// Lets a button push a stick in a fixed direction. The push is added to what ps holds, so several
// buttons can share a stick, and opposite ones cancel out. The caller has to start from a reset
// stick, or the pushes add up from call to call.
void StickButtonDirectionInput::Translate(u32 code, const JoystickState& js, PadState& ps) {
  if (!CheckButtonMapping(code) || m_Stick >= PAD_STICK_COUNT) return;
  // The factor is 1/128, so a pressed button at 0x80 gives exactly 1 and adds the full direction.
  const f32 f = static_cast<f32>(JoystickButton(js, code)) * 0.0078125f;
  const PadVec2 current = ps.sticks[m_Stick];
  ps.SetStick(m_Stick, current.x + m_DirectionX * f, current.y + m_DirectionY * f);
}

void StickButtonDirectionInput::MarkCapabilities(PadCapabilities& caps) const { MarkStick(caps, m_Stick); }

// Replaces one component of the stick and keeps the other, so two of these, one per axis, fill a
// whole stick. Axis codes come after button codes, so within one scheme this overwrites a push
// that a button gave to the same component.
void StickInput::Translate(u32 code, const JoystickState& js, PadState& ps) {
  if (!IsAxisCode(code)) {
    AssertFailed("bm >= lX && bm <= rglSlider1", "Invalid Stick Mapping", kSchemeFile, __LINE__);
    return;
  }
  if (m_Stick >= PAD_STICK_COUNT) return;
  // The factor is 1/32768: -32768 becomes -1, 16384 becomes 0.5 and 32767 ends just below 1.
  f32 a = static_cast<f32>(JoystickAxis(js, code)) * 0.000030517578125f;
  if (m_Invert) a = -a;
  PadVec2 value = ps.sticks[m_Stick];
  // 0 selects x; any other value selects y.
  if (m_Axis == 0)
    value.x = a;
  else
    value.y = a;
  ps.SetStick(m_Stick, value.x, value.y);
}

void StickInput::MarkCapabilities(PadCapabilities& caps) const { MarkStick(caps, m_Stick); }

// ---------------------------------------------------------------- ControllerScheme

ControllerScheme* ControllerScheme::Create(MemInterface* allocator) {
  // The allocator is settled before the memory is taken because the scheme stores it for Destroy()
  // and Clone().
  if (!allocator) allocator = DefaultAllocator();
  void* memory = MemAllocate(MEM_TAG_NEW, sizeof(ControllerScheme), alignof(ControllerScheme), allocator);
  return memory ? new (memory) ControllerScheme(allocator) : nullptr;
}

// The counterpart of Create(); a scheme must not go through plain delete. The allocator is read
// first, since the member is gone once the destructor has run.
void ControllerScheme::Destroy(ControllerScheme* scheme) {
  if (!scheme) return;
  MemInterface* allocator = scheme->m_Allocator;
  scheme->~ControllerScheme();
  MemFree(MEM_TAG_DELETE, scheme, allocator);
}

ControllerScheme::ControllerScheme(MemInterface* allocator) : m_Allocator(allocator) { m_Capabilities.Clear(); }

// Gives up this scheme's references only; a translator that a clone or the repository also holds
// lives on.
ControllerScheme::~ControllerScheme() {
  for (ControllerTranslator*& t : m_Translators) {
    if (t) t->Release();
    t = nullptr;
  }
}

// Runs in ascending code order. That matters where translators write the same stick or button,
// because the later code then works on the earlier one's result.
void ControllerScheme::Translate(const JoystickState& js, PadState& ps) const {
  for (u32 code = 0; code < SourceCount; ++code)
    if (m_Translators[code]) m_Translators[code]->Translate(code, js, ps);
}

// Rebuilds the set only after SetTranslator() has marked it stale, by asking each translator what
// it can drive. Changing the settings of a translator already stored does not raise the mark. This
// const method writes to members, so concurrent first calls need a lock outside.
const PadCapabilities& ControllerScheme::GetCapabilities() const {
  if (m_Dirty) {
    m_Capabilities.Clear();
    for (ControllerTranslator* t : m_Translators)
      if (t) t->MarkCapabilities(m_Capabilities);
    m_Dirty = false;
  }
  return m_Capabilities;
}

// A shallow copy: both schemes refer to the same translators, each with a reference of its own, so
// a changed setting shows in both. The ownership mark is not carried over; AddScheme() sets it on
// the copy it keeps.
ControllerScheme* ControllerScheme::Clone() const {
  ControllerScheme* copy = Create(m_Allocator);
  if (!copy) return nullptr;
  for (u32 code = 0; code < SourceCount; ++code) {
    copy->m_Translators[code] = m_Translators[code];
    if (m_Translators[code]) m_Translators[code]->AddRef();
  }
  copy->m_Capabilities = m_Capabilities;
  copy->m_Dirty = m_Dirty;
  copy->m_Vendor = m_Vendor;
  copy->m_Product = m_Product;
  return copy;
}

// Null removes the mapping. The scheme takes its own reference, and the caller keeps any it had.
bool ControllerScheme::SetTranslator(u32 code, ControllerTranslator* translator) {
  if (code >= SourceCount) return false;
  // The new one is referenced before the old one is released: setting the same translator again
  // could otherwise free it in between.
  if (translator) translator->AddRef();
  if (m_Translators[code]) m_Translators[code]->Release();
  m_Translators[code] = translator;
  m_Dirty = true;
  return true;
}

// An unknown or null name returns false and leaves the present mapping alone.
bool ControllerScheme::SetNamedTranslator(u32 code, const char* name) {
  if (code >= SourceCount) return false;
  ControllerTranslator* translator = KEEL_GOBJ(ControllerSchemeRepository)->FindNamedTranslator(name);
  return translator ? SetTranslator(code, translator) : false;
}

// Uses the repository's ready-made translator for the button, so nothing is allocated. The range
// is checked first because the repository answers a wrong number with an assertion.
bool ControllerScheme::SetButton(u32 code, u32 button) {
  if (code >= SourceCount || button >= PAD_BUTTON_COUNT) return false;
  return SetTranslator(code, KEEL_GOBJ(ControllerSchemeRepository)->GetDefaultButtonTranslator(button));
}

// ---------------------------------------------------------------- ControllerSchemeRepository

ControllerSchemeRepository::ControllerSchemeRepository(MemInterface* allocator)
    : m_Allocator(allocator ? allocator : DefaultAllocator()), m_SchemeMap(m_Allocator), m_Named(m_Allocator) {
  for (u32 i = 0; i < PAD_BUTTON_COUNT; ++i) {
    m_DefaultButtons[i].m_Button = i;
    m_DefaultButtons[i].AddRef();  // held for good: the embedded translators are never freed
  }
}

ControllerSchemeRepository::~ControllerSchemeRepository() {
  Clear();
  m_Named.Free();
}

// Destroys the schemes before the product map that lists them, and empties the vendor map last
// because the loop still walks its nodes. Each named entry owns its name text and one reference.
// The default scheme pointer is reset because its target may just have been destroyed.
void ControllerSchemeRepository::Clear() {
  for (MapBase::Node* v = m_SchemeMap.Begin(); v != m_SchemeMap.End(); v = m_SchemeMap.Next(v)) {
    ProductMap* products = Map<ProductMap*>::Value(v);
    for (MapBase::Node* p = products->products.Begin(); p != products->products.End(); p = products->products.Next(p))
      ControllerScheme::Destroy(Map<ControllerScheme*>::Value(p));
    MemDelete(products, m_Allocator);
  }
  m_SchemeMap.Clear();
  for (NamedEntry& e : m_Named) {
    MemFree(MEM_TAG_FREE, e.name, m_Allocator);
    e.translator->Release();
  }
  m_Named.Clear();
  m_DefaultScheme = nullptr;
}

u32 ControllerSchemeRepository::GetSchemeCount() const {
  u32 count = 0;
  for (MapBase::Node* v = m_SchemeMap.Begin(); v != m_SchemeMap.End(); v = m_SchemeMap.Next(v))
    count += Map<ProductMap*>::Value(v)->products.Count();
  return count;
}

ControllerSchemeRepository::ProductMap* ControllerSchemeRepository::FindVendor(u16 vendor) const {
  MapBase::Node* node = m_SchemeMap.Find(vendor);
  return node == m_SchemeMap.End() ? nullptr : Map<ProductMap*>::Value(node);
}

// An exact match is returned silently. Otherwise the m_UnknownController callback is told, if one
// is set, and a fallback is returned: the vendor's default for a known vendor, the general default
// for an unknown one. Either can be null. The repository keeps ownership of the result.
ControllerScheme* ControllerSchemeRepository::FindScheme(u16 vendor, u16 product) {
  if (ProductMap* products = FindVendor(vendor)) {
    MapBase::Node* node = products->products.Find(product);
    if (node != products->products.End()) return Map<ControllerScheme*>::Value(node);
    if (!m_UnknownController.IsEmpty()) m_UnknownController(vendor, product);
    return products->vendorDefault;
  }
  if (!m_UnknownController.IsEmpty()) m_UnknownController(vendor, product);
  return m_DefaultScheme;
}

// Stores a scheme under a vendor and product pair, replacing an earlier one, and makes the
// vendor's first scheme its default. The repository destroys the stored scheme later, and it also
// does so at once if the insertion fails, so the caller should not go on using the pointer but ask
// FindScheme().
void ControllerSchemeRepository::AddScheme(u16 vendor, u16 product, ControllerScheme* scheme) {
  if (!scheme) return;
  ProductMap* products = FindVendor(vendor);
  if (!products) {
    products = MemNew<ProductMap>(m_Allocator, m_Allocator);
    if (products) {
      products->vendor = vendor;
      products->owner = this;
      // Insert() answers with End() on failure; the product map is then not listed anywhere and
      // has to be deleted here.
      if (m_SchemeMap.Insert(vendor, products) == m_SchemeMap.End()) {
        MemDelete(products, m_Allocator);
        products = nullptr;
      }
    }
  }
  KEEL_ASSERT_TEXT(products != nullptr, "it != m_SchemeMap.End()", "", kSchemeFile);
  if (!products) return;
  // A scheme that already belongs to a repository is stored as a copy. Two entries sharing one
  // object would destroy it twice, and adding a scheme again under its own pair would destroy it
  // as the "old" one.
  if (scheme->IsOwned()) {
    scheme = scheme->Clone();
    if (!scheme) return;
  }
  scheme->SetOwned(true);
  if (!products->vendorDefault) products->vendorDefault = scheme;
  MapBase::Node* existing = products->products.Find(product);
  if (existing != products->products.End()) {
    ControllerScheme* old = Map<ControllerScheme*>::Value(existing);
    // The replaced scheme may be the vendor's or the repository's default:
    // the new scheme takes its place there rather than leave it pointing at freed memory.
    if (products->vendorDefault == old) products->vendorDefault = scheme;
    if (m_DefaultScheme == old) m_DefaultScheme = scheme;
    ControllerScheme::Destroy(old);
    products->products.Erase(existing);
  }
  if (products->products.Insert(product, scheme) == products->products.End()) {
    // Both defaults may already point at the new scheme by now, so they are cleared before it is
    // destroyed.
    if (products->vendorDefault == scheme) products->vendorDefault = nullptr;
    if (m_DefaultScheme == scheme) m_DefaultScheme = nullptr;
    ControllerScheme::Destroy(scheme);
  }
}

ControllerScheme* ControllerSchemeRepository::NewScheme() { return ControllerScheme::Create(m_Allocator); }

// Names are unique regardless of case. The entry keeps its own upper-case copy, so the caller's
// text may go away.
bool ControllerSchemeRepository::AddNamedTranslator(const char* name, ControllerTranslator* translator) {
  if (!name || !translator || FindNamedTranslator(name)) return false;
  const size_t length = std::strlen(name);
  auto* upper = static_cast<char*>(MemAllocate(MEM_TAG_ALLOC, static_cast<u32>(length + 1), 4, m_Allocator));
  if (!upper) return false;
  Str::ToUpper(upper, name);
  if (!m_Named.Append(NamedEntry{upper, translator})) {
    MemFree(MEM_TAG_FREE, upper, m_Allocator);
    return false;
  }
  // The reference is taken only after the entry is stored, so the failure paths above leave the
  // translator's count unchanged.
  translator->AddRef();
  return true;
}

// Returns a borrowed pointer without adding a reference; SetTranslator() adds one for its scheme.
ControllerTranslator* ControllerSchemeRepository::FindNamedTranslator(const char* name) const {
  if (!name) return nullptr;
  for (const NamedEntry& e : m_Named)
    if (Str::CompareNoCase(e.name, name) == 0) return e.translator;
  return nullptr;
}

ControllerTranslator* ControllerSchemeRepository::GetDefaultButtonTranslator(u32 button) {
  if (button >= PAD_BUTTON_COUNT) {
    AssertFailed("idx < GamePadInterface::NbButtons", "", kSchemeFile, __LINE__);
    return nullptr;
  }
  return &m_DefaultButtons[button];
}

// ---------------------------------------------------------------- the scheme file

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "0x" and hexadecimal digits, or decimal digits, each up to the first other
// character after leading blanks; kept in 16 bits.
u16 ParseIdentifier(const char* text) {
  while (IsBlank(*text)) ++text;
  // The sum may wrap at 32 bits without harm, as the low 16 bits remain right. "0x1A2b" gives
  // 6699, "12ab" gives 12, and a text without digits gives 0.
  u32 value = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (text += 2;; ++text) {
      const char c = *text;
      u32 digit;
      if (IsDigit(c))
        digit = static_cast<u32>(c - '0');
      else if (c >= 'a' && c <= 'f')
        digit = static_cast<u32>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        digit = static_cast<u32>(c - 'A' + 10);
      else
        break;
      value = value * 16 + digit;
    }
  } else {
    for (; IsDigit(*text); ++text) value = value * 10 + static_cast<u32>(*text - '0');
  }
  // Drops the upper bits: decimal 70000 becomes 4464.
  return static_cast<u16>(value);
}

// A decimal code, or one of the twelve source names; NoSourceCode when neither.
u32 ParseSourceCode(const char* text) {
  // Blanks are not skipped here, so " 5" is looked up as a name and fails, as does "-1".
  if (!IsDigit(text[0])) return FindSourceCode(text);
  u32 value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + static_cast<u32>(*text - '0');
    // Checked after each digit, so a long number stops here before value can overflow.
    if (value >= JoySource::SourceCodeCount) return JoySource::NoSourceCode;
  }
  return value;
}

// Whether the reader stands on a new element of the given name. The reader stays
// on the last node once a level runs out, so a count larger than the file's
// content shows as an element starting where the previous one did.
bool AtNewElement(const XmlSerializerIn& in, const XmlNode* previous, const char* name) {
  const XmlNode* node = in.GetCurrentNode();
  return node && node != previous && Str::Compare(node->GetName().CStr(), name) == 0;
}

String ReadText(Serializer& s, const char* label) {
  String text;
  s.SetLabel(label);
  SerializeString(s, text);
  return text;
}

// Reads one "Mapping" object into the scheme; false when it fails.
bool ReadMapping(XmlSerializerIn& in, ControllerScheme& scheme) {
  const String from = ReadText(in, "From");
  // Without a "From" text there is no code to map, and the mapping fails.
  if (from.IsEmpty()) return false;
  const u32 code = ParseSourceCode(from.CStr());
  // A code that is mapped already also fails, so a file with the same source twice is rejected
  // instead of the last entry winning.
  if (code >= JoySource::SourceCodeCount || scheme.GetTranslator(code)) return false;
  const String kind = ReadText(in, "To");
  ControllerTranslator* translator = ControllerTranslator::Create(kind.CStr());
  if (!translator) return false;
  // The settings come before the check, since IsValid() has to judge what the file holds and not
  // the starting values from Create().
  translator->Serialize(in);
  translator->AddRef();  // held while it is checked
  const bool stored = translator->IsValid() && scheme.SetTranslator(code, translator);
  // Ends the temporary hold: a stored translator stays alive through the scheme's reference, a
  // rejected one is freed here.
  translator->Release();
  return stored;
}

}  // namespace

// Adds each scheme that reads completely and skips the others, so false does not mean that nothing
// was loaded: with three schemes and a bad second one, count is 2 and the result is false. A count
// in the file that exceeds its content ends the loop early.
bool ControllerSchemeRepository::LoadSchemes(const char* device, u32& count) {
  count = 0;
  if (!device) {
    AssertFailed("device", "", kSchemeFile, __LINE__);
    return false;
  }
  XmlSerializerIn in(m_Allocator);
  if (!in.Open(device, Serializer::MODE_INPUT)) return false;
  bool allRead = true;
  u32 schemeCount = 0;
  in.SetLabel("ControllerSchemes");
  in.BeginObject();
  in.SetLabel("Count");
  in.Serialize(schemeCount);
  const XmlNode* previousScheme = nullptr;
  for (u32 i = 0; i < schemeCount; ++i) {
    if (!AtNewElement(in, previousScheme, "Scheme")) {
      allRead = false;
      break;
    }
    // Remembered before BeginObject() moves the reader into the element, for the comparison in the
    // next round.
    previousScheme = in.GetCurrentNode();
    ControllerScheme* scheme = NewScheme();
    if (!scheme) return false;
    in.SetLabel("Scheme");
    in.BeginObject();
    const u16 vendor = ParseIdentifier(ReadText(in, "VendorID").CStr());
    const u16 product = ParseIdentifier(ReadText(in, "ProductID").CStr());
    scheme->SetIdentifiers(vendor, product);
    bool mappingsRead = true;
    u32 mappingCount = 0;
    in.SetLabel("Mappings");
    in.BeginObject();
    in.SetLabel("Count");
    in.Serialize(mappingCount);
    const XmlNode* previousMapping = nullptr;
    for (u32 m = 0; m < mappingCount; ++m) {
      // More mappings than source codes, or than the file holds, cannot all succeed.
      if (m >= JoySource::SourceCodeCount || !AtNewElement(in, previousMapping, "Mapping")) {
        mappingsRead = false;
        break;
      }
      previousMapping = in.GetCurrentNode();
      in.SetLabel("Mapping");
      in.BeginObject();
      // A bad mapping spoils the whole scheme, but the loop goes on so that objects stay paired
      // and the reader reaches the next element.
      if (!ReadMapping(in, *scheme)) mappingsRead = false;
      in.EndObject();
    }
    // Closes "Mappings" and then "Scheme". This happens for failed schemes too, since the next
    // round expects to stand on the following "Scheme".
    in.EndObject();
    in.EndObject();
    if (mappingsRead) {
      // The scheme now belongs to the repository and must not be touched here any more.
      AddScheme(vendor, product, scheme);
      ++count;
    } else {
      ControllerScheme::Destroy(scheme);
      allRead = false;
    }
  }
  in.EndObject();
  in.Close();
  return allRead;
}

// Writes a file with exactly this one scheme, in the layout and with the labels that LoadSchemes()
// reads. The scheme does not have to be in the repository, but its identifiers are changed to the
// given pair.
bool ControllerSchemeRepository::SaveScheme(const char* device, u16 vendor, u16 product, ControllerScheme* scheme) {
  if (!device) {
    AssertFailed("device", "", kSchemeFile, __LINE__);
    return false;
  }
  if (!scheme) return false;
  XmlSerializerOut out(m_Allocator);
  if (!out.Open(device, Serializer::MODE_OUTPUT)) return false;
  scheme->SetIdentifiers(vendor, product);
  u32 schemeCount = 1;
  out.SetLabel("ControllerSchemes");
  out.BeginObject();
  out.SetLabel("Count");
  out.Serialize(schemeCount);
  out.SetLabel("Scheme");
  out.BeginObject();
  out.SetLabel("VendorID");
  out.Serialize(vendor);
  out.SetLabel("ProductID");
  out.Serialize(product);
  u32 mappingCount = 0;
  // Counted in a pass of its own because the number stands in front of the mappings, and the
  // reader loops no further than it says.
  for (u32 code = 0; code < ControllerScheme::SourceCount; ++code)
    if (scheme->GetTranslator(code)) ++mappingCount;
  out.SetLabel("Mappings");
  out.BeginObject();
  out.SetLabel("Count");
  out.Serialize(mappingCount);
  for (u32 code = 0; code < ControllerScheme::SourceCount; ++code) {
    ControllerTranslator* translator = scheme->GetTranslator(code);
    if (!translator) continue;
    out.SetLabel("Mapping");
    out.BeginObject();
    out.SetLabel("From");
    // Codes up to Buttons have no name and go out as numbers, the rest as names; ParseSourceCode()
    // tells the two apart by the first character.
    if (code <= JoySource::Buttons) {
      u32 number = code;
      out.Serialize(number);
    } else {
      out.Serialize(GetSourceCodeName(code));
    }
    out.SetLabel("To");
    // The type name comes before the settings: the reader needs it to create the object that then
    // reads them.
    out.Serialize(translator->GetTypeName());
    translator->Serialize(out);
    out.EndObject();
  }
  out.EndObject();
  out.EndObject();
  out.EndObject();
  out.Close();
  return true;
}

}  // namespace Keel

// ---------------------------------------------------------------- start-up steps

namespace Keel::Steps {

// The null allocator makes the constructor fall back to the default one, which is also where the
// repository itself is allocated.
void StartControllerSchemes() {
  KEEL_PUBLISH(ControllerSchemeRepository, MemNew<ControllerSchemeRepository>(DefaultAllocator(), nullptr));
}

void StopControllerSchemes() {
  // Taken before retiring, which replaces the published pointer. Null and the retired marker are
  // both skipped below, so stopping without a start, or twice, deletes nothing.
  ControllerSchemeRepository* repository = ControllerSchemeRepository::s_Instance;
  KEEL_RETIRE(ControllerSchemeRepository);
  if (repository && repository != RetiredPointer<ControllerSchemeRepository>()) MemDelete(repository);
}

}  // namespace Keel::Steps

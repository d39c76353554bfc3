// Controller schemes: how the buttons, axes and hats of a joystick-style controller
// become the controls of the pad interface, kept per vendor and product in the
// repository singleton together with the named translators and the built-in table.
#pragma once

#include "keel/core/basenotifier.h"
#include "keel/core/singleton.h"
#include "keel/core/types.h"
#include "keel/input/gamepad.h"
#include "keel/input/inputarray.h"
#include "keel/pattern/map.h"

namespace Keel {

class MemInterface;
class Serializer;

// One reading of a joystick-style controller as the translators see it: six axes,
// two sliders, four hats (hundredths of a degree clockwise from up, 0xFFFFFFFF when
// centred) and 32 buttons (pressed when the top bit is set). The pad that reads the
// device fills it from the device's own record; the source codes below name its fields.
struct JoystickState {
  s32 lX = 0, lY = 0, lZ = 0;
  s32 lRx = 0, lRy = 0, lRz = 0;
  s32 rglSlider[2] = {};
  u32 rgdwPOV[4] = {};
  u8 rgbButtons[32] = {};
};

// Source codes: the fields of the joystick state a translator reads.
namespace JoySource {
enum : u32 {
  Buttons = 128,  // 0..127: rgbButtons[code]; 128 names nothing
  lX = 129,
  lY = 130,
  lZ = 131,
  lRx = 132,
  lRy = 133,
  lRz = 134,
  rglSlider0 = 135,
  rglSlider1 = 136,
  rgdwPOV0 = 137,
  rgdwPOV1 = 138,
  rgdwPOV2 = 139,
  rgdwPOV3 = 140,
  SourceCodeCount = 141,
  NoSourceCode = 255,
};
}  // namespace JoySource

// The file name of a source code above 128 ("LeftXAxis" ... "POV3"), or null.
const char* GetSourceCodeName(u32 code);
// The code of a name (letter case ignored), NoSourceCode when none matches.
u32 FindSourceCode(const char* name);

// A reference-counted mapping from one source field to pad controls.
class ControllerTranslator {
 public:
  ControllerTranslator() = default;
  ControllerTranslator(const ControllerTranslator&) = delete;
  ControllerTranslator& operator=(const ControllerTranslator&) = delete;
  virtual ~ControllerTranslator() = default;
  // Destroys the translator and frees it through the library's memory interface.
  virtual void ReleaseTarget();
  virtual void Translate(u32 code, const JoystickState& js, PadState& ps) = 0;
  virtual void MarkCapabilities(PadCapabilities& caps) const = 0;
  // Writes or reads the settings as an object labelled "Settings".
  virtual void Serialize(Serializer& s) = 0;
  virtual bool IsValid() const = 0;
  virtual const char* GetTypeName() const = 0;

  void AddRef() { ++m_RefCount; }
  // The last release destroys the translator.
  void Release();
  u32 GetRefCount() const { return m_RefCount; }

  // A new translator of a kind named by its type name (exact text), or null.
  static ControllerTranslator* Create(const char* typeName);

 private:
  u32 m_RefCount = 0;
};

class ButtonTranslator : public ControllerTranslator {
 public:
  explicit ButtonTranslator(u32 button = 255) : m_Button(button) {}
  void Translate(u32 code, const JoystickState& js, PadState& ps) override;
  void MarkCapabilities(PadCapabilities& caps) const override;
  void Serialize(Serializer& s) override;
  bool IsValid() const override { return m_Button < PAD_BUTTON_COUNT; }
  const char* GetTypeName() const override { return "ButtonTranslator"; }
  u32 m_Button;
};

class ButtonAnalogInput : public ControllerTranslator {
 public:
  ButtonAnalogInput(u32 positive = 0, u32 negative = 0, bool invert = false)
      : m_Positive(positive), m_Negative(negative), m_Invert(invert) {}
  void Translate(u32 code, const JoystickState& js, PadState& ps) override;
  void MarkCapabilities(PadCapabilities& caps) const override;
  void Serialize(Serializer& s) override;
  bool IsValid() const override {
    return m_Positive < PAD_BUTTON_COUNT && (m_Negative < PAD_BUTTON_COUNT || m_Negative == 255);
  }
  const char* GetTypeName() const override { return "ButtonAnalogInput"; }
  u32 m_Positive, m_Negative;
  bool m_Invert;
};

class POVTranslator : public ControllerTranslator {
 public:
  POVTranslator(u32 up = 0, u32 right = 0, u32 down = 0, u32 left = 0)
      : m_Up(up), m_Right(right), m_Down(down), m_Left(left) {}
  void Translate(u32 code, const JoystickState& js, PadState& ps) override;
  void MarkCapabilities(PadCapabilities& caps) const override;
  void Serialize(Serializer& s) override;
  bool IsValid() const override { return m_Up <= 26 && m_Right <= 26 && m_Down <= 26 && m_Left <= 26; }
  const char* GetTypeName() const override { return "POVTranslator"; }
  u32 m_Up, m_Right, m_Down, m_Left;
};

class StickButtonDirectionInput : public ControllerTranslator {
 public:
  StickButtonDirectionInput(u32 stick = 0, f32 x = 0, f32 y = 0) : m_Stick(stick), m_DirectionX(x), m_DirectionY(y) {}
  void Translate(u32 code, const JoystickState& js, PadState& ps) override;
  void MarkCapabilities(PadCapabilities& caps) const override;
  void Serialize(Serializer& s) override;
  bool IsValid() const override { return m_Stick < PAD_STICK_COUNT; }
  const char* GetTypeName() const override { return "StickButtonDirectionInput"; }
  u32 m_Stick;
  f32 m_DirectionX, m_DirectionY;
};

class StickInput : public ControllerTranslator {
 public:
  StickInput(u32 stick = 0, u32 axis = 0, bool invert = false) : m_Stick(stick), m_Axis(axis), m_Invert(invert) {}
  void Translate(u32 code, const JoystickState& js, PadState& ps) override;
  void MarkCapabilities(PadCapabilities& caps) const override;
  void Serialize(Serializer& s) override;
  bool IsValid() const override { return m_Stick < PAD_STICK_COUNT; }
  const char* GetTypeName() const override { return "StickInput"; }
  u32 m_Stick, m_Axis;
  bool m_Invert;
};

// The translator table of one controller: one translator per source code.
class ControllerScheme {
 public:
  static constexpr u32 SourceCount = JoySource::SourceCodeCount;

  // A new empty scheme from the given allocator (the default allocator when null).
  static ControllerScheme* Create(MemInterface* allocator = nullptr);
  // Destroys a scheme and frees it through its allocator.
  static void Destroy(ControllerScheme* scheme);

  explicit ControllerScheme(MemInterface* allocator);
  ControllerScheme(const ControllerScheme&) = delete;
  ControllerScheme& operator=(const ControllerScheme&) = delete;
  virtual ~ControllerScheme();
  virtual void Translate(const JoystickState& js, PadState& ps) const;
  virtual const PadCapabilities& GetCapabilities() const;
  virtual ControllerScheme* Clone() const;

  bool SetTranslator(u32 code, ControllerTranslator* translator);
  bool SetNamedTranslator(u32 code, const char* name);
  bool SetButton(u32 code, u32 button);
  void SetIdentifiers(u16 vendor, u16 product) {
    m_Vendor = vendor;
    m_Product = product;
  }

  ControllerTranslator* GetTranslator(u32 code) const { return code < SourceCount ? m_Translators[code] : nullptr; }
  u16 GetVendor() const { return m_Vendor; }
  u16 GetProduct() const { return m_Product; }
  bool IsOwned() const { return m_Owned; }
  void SetOwned(bool owned) { m_Owned = owned; }
  MemInterface* GetAllocator() const { return m_Allocator; }

 private:
  bool m_Owned = false;
  MemInterface* m_Allocator;
  ControllerTranslator* m_Translators[SourceCount] = {};
  mutable PadCapabilities m_Capabilities;
  mutable bool m_Dirty = false;
  u16 m_Vendor = 0;
  u16 m_Product = 0;
};

// The library's schemes by vendor and product, the named translators and the
// default scheme.
class ControllerSchemeRepository {
  KEEL_DECLARE_SINGLETON(ControllerSchemeRepository, "inc\\keel/input/controllerscheme");

 public:
  using UnknownControllerCall = Delegate<void(u16, u16)>;

  explicit ControllerSchemeRepository(MemInterface* allocator = nullptr);
  ControllerSchemeRepository(const ControllerSchemeRepository&) = delete;
  ControllerSchemeRepository& operator=(const ControllerSchemeRepository&) = delete;
  ~ControllerSchemeRepository();

  ControllerScheme* FindScheme(u16 vendor, u16 product);
  void AddScheme(u16 vendor, u16 product, ControllerScheme* scheme);
  void SetDefaultScheme(ControllerScheme* scheme) { m_DefaultScheme = scheme; }
  ControllerScheme* GetDefaultScheme() const { return m_DefaultScheme; }
  ControllerScheme* NewScheme();
  bool AddNamedTranslator(const char* name, ControllerTranslator* translator);
  ControllerTranslator* FindNamedTranslator(const char* name) const;
  ControllerTranslator* GetDefaultButtonTranslator(u32 button);
  void SetUnknownControllerCall(const UnknownControllerCall& call) { m_UnknownController = call; }
  // Fills the named translators and the schemes of the built-in table.
  void BuildBuiltInSchemes();
  // Destroys every scheme and clears both maps.
  void Clear();

  // Reads every scheme of a controller-scheme file and adds those whose mappings
  // all read back valid; false when the file cannot be opened or any scheme failed.
  bool LoadSchemes(const char* device, u32& count);
  // Writes one scheme, under the given identifiers, as a controller-scheme file.
  bool SaveScheme(const char* device, u16 vendor, u16 product, ControllerScheme* scheme);

  u32 GetSchemeCount() const;

 private:
  // One vendor's schemes by product, and the first scheme added for the vendor.
  struct ProductMap {
    explicit ProductMap(MemInterface* allocator) : products(allocator) {}
    Map<ControllerScheme*> products;
    ControllerScheme* vendorDefault = nullptr;
    u16 vendor = 0;
    ControllerSchemeRepository* owner = nullptr;
  };
  struct NamedEntry {
    char* name;  // upper-cased
    ControllerTranslator* translator;
  };

  ProductMap* FindVendor(u16 vendor) const;

  MemInterface* m_Allocator;
  Map<ProductMap*> m_SchemeMap;
  InputArray<NamedEntry> m_Named;
  ControllerScheme* m_DefaultScheme = nullptr;
  UnknownControllerCall m_UnknownController;
  ButtonTranslator m_DefaultButtons[PAD_BUTTON_COUNT];
};

}  // namespace Keel

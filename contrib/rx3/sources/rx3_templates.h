// Material-kind and visual-kind registrars. Each kind of material and of visual is one
// static registrar object; its base constructor appends it to the kind's registrar
// array while statics are initialised, so the arrays hold the kinds in definition order
// (the kinds of one list are defined in one unit). The renderer finds kinds there.
#pragma once

#include "engine/base/math/vector.h"
#include "keel/core/types.h"

// The names of one kind: the registration class name and the name shown to users.
struct RX3_KindTable {
  const char* className;
  const char* displayName;
};

class RX3_MatTemplate {
 public:
  static constexpr u32 kCapacity = 64;
  static constexpr u8 kDefaultByte = 0x8F;

  // Sets the state byte to 255 and appends the registrar to the material array.
  RX3_MatTemplate();
  // Takes the registrar out of the array again.
  virtual ~RX3_MatTemplate();
  RX3_MatTemplate(const RX3_MatTemplate&) = delete;
  RX3_MatTemplate& operator=(const RX3_MatTemplate&) = delete;

  const RX3_KindTable* GetKindTable() const { return m_Kind; }
  u8 GetState() const { return m_State; }
  // The kind's class name without a leading "RX3_material_" (compared without regard to
  // case); other names whole, "" without a kind table.
  const char* GetShortName() const;

  // The material registrar array, in registration order.
  static u32 GetCount();
  static RX3_MatTemplate* GetAt(u32 index);
  // The registrar whose class name equals the name without regard to case, or null.
  static RX3_MatTemplate* Find(const char* className);

 protected:
  const RX3_KindTable* m_Kind = nullptr;
  u8 m_State;
  u8 m_DefaultKey[2] = {};
  mth::Vector3 m_DefaultVectors[2] = {};
};

class RX3_VisualTemplate {
 public:
  static constexpr u32 kCapacity = 32;

  // Appends the registrar to the visual array.
  RX3_VisualTemplate();
  virtual ~RX3_VisualTemplate();
  RX3_VisualTemplate(const RX3_VisualTemplate&) = delete;
  RX3_VisualTemplate& operator=(const RX3_VisualTemplate&) = delete;

  const RX3_KindTable* GetKindTable() const { return m_Kind; }
  bool IsRegistered() const { return m_Registered; }

  // The visual registrar array, in registration order.
  static u32 GetCount();
  static RX3_VisualTemplate* GetAt(u32 index);

 protected:
  friend struct RX3_VisualKinds;
  const RX3_KindTable* m_Kind = nullptr;
  bool m_Registered = false;
};

// A material kind: the registrar of one kind table, with the kind's default fields.
class RX3_MatKindRegistrar : public RX3_MatTemplate {
 public:
  explicit RX3_MatKindRegistrar(const RX3_KindTable& kind);
};

class RX3_VisualKindRegistrar : public RX3_VisualTemplate {
 public:
  explicit RX3_VisualKindRegistrar(const RX3_KindTable& kind) { m_Kind = &kind; }
};

// The visual kinds of the registrar array made known to the renderer at engine creation
// and forgotten at shutdown.
struct RX3_VisualKinds {
  // Marks every registered kind; answers how many there are.
  static u32 Register();
  static void Release();
  static bool IsRegistered();
};

// The renderer's link anchor: keeps the kind lists in every program that uses the renderer.
void RX3_LinkAnchor();

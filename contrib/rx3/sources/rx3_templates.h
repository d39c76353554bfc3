// Material-kind registrars. Each kind of material is one static registrar object; its
// base constructor appends it to the material registrar array while statics are
// initialised, so the array holds the kinds in definition order (the kinds are defined in
// one unit). The renderer finds kinds there. Visual kinds have their own registrars
// (visuals/rx3_visualtemplate.h) and share the kind table below.
//
// A material registrar also resolves its kind's shader: the effect file's one-byte handle
// (its state byte, 255 while unresolved), one technique byte per technique (143 when
// unknown) and one 64-bit mask per define (0 when unknown), looked up in the effect
// database of the graphics device layer. The template manager owns the registrars for the
// renderer's lifetime (materials/rx3_mattemplatemanager.h).
// Threads: the array is filled during static initialisation and only read afterwards;
// Resolve and ResetState run on the thread that prepares renderer frames.
#pragma once

#include "engine/grd/grd_shaderkey.h"
#include "keel/core/types.h"

class RX3_Material;

// The names of one kind: the registration class name and the name shown to users.
struct RX3_KindTable {
  const char* className;
  const char* displayName;
};

// A registrar list: a plain array with its count, constant-initialised so that registrars
// of any unit may append to it whatever the order in which units initialise. A registrar
// past its room is refused: it stays out of the list and the first one is reported.
void RX3_ReportRefusedRegistrar(u32 capacity, const char* what, const RX3_KindTable* kind);

template <class T, u32 Capacity>
struct RX3_RegistrarList {
  T* items[Capacity];
  u32 count;
  u32 refused;

  // What names the list's kinds in the report ("material", "visual").
  void Append(T* registrar, const RX3_KindTable* kind, const char* what) {
    if (count < Capacity) {
      items[count++] = registrar;
      return;
    }
    if (refused++ == 0) RX3_ReportRefusedRegistrar(Capacity, what, kind);
  }
  void Remove(T* registrar) {
    for (u32 i = 0; i < count; ++i) {
      if (items[i] != registrar) continue;
      for (u32 j = i + 1; j < count; ++j) items[j - 1] = items[j];
      items[--count] = nullptr;
      return;
    }
  }
  T* At(u32 index) const { return index < count ? items[index] : nullptr; }
};

// Everything a material kind's registrar knows of its kind before the kind is built.
struct RX3_MatKindTable {
  static constexpr u32 kMaxTechniques = 5;

  RX3_KindTable names;
  u32 kindFlags;
  const char* shaderFile;                   // null: the kind has no shader of its own
  const char* techniques[kMaxTechniques];   // in the kind's order; unused slots null
  const char* const* defines;               // the kind's define names in order, or null
  u32 defineCount;
  RX3_Material* (*create)();                // a new instance with its defaults; null: none yet
};

class RX3_MatTemplate {
 public:
  // Room of the registrar array; a registrar past it is refused (reported once).
  static constexpr u32 kCapacity = 50;
  static constexpr u8 kUnresolved = GRD_EffectID::kNone;
  static constexpr u8 kDefaultByte = GRD_TechniqueID::kNone;
  static constexpr u32 kMaxTechniques = RX3_MatKindTable::kMaxTechniques;
  static constexpr u32 kMaxDefines = 40;
  static constexpr u32 kBaseKindFlags = 16;

  // Sets the state byte to 255 and appends the registrar to the material array.
  RX3_MatTemplate();
  // Takes the registrar out of the array again.
  virtual ~RX3_MatTemplate();
  RX3_MatTemplate(const RX3_MatTemplate&) = delete;
  RX3_MatTemplate& operator=(const RX3_MatTemplate&) = delete;

  // The kind must be resolved again: the state byte goes back to 255.
  virtual void ResetState() { m_State = kUnresolved; }
  // Called once by the manager's destruction; a kind releases shared objects it keeps here.
  virtual void Shutdown() {}
  // Looks the kind's shader file, techniques and defines up; the base has no shader and
  // stays unresolved.
  virtual void Resolve() {}
  // "RX3_material_" followed by the kind; "" without a kind table.
  virtual const char* GetClassName() const;
  virtual const char* GetDisplayName() const;
  // A new instance of the kind with its default values, owned by the caller; null when the
  // kind cannot make one.
  virtual RX3_Material* Create() { return nullptr; }
  // A constant word per kind, not interpreted by the renderer.
  virtual u32 GetKindFlags() const { return kBaseKindFlags; }
  // The kind's shader file, or null.
  virtual const char* GetShaderFile() const { return nullptr; }

  const RX3_KindTable* GetKindTable() const { return m_Kind; }
  // The effect handle; 255 while unresolved.
  u8 GetState() const { return m_State; }
  bool IsResolved() const { return m_State != kUnresolved; }
  // The technique byte at index (143 past the kind's techniques).
  u8 GetTechnique(u32 index) const { return index < kMaxTechniques ? m_Techniques[index] : kDefaultByte; }
  // The define mask at index (0 past the kind's defines).
  GRD_DefineMask GetDefine(u32 index) const { return index < kMaxDefines ? m_Defines[index] : GRD_DefineMask(); }
  // The kind's class name without a leading "RX3_material_" (compared without regard to
  // case); other names whole, "" without a kind table.
  const char* GetShortName() const;

  // The material registrar array, in registration order.
  static u32 GetCount();
  static RX3_MatTemplate* GetAt(u32 index);
  // The registrar that a class name picks (NamesKind), the first in registration order, or null.
  static RX3_MatTemplate* Find(const char* className);
  // Whether a stored class name names this kind: a name that starts with "RX3_material_"
  // equals the class name, any other is the kind's name without that prefix ("BasicOpaque"),
  // case ignored both ways.
  bool NamesKind(const char* className) const;
  // Registrars refused because the array was full.
  static u32 GetRefusedCount();

 protected:
  // Appends the registrar of this kind (its name is reported when the array is full).
  explicit RX3_MatTemplate(const RX3_KindTable* kind);

  const RX3_KindTable* m_Kind = nullptr;
  u8 m_State = kUnresolved;
  u8 m_Techniques[kMaxTechniques];
  GRD_DefineMask m_Defines[kMaxDefines] = {};
};

// A material kind: the registrar of one kind table. Resolve looks the table's shader file,
// techniques and defines up; Create makes an instance through the table's function.
class RX3_MatKindRegistrar : public RX3_MatTemplate {
 public:
  explicit RX3_MatKindRegistrar(const RX3_MatKindTable& table);
  // A kind known by its names only: no shader, no instances, the base kind flags.
  explicit RX3_MatKindRegistrar(const RX3_KindTable& kind);

  void Resolve() override;
  RX3_Material* Create() override;
  u32 GetKindFlags() const override;
  const char* GetShaderFile() const override;

  const RX3_MatKindTable* GetMatKindTable() const { return m_Table; }
  u32 GetTechniqueCount() const { return m_TechniqueCount; }
  u32 GetDefineCount() const { return m_DefineCount; }

 private:
  const RX3_MatKindTable* m_Table = nullptr;
  u32 m_TechniqueCount = 0;
  u32 m_DefineCount = 0;
};

// The renderer's link anchor: keeps the kind lists in every program that uses the renderer.
void RX3_LinkAnchor();

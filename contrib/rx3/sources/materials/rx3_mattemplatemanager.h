// The material template manager: owns the material-kind registrars for the renderer's
// lifetime, finds a kind by its class name (the name material-set files store) and creates
// materials of it, and resolves every frame the kinds whose shader is not yet known. The
// renderer creates it, registers it as "RX3_MatTemplateManager_Interface" and deletes it
// at shutdown.
// Threads: the list is filled at construction and only read afterwards, so FindTemplate,
// CreateFromTemplate, GetTemplateCount and GetTemplate may be called from any thread;
// RegisterTemplate and ResolvePending run on the thread that prepares renderer frames.
#pragma once

#include "engine/base/com/classrecord.h"
#include "engine/base/com/interface.h"
#include "engine/base/containers/pointerarray.h"
#include "keel/core/types.h"

class RX3_Material;
class RX3_MatTemplate;

class RX3_MatTemplateManager : public com::Interface {
 public:
  static constexpr u32 kInitialCapacity = 20;
  static com::ClassRecord s_ClassRecord;
  // Constructs in the memory given, or allocates the object.
  static com::Interface* Create(void* memory);

  // Takes every registrar of the static registrar list, in list order, and resets each.
  RX3_MatTemplateManager();
  // Calls Shutdown on every registrar in list order; the registrars themselves live on.
  ~RX3_MatTemplateManager() override;
  RX3_MatTemplateManager(const RX3_MatTemplateManager&) = delete;
  RX3_MatTemplateManager& operator=(const RX3_MatTemplateManager&) = delete;

  u32 GetInterfaceVersion() const override { return 1; }
  com::ClassRecord* GetClassRecord() const override { return &s_ClassRecord; }

  // Appends the registrar when the list can grow, and resets it.
  virtual void RegisterTemplate(RX3_MatTemplate* registrar);
  // The registrar of the class name, case ignored, given with or without the
  // "RX3_material_" prefix; null when no kind has it.
  virtual RX3_MatTemplate* FindTemplate(const char* className) const;
  // A new material of the named kind (owned by the caller); null for an unknown kind or one
  // that makes no instances.
  virtual RX3_Material* CreateFromTemplate(const char* className) const;
  virtual u32 GetTemplateCount() const { return m_Templates.Count(); }
  // The registrar at index; null at or past GetTemplateCount.
  virtual RX3_MatTemplate* GetTemplate(u32 index) const;

  // Resolves, in list order, every registrar still in state 255.
  void ResolvePending();

 private:
  PointerArray m_Templates;
};

// Visual-kind registrars. Each kind of visual is one static registrar object that knows
// the kind's class name, display name and how to make an instance; its base constructor
// appends it to the static registrar list (room for 50) while statics are initialised, so
// the list holds the kinds in definition order. The visual manager takes them from there
// (visuals/rx3_visual.h) and writes each one's index byte.
// Threads: the list is filled during static initialisation and only read afterwards.
#pragma once

#include "contrib/rx3/sources/rx3_templates.h"
#include "keel/core/types.h"

class RX3_Visual;

class RX3_VisualTemplate {
 public:
  // Room of the static registrar list; a registrar past it is refused (reported once).
  static constexpr u32 kCapacity = 50;

  // Appends the registrar to the static list.
  RX3_VisualTemplate();
  // Takes the registrar out of the list again.
  virtual ~RX3_VisualTemplate();
  RX3_VisualTemplate(const RX3_VisualTemplate&) = delete;
  RX3_VisualTemplate& operator=(const RX3_VisualTemplate&) = delete;

  // Called once when the registrar joins a visual manager, and by the manager's
  // destruction; the kinds do nothing here.
  virtual void OnRegistered() {}
  virtual void OnUnregistered() {}
  // The names of the kind; "" without a kind table.
  virtual const char* GetClassName() const;
  virtual const char* GetDisplayName() const;
  // A new instance of the kind (released with RX3_Visual::Release); null when the kind
  // makes none or the allocation fails.
  virtual RX3_Visual* Create() { return nullptr; }

  const RX3_KindTable* GetKindTable() const { return m_Kind; }
  // The registrar's position in the visual manager's list, written when it joins it.
  u8 GetIndex() const { return m_Index; }
  void SetIndex(u8 index) { m_Index = index; }
  // Marked while the engine has the visual kinds registered (RX3_VisualKinds).
  bool IsRegistered() const { return m_Registered; }

  // The static registrar list, in registration order.
  static u32 GetCount();
  static RX3_VisualTemplate* GetAt(u32 index);
  // Registrars refused because the list was full.
  static u32 GetRefusedCount();

 protected:
  // Appends the registrar of this kind (its name is reported when the list is full).
  explicit RX3_VisualTemplate(const RX3_KindTable* kind);

  const RX3_KindTable* m_Kind = nullptr;

 private:
  friend struct RX3_VisualKinds;
  u8 m_Index = 0;
  bool m_Registered = false;
};

// A visual kind known by its table: the names, the alignment its instances are allocated
// with (0: the allocator's plain allocation) and the function that constructs one in the
// storage given.
struct RX3_VisualKindTable {
  RX3_KindTable names;
  u32 alignment;
  RX3_Visual* (*construct)(void* storage);
  u32 size;
};

class RX3_VisualKindRegistrar : public RX3_VisualTemplate {
 public:
  explicit RX3_VisualKindRegistrar(const RX3_VisualKindTable& table)
      : RX3_VisualTemplate(&table.names), m_Table(&table) {}

  RX3_Visual* Create() override;
  const RX3_VisualKindTable* GetVisualKindTable() const { return m_Table; }

 private:
  const RX3_VisualKindTable* m_Table;
};

// The visual kinds of the registrar list made known to the engine at its creation and
// forgotten at shutdown.
struct RX3_VisualKinds {
  // Marks every registered kind; answers how many there are.
  static u32 Register();
  static void Release();
  static bool IsRegistered();
};

// The global sound areas' record: sound areas (type 23) whose own flags word has bit 0 set
// register here during the apply pass instead of evaluating themselves; once a frame the
// sound areas' step (Update) evaluates them together and leaves per layer (0 and 1) the
// selected area and four hit entries. One record per process, made by
// InitSoundAreaGlobals at engine creation and freed by ShutdownSoundAreaGlobals; every
// operation does nothing while it is absent. Main thread.
#pragma once

#include "engine/base/containers/dynarray.h"

class Modifier;

struct SnfHit {
  static constexpr u32 kNone = 0;
  static constexpr u32 kSurface = 1;  // over the area's own surface
  static constexpr u32 kBind = 2;     // inside one of the area's binds

  Modifier* area;
  f32 height;
  u32 kind;
  s32 id;  // the bind's id, the surface triangle's tag for the layer, or -1
};

class SnfGlobalRecord {
 public:
  static constexpr u32 kLayers = 2;
  static constexpr u32 kHitsPerLayer = 4;
  static constexpr u32 kGrowStep = 100;
  static constexpr u32 kAreaFlagGlobal = 0x1;  // in the sound area's own flags word
  static constexpr SnfHit kEmptyHit = {nullptr, 0.0f, SnfHit::kNone, -1};

  // The list with room for 100 areas, no selected area, every hit empty. Check
  // IsAllocated: the list storage may not have been had.
  SnfGlobalRecord();
  ~SnfGlobalRecord();
  SnfGlobalRecord(const SnfGlobalRecord&) = delete;
  SnfGlobalRecord& operator=(const SnfGlobalRecord&) = delete;

  // The process's record, or null before InitSoundAreaGlobals and after shutdown.
  static SnfGlobalRecord* Get();

  bool IsAllocated() const { return m_Areas.Data() != nullptr; }

  // Appends the area (no duplicate test). A world-level area (modifier flag 0x40) is
  // listed too, after its diagnostic; the update skips it.
  void Register(Modifier* area);
  // Removes the first entry of the area, the last entry taking its place.
  void Unregister(Modifier* area);
  // Removes every entry of the area (its last release: it must never be visited again).
  void UnregisterAll(Modifier* area);
  // The layer's selected area becomes null when it is that area.
  void ClearSelected(u32 layer, Modifier* area);
  // Once a frame after the apply pass: empties the results, collects the registered areas
  // that are not world-level and whose owner is processed this frame, empties the list
  // and evaluates the collected areas.
  void Update();

  u32 RegisteredCount() const { return m_Areas.Count(); }
  u32 RegisteredCapacity() const { return m_Areas.Capacity(); }
  Modifier* RegisteredAt(u32 index) const;
  Modifier* Selected(u32 layer) const { return layer < kLayers ? m_Selected[layer] : nullptr; }
  const SnfHit& Hit(u32 layer, u32 index) const { return m_Hits[layer][index]; }
  // The areas the last update collected (its evaluation's input), in list order.
  u32 CollectedCount() const { return m_CollectedCount; }

  // The diagnostic routine's last text and the number of texts it was given; it prints
  // nothing.
  static const char* LastDiagnostic();
  static u32 DiagnosticCount();

 private:
  void ResetResults();
  // Moves the registered areas to be evaluated into out, in list order, and empties the
  // list; answers how many.
  u32 CollectActive(Modifier** out);
  // The evaluation of the collected areas, one array per layer: per layer the highest
  // candidate (an area's bind or floor under its listening point) is chosen; a chosen bind's
  // area is selected, moved to the front of the layer's array and its bind's target points
  // make the hits; then every area gets its mode and area from the choice (followers of the
  // selected bind are those the first two hits name) and its channel update.
  void Evaluate(Modifier** layer0, Modifier** layer1, u32 count);
  // The hits of the selected bind's target points: per point the highest floor or (for a bind
  // that targets binds) bind of the listed areas.
  void ComputeTargets(u32 layer, Modifier** list, u32 count, u32 bindId);

  DynArray m_Areas;
  Modifier* m_Selected[kLayers];
  SnfHit m_Hits[kLayers][kHitsPerLayer];
  u32 m_CollectedCount = 0;
};

// Engine creation: the record (null when it cannot be made). Shutdown: frees it.
void InitSoundAreaGlobals();
void ShutdownSoundAreaGlobals();

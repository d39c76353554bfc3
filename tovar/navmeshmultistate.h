// Multistates: a piece of the navigable world kept in several alternative versions (its
// stages), each a list of meshes, exactly one of them current and active. A composite
// multistate takes its stage from the stages of its components (mixed-radix: the last
// component counts ones), so that the host switches each component on its own; the
// translator maps a component's id and stage to the composite's. Switching a stage
// deactivates and unstitches the old stage's meshes, then activates the new ones, queues
// the actors' patches for them and stitches them to the meshes around them. No lock of its
// own: the mesh manager's lock guards it (stage switches and stitching under the write
// lock, the queries under the read lock).
#pragma once

#include "tovar/containers/array.h"
#include "tovar/containers/sachashmap.h"
#include "tovar/types/navtypes.h"

namespace Tovar {

class NavMesh;

// A multistate and a stage of it.
struct MultiStateStage {
  u16 id = 0;
  u16 stage = 0;
};

// A multistate description, as the mesh archive stores it: (id, stage count) pairs, each
// packed id | stage count << 16. A plain multistate is one pair, a composite the pairs of
// its components in order.
inline u32 PackMultiStatePair(u16 id, u16 stageCount) { return static_cast<u32>(id) | (u32(stageCount) << 16); }

// The meshes of one stage, in the order they were added.
struct MeshList {
  Array<u64> meshes{Category::Container};
};

struct NavMeshMultiState {
  u16 id = 0;
  u16 currentStage = 0;
  // Indexed by stage; null for a stage without meshes; the count is the stage count.
  Array<MeshList*> stages{Category::Container};
  // Registered meshes outside any multistate with stitch borders toward this one.
  Array<u64> stitchingMeshes{Category::Container};
};

// One composite: its components' ids, current stages, stage counts and place values.
struct MultiStateTranslationItem {
  struct Component {
    u16 id;
    u16 stage;
    u16 stageCount;
    u32 multiplier;
  };
  u16 compositeId = 0;
  Array<Component> components{Category::Container};
  // The sum of multiplier x stage over the components, cut to 16 bits.
  u16 GetCompositeStage() const;
};

class MultiStateTranslator {
 public:
  // The largest composite stage count a 16-bit stage can index.
  static constexpr u32 kMaxCompositeStages = 0xFFFF;

  MultiStateTranslator() = default;
  ~MultiStateTranslator() { Clear(); }
  MultiStateTranslator(const MultiStateTranslator&) = delete;
  MultiStateTranslator& operator=(const MultiStateTranslator&) = delete;

  // Makes the id a composite of the packed (component id, stage count) pairs, every
  // component at stage 0. An existing equal item (component stages included) stays as it
  // is; a different one is replaced. A list whose stage counts multiply past 65,535 is
  // refused with a log line (its stages would wrap in 16 bits).
  void AddTranslation(u16 compositeId, const Array<u32>& components);
  void RemoveTranslation(u16 compositeId);
  // Appends the components' packed (id, stage count) pairs; false when the id is no composite.
  bool GetComponents(u16 compositeId, Array<u32>& out) const;
  // A component's id and stage become its composite's id and new composite stage (the
  // component's stage is kept); any other pair passes unchanged.
  void Translate(const MultiStateStage& in, MultiStateStage* out);
  // The component's current stage; false when the id is no component.
  bool GetComponentStage(u16 componentId, u16* stage) const;
  bool IsComponent(u16 id) const { return m_Components.Find(id) != nullptr; }
  const MultiStateTranslationItem* GetItem(u16 compositeId) const;
  void Clear();

 private:
  struct ComponentRef {
    u16 compositeId;
    s32 index;
  };
  Keel::SacHashMap<u32, ComponentRef> m_Components{37, Category::Container};
  Keel::SacHashMap<u32, MultiStateTranslationItem*> m_Items{37, Category::Container};
};

class NavMeshMultiStateManager {
 public:
  NavMeshMultiStateManager();
  ~NavMeshMultiStateManager();
  NavMeshMultiStateManager(const NavMeshMultiStateManager&) = delete;
  NavMeshMultiStateManager& operator=(const NavMeshMultiStateManager&) = delete;

  // Clears the translator and destroys every multistate.
  void Clear();
  // Appends the packed description of the id: a composite's components, else the
  // multistate's (id, stage count), else nothing.
  void DescribeMultiState(u16 id, Array<u32>& out) const;
  // The multistate of the id, made empty when there is none; null when memory ran out.
  NavMeshMultiState* GetOrCreateMultiState(u16 id);
  NavMeshMultiState* FindMultiState(u16 id) const;
  void DestroyMultiState(u16 id);
  // Appends the mesh to the stage's list (the stage array grows as needed); false
  // (logged) when the multistate does not exist.
  bool AddStageMesh(const MultiStateStage& stage, u64 meshId);
  // Takes the mesh out of the stage's list; a multistate left without stage meshes and
  // stitching meshes is destroyed.
  void RemoveStageMesh(const MultiStateStage& stage, u64 meshId);
  // A registered mesh outside any multistate with stitch borders toward multistates.
  void RegisterStitchingMesh(NavMesh* mesh);
  void UnregisterStitchingMesh(NavMesh* mesh);
  bool HasMultiState(u16 id) const;
  // Translates a component's stage to its composite's and switches the multistate's
  // current stage; false (logged) for an unknown multistate.
  bool SetCurrentStage(const MultiStateStage* value);
  bool GetCurrentStage(u16 id, u16* stage) const;
  // Stitches or unstitches the current stage's meshes; false (logged) for an unknown
  // multistate or a current stage without meshes.
  bool StitchCurrentStage(u16 id, bool stitch);
  // Sets the active bytes of the current stage's meshes (activating also queues their
  // patching) and stitches or unstitches them; false (logged) when the stage has no meshes.
  bool ActivateCurrentStage(NavMeshMultiState* multiState, bool activate);
  void StitchStageMeshes(const MeshList& list, bool stitch);

  // --- Stitching (navmeshstitching.cpp) ---
  // The registered meshes the mesh is stitched to: per stitch-border key K, multistate
  // K's current stage (K 0: the stitching meshes of the mesh's own multistate), of the
  // mesh's layer, actor and tile cell.
  void CollectStitchPartners(const NavMesh* mesh, Array<NavMesh*>& out) const;
  void StitchMeshWithPartners(NavMesh* mesh);
  void UnstitchMeshFromPartners(NavMesh* mesh);

  MultiStateTranslator& GetTranslator() { return m_Translator; }
  u32 GetMultiStateCount() const { return m_MultiStates.Count(); }

 private:
  Keel::SacHashMap<u32, NavMeshMultiState*> m_MultiStates{37, Category::Container};
  MultiStateTranslator m_Translator;
};

// --- Stitching of meshes along a common border (navmeshstitching.cpp) ---
// Edge references of the candidate and match lists: triangle | edge << 16.

// Finds the open edges of A and B on their common border and links them pairwise. With
// an actor (not -1) edges are split where the two borders' vertices differ, the new
// triangles covered by the actor.
void StitchMultiStateNavMeshes(NavMesh* a, NavMesh* b, s32 actorId);
// The border of two meshes: the facing sides of two different tile cells of a tile set,
// else the stitch segments when either is a multistate mesh, else none.
void CollectStitchCandidates(NavMesh* a, NavMesh* b, Array<u32>& candidatesA, Array<u32>& candidatesB);
// The open, not degenerate edges of live triangles lying on the segment (heights ignored).
void CollectOpenEdgesOnSegment(const NavMesh* mesh, const Vector4& start, const Vector4& end, Array<u32>& out);
// The open edges on the mesh's stitch segments toward other's multistate (logged when it
// has none).
void CollectOpenEdgesOnBorders(NavMesh* mesh, const NavMesh* other, Array<u32>& out);
// Pairs each A candidate with the first B candidate running the other way between the
// same points (the B candidate is used up).
void MatchEdgesExactly(const NavMesh* a, const NavMesh* b, const Array<u32>& candidatesA, Array<u32>& candidatesB,
                       Array<u32>& matchesA, Array<u32>& matchesB);
// One pass that pairs adjoining edges, splitting the longer of two at the shorter's end;
// true when the pass added a piece that may pair in another pass.
bool MatchEdgesWithSplitting(NavMesh* a, NavMesh* b, Array<u32>& candidatesA, Array<u32>& candidatesB,
                             Array<u32>& matchesA, Array<u32>& matchesB, s32 actorId);

}  // namespace Tovar

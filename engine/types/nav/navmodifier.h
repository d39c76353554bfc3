// Engine type 80 ("NAV"): a world's navigation meshes and navlinks as its data file (".nav")
// carries them. The modifier hands the meshes and links to the navigation service (NavService,
// navservice.h), keeps the meshes placed where the world's anchor object stands and lets
// scripts switch navlinks on and off (NAV_ library). Main thread.
#pragma once

#include "engine/base/containers/array.h"
#include "engine/base/loa/interface.h"
#include "engine/base/math/matrix.h"
#include "engine/base/math/vector.h"
#include "engine/world/modifier.h"

class GameObject;
class NavModifier;

// What the navigation service asks of a NAV modifier: where its anchor object stands.
class NavMeshListener {
 public:
  explicit NavMeshListener(NavModifier* owner) : m_Owner(owner) {}
  virtual ~NavMeshListener() = default;
  virtual u32 Reserved() { return 0; }
  // The anchor's world matrix, or identity.
  virtual mth::Matrix44 GetAnchorMatrix();
  // Sends the anchor's world matrix when it differs from the last one sent.
  virtual void RefreshAnchor();

  NavModifier* Owner() const { return m_Owner; }
  // The anchor object the listener stands for (null: the meshes stay at the world origin).
  GameObject* Anchor() const;

 private:
  NavModifier* m_Owner;
};

// The link clearance probe the navigation service keeps.
class NavLinkProber {
 public:
  virtual ~NavLinkProber() = default;
  // Ends a and b of a link, clearance radius r and height h: 0 when the ends are no more than
  // r apart (or not finite), else 2 when the lower probe hits the world's objects plus 1 when
  // the upper one does.
  virtual u32 Probe(const mth::Vector3& a, const mth::Vector3& b, f32 r, f32 h);
};

class alignas(16) NavModifier : public Modifier {
 public:
  static constexpr u32 kType = 80;
  static constexpr u32 kCurrentVersion = 17;
  // From this data version the navlinks are registered with the service after loading.
  static constexpr u32 kRegisteredLinksVersion = 16;
  static constexpr u8 kLayerCount = 8;
  static constexpr u32 kKindTwoPositions = 1;

  struct Extremity {
    u32 surface;
    mth::Vector3 position;
    mth::Vector3 position2;
    mth::Vector3 normal;
  };
  // The record handed to the navigation service.
  struct NavLinkRecord {
    u64 id;
    u32 kind;
    u32 type;
    u32 oneWay;
    u8 layer;
    Extremity ends[2];
  };

  NavModifier();
  // Removes the listener from the service.
  ~NavModifier() override;
  static Modifier* CreatePrototype(u32 index);

  // Nothing while the loading service still counts other users; otherwise the meshes are
  // released, then the base destroy, and the deletion when flag asks.
  void Destroy(u32 flag) override;
  // The base reinit, the anchor attached again, then the service's queued dynamic mesh
  // operations within the time slice.
  void Reinit() override;
  void RegisterScriptLibrary() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  // Create and the base copied: no meshes, no navlinks.
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;
  // Resolves the anchor key, attaches the anchor and, unless master, binds the meshes.
  void PostLoadResolve() override;
  // Registers the navlinks (data version 16 on), then keeps the meshes the service accepts
  // and releases the others together.
  void PostLoadInit() override;

  // Places the listener with the anchor (or at the origin) and the meshes with it; the
  // service's answer.
  bool AttachAnchor();
  // Each navlink, moved by the anchor's position, to the service.
  void RegisterNavLinks();
  // Removes every entry equal to id; the others keep their order.
  void RemoveMeshId(u64 id);

  NavMeshListener listener{this};
  NavLinkProber prober;
  Array<NavLinkRecord> navLinks;
  u32 anchorKey = 0;  // the file's object key, then the anchor's 32-bit reference
  mth::Matrix44 lastTransform;
  Array<u64> meshIds;
  u32 navmeshAvailable = 0;
  f32 updateTimeSlice = 1.0f;
  u32 masterNavmesh = 0;
};

// The object's world matrix; identity without an object.
mth::Matrix44 NavObjectMatrix(GameObject* object);

// The loader of ".nav" files (the slot's user value is the owner's 32-bit reference): the
// modifier with its navlinks and meshes, or null when the file does not open, a count runs
// past the bytes left or the file ends inside its fields.
void* LoadNavObject(loa::RequestSlot* slot);
// Reads the body after the common modifier header into nav (data version nav->dataVersion);
// false when a count runs past the bytes left, the data ends early or the service refuses the
// meshes. The fuzz target drives it directly.
bool ReadNavBody(NavModifier* nav, class StreamReader& reader, u64 end);

// Engine type 21 ("DYN", "Dynamic"): a light point-mass motion model that does not use the
// rigid-body library. The object has a speed, a constant gravity force (Gravity x Mass), a
// constant traction force and a linear friction per axis, and moves along the closed-form
// solution of that model; its shapes (spheres, boxes and ellipsoids) are swept over each
// sub-step against the collision maps near it, found through its proxy in broadphase 0
// (SnpBroadphaseSet::First). The step puts the object at the contact it accepts, changes the
// speed by the contact's game material and goes on for the rest of the frame, at most MaxRec
// sub-steps. The contacts found in the last frame stay as reports for scripts; the accepted
// ones form the chosen list, newest first.
//
// The base's velocity and state words are the object's Speed and Flags (OBJ_PosSetCut sets
// flag 0x8 through them). Main thread; the loader runs where loads run, the proxy is created
// under the broadphase's mutex.
#pragma once

#include "engine/base/math/swept.h"
#include "engine/base/math/transform.h"
#include "engine/world/enginetypes.h"

class CobModifier;
class DataFileHeader;
class SnpProxy;
class StreamReader;
struct GmatRecord;

namespace loa {
struct RequestSlot;
}

// One shape of the object's list (its "ZDM" list).
struct DynShape {
  static constexpr u8 kSphere = 0;
  static constexpr u8 kBox = 1;
  static constexpr u8 kEllipsoid = 2;
  // Shape flags.
  static constexpr u8 kIgnoreScale = 0x1;  // placed by the object's rotation without scale
  static constexpr u8 kInactive = 0x2;     // detection stops here; the small-move test skips it
  static constexpr u8 kWallOnly = 0x4;     // only wall contacts count

  u8 kind;  // any other value: a shape without geometry
  u8 flags;
  mth::Vector3 center;  // in the object's frame
  f32 radius;           // sphere
  mth::Vector3 boxMin;  // box: corner offsets from the centre
  mth::Vector3 boxMax;
  mth::Vector3 radii;  // ellipsoid: radii along the object's axes

  // The defaults of a new record: sphere radius 1, box corners -0.5 and 0.5, ellipsoid radii
  // (0.5, 0.5, 1), centre 0.
  void SetDefaults();
  DynamicsSphereShape Sphere() const { return {center, radius}; }
  DynamicsBoxShape Box() const { return {center, boxMin, boxMax}; }
  DynamicsEllipsoidShape Ellipsoid() const { return {center, radii}; }
};

// One contact found by detection.
struct DynReport {
  static constexpr u32 kWall = 0x1;
  static constexpr u32 kGround = 0x2;
  static constexpr u32 kPoint = 0x20000000;     // the response uses the surface normal
  static constexpr u32 kUnmoved = 0x40000000;   // the shape did not move before the contact
  static constexpr u32 kOverlap = 0x80000000u;  // the shape overlapped the triangle at the start

  CobModifier* map;
  mth::Vector3 contactPoint;
  mth::Vector3 speed;      // the object's speed when the report was made
  ObjectTransform matrix;  // the owner's block at the contact
  mth::Vector3 contactNormal;
  mth::Vector3 surfaceNormal;
  f32 hitDistance;
  s32 triangle;
  s32 element;
  u32 flags;
  s32 shape;
  const GmatRecord* material;
  const GmatRecord* secondMaterial;
  u32 chosen;
  s32 next;  // the next chosen report (towards older ones), -1 at the end
};

class DynModifier : public DynModifierBase {
 public:
  static constexpr u32 kTypeFlags = 0x2000001;

  // Flags bits (the base's state word).
  static constexpr u32 kConstantSpeed = 0x1;
  static constexpr u32 kOwnAxesFriction = 0x2;
  static constexpr u32 kNoRest = kStateCut;  // 0x8: no rest shortcut, no small-move test
  static constexpr u32 kResting = 0x10;
  static constexpr u32 kOnGround = 0x20;
  static constexpr u32 kNeverRest = 0x40;
  static constexpr u32 kKeepHorizontal = 0x100;
  static constexpr u32 kStopOnReversal = 0x200;
  static constexpr u32 kUnresolved = 0x10000000;

  // ReportState bits.
  static constexpr u32 kWallChosen = 0x1;
  static constexpr u32 kGroundChosen = 0x2;

  // Carry bit of a collision map's flag word: objects standing on it become its children.
  static constexpr u32 kMapCarries = 0x20000;

  // Detection flags.
  static constexpr u32 kDetectOverlap = 0x1;
  static constexpr u32 kDetectPoint = 0x2;

  // The contact detection of one sub-step: appends candidate reports (AppendReport) and
  // answers the detection flags. Installed by tests in place of the built-in one.
  using ContactSource = u32 (*)(DynModifier& body, bool initial, u32 pass);
  static void SetContactSource(ContactSource source);

  static Modifier* CreatePrototype(u32 index);

  DynModifier();
  ~DynModifier() override;
  DynModifier(const DynModifier&) = delete;
  DynModifier& operator=(const DynModifier&) = delete;

  // --- Modifier operations --------------------------------------------------------------
  void Destroy(u32 flag) override;
  void Reinit() override;
  u32 TypeFlags() override { return kTypeFlags; }
  void SyncTransform() override;
  void Apply() override;
  Modifier* Create(void* owner, Modifier* existing) override;
  void OnMoved() override;
  Modifier* Duplicate(void* newOwner, u32 flags, Modifier* existing) override;
  void OnApplyStateChanged(bool on, bool second) override;
  // The DYN_ and MTH_ functions (RegisterDynLibrary).
  void RegisterScriptLibrary() override;
  // An object file's reference: read at once for the owner (each owner has its own proxy).
  bool RequestLoad(void* owner, u32 key, void** slot, void* context) override;

  // --- Shapes and the proxy -----------------------------------------------------------------
  // Appends a zeroed shape (the defaults of the kind with defaults); its index, or -1 when
  // memory ran out. The caller stores kind and flags.
  s32 AddShape(u8 kind, bool withDefaults);
  u32 ShapeCount() const { return m_ShapeCount; }
  DynShape& Shape(u32 i) { return m_Shapes[i]; }
  const DynShape& Shape(u32 i) const { return m_Shapes[i]; }
  // The proxy's box from the shapes under the owner's matrix (±100 without shapes), then
  // the proxy is queued for the broadphase's next update.
  void UpdateProxyBox();
  SnpProxy* GetProxy() const { return m_Proxy; }

  // --- The motion model ---------------------------------------------------------------------
  // The speed after dt: force (gravity x mass + traction, each optional) and friction per axis,
  // in the object's axes with flag 0x2 and a block; flag 0x1 keeps the speed, flag 0x100
  // writes only z. A mass not above 0 makes the speed constant.
  static void IntegrateSpeed(f32 dt, const mth::Vector3& speedIn, f32 mass, const mth::Vector3* friction,
                             const mth::Vector3* gravity, const mth::Vector3* traction, mth::Vector3& speedOut,
                             const ObjectTransform* block, u32 flags);
  // The position after the delay under the same model; flag 0x1 moves linearly.
  static void PositionAfterDelay(f32 delay, const mth::Vector3& position, const mth::Vector3& speed, f32 mass,
                                 const mth::Vector3* friction, const mth::Vector3* gravity,
                                 const mth::Vector3* traction, mth::Vector3& positionOut, const ObjectTransform* block,
                                 u32 flags);

  // --- Contacts and reports -------------------------------------------------------------------
  // Runs detection and accepts at most one candidate; the accepted report or null.
  DynReport* SelectContact(bool initial, u32 pass, bool* nothingResolvable, u32* detectionFlags);
  // Changes the speed by the report's contact and material.
  void ApplyResponse(const DynReport& report);
  // Finds the candidates of one sub-step (the installed source, else the collision maps).
  u32 DetectContacts(bool initial, u32 pass);
  void ClearReports();
  // Removes the reports whose map is dying; the chosen list is relinked.
  void PurgeDyingReports();
  // The n-th chosen report from the newest whose flags meet the mask, or null.
  DynReport* FindReport(u32 n, u32 mask);
  // Appends a copy (next -1, not chosen); null when memory ran out. The array grows by 10.
  DynReport* AppendReport(const DynReport& report);
  u32 ReportCount() const { return m_ReportCount; }
  DynReport& Report(u32 i) { return m_Reports[i]; }
  s32 CandidateStart() const { return m_CandidateStart; }
  u32 ReportState() const { return m_ReportState; }
  s32 ChosenHead() const { return m_ChosenHead; }
  s32 ChosenTail() const { return m_ChosenTail; }
  u32 ChosenCount() const { return m_ChosenCount; }

  // Objects whose collision maps this object ignores.
  u32 UnColCount() const { return m_UnColCount; }
  GameObject* UnCol(u32 i) const { return m_UnCol[i]; }
  // Appends the object (the list grows by 5); false when memory ran out.
  bool AddUnCol(GameObject* object);
  bool IsUnCol(const GameObject* object) const;
  // Removes one entry of the object (the last entry takes its place).
  void RemoveUnCol(const GameObject* object);
  // Runs detection once as the frame's first pass does, appending to the reports; the overlap
  // report nearest to the owner's position, marked chosen, or null when no shape overlapped.
  DynReport* DetectOverlap();

  // The owner's current and old blocks (the current one when it keeps no old block).
  ObjectTransform* CurrentBlock() const;
  ObjectTransform* OldBlock() const;

  f32 MaxStep = 0.0f;
  f32 WallCosAngle = 0.5f;
  u32 Crossable = 0;
  u32 NoWallClimb = 0;
  // The block that Duplicate copies and Reinit clears (Speed and Flags are the base's).
  f32 Mass = 1.0f;
  f32 MinSpeed = 0.0f;
  f32 MinTraction = 0.0f;
  f32 TimeToStop = 1.0f;
  f32 StopTimer = 0.0f;
  mth::Vector3 Friction = {0.0f, 0.0f, 0.0f};
  mth::Vector3 Gravity = {0.0f, 0.0f, -9.81f};
  mth::Vector3 Traction = {0.0f, 0.0f, 0.0f};
  u8 MaxRec = 5;
  u32 GroundThisStep = 0;

 private:
  struct ReportListState {
    u32 count;
    s32 candidateStart;
    u32 reportState;
    s32 tail;
    s32 head;
    u32 chosenCount;
  };
  ReportListState SaveReportState() const {
    return {m_ReportCount, m_CandidateStart, m_ReportState, m_ChosenTail, m_ChosenHead, m_ChosenCount};
  }
  void RestoreReportState(const ReportListState& s);
  void FreeReports();
  void FreeUnCol();
  void FreeShapes();
  void CreateProxy(GameObject* object);
  void PointProxy(GameObject* object);
  void FreeProxy(bool keep);
  // Clears the block from Mass to Flags but Mass and TimeToStop; gravity (0, 0, -9.81).
  void ClearMotionBlock();
  void CopyMotionBlock(const DynModifier& from);
  // The owner's whole block set (with father update and notification).
  void PlaceOwner(const ObjectTransform& block);
  void PlaceOwnerAt(const mth::Vector3& position, bool notify);
  // The centre of shape i in world space through the block (full matrix plus position).
  mth::Vector3 ShapeCentre(u32 i, const ObjectTransform& block) const;

  SnpProxy* m_Proxy = nullptr;
  DynReport* m_Reports = nullptr;
  u32 m_ReportCount = 0;
  s32 m_CandidateStart = 0;
  u32 m_ReportCapacity = 0;
  u32 m_ReportState = 0;
  s32 m_ChosenTail = -1;
  s32 m_ChosenHead = -1;
  u32 m_ChosenCount = 0;
  u32 m_ShapeCount = 0;
  DynShape* m_Shapes = nullptr;
  GameObject** m_UnCol = nullptr;
  u32 m_UnColCount = 0;
  u32 m_UnColCapacity = 0;
};

// The DYN data loader (a loa::Loader): creates the object's modifier for the owner the
// request's user value refers to and reads its data file; null when the file cannot be
// opened or read.
void* LoadDynObject(loa::RequestSlot* slot);

// The built-in contact detection of one sub-step: the object's shapes swept against the
// collision maps its proxy overlaps; appends the reports and answers the detection flags.
u32 DetectMapContacts(DynModifier& body, bool initial, u32 pass);
// The RAY_ reaper's contact source: the n-th chosen report meeting the mask (FindReport) as
// the reaper's contact, WallCosAngle its normal-z threshold; null for none or another type.
const DynContact* DynReaperContact(DynModifierBase* body, u32 n, u32 mask);

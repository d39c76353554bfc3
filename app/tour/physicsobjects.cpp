// The physics tour's physics objects: the crate's object table and reaper walk, its touch
// watch, the hung box, the event zones and the dynamics object, reported in the physics section.
#include "app/tour/physicsobjects.h"

#include <cmath>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/world.h"
#include "engine/anim/tbllibrary.h"
#include "engine/anim/tblmodifier.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/phy/phymodifier.h"
#include "engine/types/physics/zde/zdemodifier.h"
#include "engine/world/scriptlibs/scriptlibray.h"

namespace tour {

namespace {

// The sample's object table linked to the crate for a moment: the crate is lifted one unit
// and the table's physics sync brings the crate's bodies to it; then all goes back.
void ReportCrateFollowingObjectTable(GameObject* crate) {
  TblObjectTable* table = nullptr;
  ForEachWorldModifier(WorldManager::Get(), TblModifier::kType, [&table](Modifier* modifier) {
    if (!table) table = dynamic_cast<TblObjectTable*>(modifier);
  });
  auto* phy = crate && crate->transforms ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0))
                                         : nullptr;
  if (!table || !phy) return;
  const mth::Vector3 placed = crate->GetWorldTransform()->position;
  const s64 link = TBL_LinkCreate(table, 0, crate);
  crate->SetGlobalPosition({placed.x, placed.y, placed.z + 1.0f}, true, true);
  TBL_UpdatePhysicsPosition(table);
  u32 followed = 0;
  for (u32 i = 0; i < phy->GetBodyCount(); ++i) {
    physics::Body* body = phy->GetBody(i) ? phy->GetBody(i)->GetPhysicsBody() : nullptr;
    if (body && std::fabs(body->GetTransform().m[3][2] - (placed.z + 1.0f)) < 1e-4f) ++followed;
  }
  crate->SetGlobalPosition(placed, true, true);
  TBL_UpdatePhysicsPosition(table);
  TBL_LinkDestroy(table, link);
  ReportLine("object table lifted %u of the crate's %u physics bodies with it", followed, phy->GetBodyCount());
}

// The reaper's walk over the crate's box shape (kind 5): from the middle of its upper face
// along +x, down its +x side and onto its bottom, where +x leads back: the walk ends on the
// bottom's edge, one box height lower and half a box further along.
void ReportCrateReaperWalk(GameObject* crate) {
  auto* phy = crate && crate->transforms ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0))
                                         : nullptr;
  const PhyShapeView* shape = phy ? phy->GetShape(0) : nullptr;
  if (!shape) return;
  const mth::Vector3 start = shape->referencePoint;
  const mth::Vector3 along = {1.0f, 0.0f, 0.0f}, down = {0.0f, 0.0f, -1.0f};
  const s64 result = RAY_ReaperCast(crate, &along, &down, 5);
  const RayQuery& end = RayLibrary::MeshReaperResult();
  ReportLine("reaper over the crate's box shape: result %lld, ended on face %d, %.2f lower and %.2f along x",
             static_cast<long long>(result), end.triangle, start.z - end.position.z, end.position.x - start.x);
}

// The sample's hung box: a post and a box joined by a hinge in one physics object. How many
// of its constraints have their joint, how far the swinging box keeps from the hinge, and
// its action 1, which makes the box heavier.
void ReportHungBox() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kHungBoxObject);
  auto* phy = object && object->transforms
                  ? dynamic_cast<PhyModifier*>(object->GetModifierUncached(PhyModifier::kType, 0))
                  : nullptr;
  physics::Body* post = phy && phy->GetBody(0) ? phy->GetBody(0)->GetPhysicsBody() : nullptr;
  physics::Body* box = phy && phy->GetBody(1) ? phy->GetBody(1)->GetPhysicsBody() : nullptr;
  if (!post || !box) {
    ReportLine("physics-object hung box missing");
    return;
  }
  u32 joints = 0;
  for (u32 i = 0; i < phy->m_constraints.Count(); ++i)
    if (phy->m_constraints[i]->m_joint) ++joints;
  // The box's body writes itself back to the object: the hinge is placed by the post.
  const mth::Vector3 hinge = mth::TransformPoint({0.0f, 0.0f, -1.0f}, post->GetTransform());
  const mth::Vector3 arm = box->GetWorldCenterOfMass() - hinge;
  ReportLine("physics-object joints: %u of %u constraint(s), the hung box %.2f from its hinge", joints,
             phy->m_constraints.Count(), std::sqrt(arm.x * arm.x + arm.y * arm.y + arm.z * arm.z));
  phy->TriggerAction(1, 0.0f);
  ReportLine("physics-object action 1 applied: hung box mass %.2f", box->GetMass());
}

// The crate's action 1 watches the crate: started when the world is loaded, it applies (and
// damps the crate) on the frame the crate first touches its ground.
PhyModifier* CratePhysics() {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  return crate ? dynamic_cast<PhyModifier*>(crate->GetModifierUncached(PhyModifier::kType, 0)) : nullptr;
}

}  // namespace

void WatchCrateTouch() {
  if (PhyModifier* phy = CratePhysics()) phy->TriggerAction(1, 0.0f);
}

namespace {

void ReportCrateTouchWatch() {
  PhyModifier* phy = CratePhysics();
  physics::Body* body = phy && phy->GetBody(0) ? phy->GetBody(0)->GetPhysicsBody() : nullptr;
  if (!body || !phy->m_actions.Count()) return;
  ReportLine("physics-object crate's touch watch %s: linear damping %.2f",
             phy->m_actions[0]->IsRunning() ? "still waiting" : "applied", body->GetLinearDamping());
}

}  // namespace

void ReportPhysicsObjects() {
  GameObject* crate = FindWorldObject(WorldManager::Get(), kCrateObject);
  if (crate && crate->transforms)
    ReportLine("physics-object crate at height %.2f", crate->GetWorldTransform()->position.z);
  else
    ReportLine("physics-object crate missing");
  ReportCrateFollowingObjectTable(crate);
  ReportCrateReaperWalk(crate);
  ReportCrateTouchWatch();
  ReportHungBox();
}

namespace {

// The sample's event zones: the first zone's overlaps in the event-zone world's last step (the
// second zone's box on its layer; the third zone, on another layer, lies apart).

}  // namespace

void ReportEventZones() {
  ZdeModifier* zone = ZdeModifier::OfObject(FindWorldObject(WorldManager::Get(), kFirstZoneObject), 0);
  if (!zone) return;
  u32 touching[8];
  ReportLine("event zones touching: %u", zone->CollectOverlapping(touching, 8, false, false));
}

namespace {

// The physics library as the published physics service runs it.
// The sample's dynamics object: nothing under it stops it, so its own step lets it fall freely
// from where it was placed; the speed it gained over the height it lost gives its gravity,
// whatever the frame times were.

}  // namespace

void ReportDynamics() {
  GameObject* object = FindWorldObject(WorldManager::Get(), kDynamicsObject);
  auto* body = object ? dynamic_cast<DynModifier*>(object->GetModifierUncached(DynModifierBase::kType, 0)) : nullptr;
  if (!body) return;
  ObjectTransform start;
  object->GetWorldInitTransform(start);
  const f32 drop = start.position.z - object->GetWorldTransform()->position.z;
  const f32 speed = mth::Length(body->velocity);
  if (drop > 0.0f && !(body->state & DynModifier::kOnGround))
    ReportLine("dynamics object of %u shape(s) falling freely from height %.2f: speed squared over twice the drop %.2f, "
               "flags 0x%X",
               body->ShapeCount(), start.position.z, speed * speed / (2.0f * drop), body->state);
  else
    ReportLine("dynamics object of %u shape(s) %sat height %.2f, flags 0x%X", body->ShapeCount(),
               (body->state & DynModifier::kOnGround) ? "on the ground " : "", object->GetWorldTransform()->position.z,
               body->state);
  // Its script sets the ground stop model's minimum speed through the DYN_ library.
  ReportLine("dynamics object's stop model: minimum speed %.2f", body->MinSpeed);
}

}  // namespace tour

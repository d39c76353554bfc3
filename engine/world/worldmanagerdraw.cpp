// The update pass and the draw stage. The update pass walks the 64 update lists in rank
// order like the apply pass (a parity bit per object, compared with secondParity, marks
// the objects done in this pass), then updates the world-level modifiers while the job
// worker runs what the walk queued. The draw stage, under the world mutex, builds one
// render-view record per active camera view plus the extra views that viewpoint
// modifiers queued, hands them to the renderer and starts the renderer's frame.
#include <atomic>
#include <cstdint>

#include "contrib/rx3/sources/core/rx3_renderer.h"
#include "engine/base/jobs/jobscheduler.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/timer/timer.h"
#include "engine/types/renderparamblender.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "engine/world/world.h"
#include "engine/world/worldmanager.h"
#include "keel/memory/ref32.h"

namespace {

constexpr u32 kStForceUpdate = 0x80000;
constexpr u32 kViewSkipped = 0x80;
constexpr u32 kViewSmallA = 0x800;   // 16 x 16 view, kind 1
constexpr u32 kViewSmallB = 0x1000;  // 16 x 16 view, kind 2
constexpr u32 kViewNoExtras = 0x20;  // no object view updates, no extra views
constexpr u32 kViewNoFlag20 = 0x800000;
constexpr u8 kRecordKindMask = 0xC0;
constexpr u8 kRecordKindShift = 6;
constexpr u8 kRecordFlag20 = 0x20;
constexpr u32 kViewCallbackKind = 5;
constexpr u32 kViewCallbackBytes = 140;
constexpr u32 kSharedCommandList = 4;
constexpr s32 kSmallViewSize = 16;
constexpr f32 kFixedFieldOfView = 1.5707964f;  // pi/2
constexpr f32 kMirrorOffset = 0.005f;
// A chain longer than any pool could hold means a cycle: stop climbing.
constexpr u32 kMaxUpdateClimb = 1u << 20;

QexUserManagerImplementation* DrawNotifier() {
  return static_cast<QexUserManagerImplementation*>(QexUserManager::Get());
}

bool UpdatedThisPass(const GameObject* o, u32 parityBit) {
  return !(o->statusFlags & kStForceUpdate) && (o->statusFlags & GameObject::kStUpdateParity) == parityBit;
}

}  // namespace

// --- The update pass ---------------------------------------------------------------------

void WorldManager::UpdatePass() {
  QexUserManagerImplementation* users = DrawNotifier();
  if (users) users->NotifyRenderPassBegin();
  if (renderParams) renderParams->ClearFrameSets();
  WalkUpdateLists();
  // Job producers leave room for this marker and signal; a signal the ring did not take is
  // not waited for (it would never come).
  JobList* jobs = JobScheduler::GetMainList();
  const bool signalled = jobs && jobs->PushMarker(true) && jobs->PushSignal(kUpdateDoneSignal);
  for (u32 w = 0; w < worlds.Count(); ++w)
    if (World* world = static_cast<World*>(worlds[w])) world->UpdateWorldModifiers();
  if (signalled) JobScheduler::WaitJobEvent(kUpdateDoneSignal);
  if (users) users->NotifyRenderPassEnd();
}

void WorldManager::WalkUpdateLists() {
  const u32 parityBit = secondParity == 1 ? GameObject::kStUpdateParity : 0;
  for (PointerArray& list : updateLists) {
    const u32 n = list.Count();
    // An Update may remove objects from this list: the current end bounds the walk too.
    for (u32 i = 0; i < n && i < list.Count();) {
      auto* o = static_cast<GameObject*>(list[i]);
      if (!o || UpdatedThisPass(o, parityBit)) {
        ++i;
        continue;
      }
      bool climbed = false;
      for (u32 steps = 0; o->ownerGroup && steps < kMaxUpdateClimb; ++steps) {
        GameObject* owner = o->ownerGroup->OwnerObject();
        if (!owner || UpdatedThisPass(owner, parityBit)) break;
        o = owner;
        climbed = true;
      }
      for (u32 steps = 0; steps < kMaxUpdateClimb; ++steps) {
        GameObject* father = o->GetFather();
        if (!father || UpdatedThisPass(father, parityBit) || father->ownerGroup != o->ownerGroup) break;
        o = father;
        climbed = true;
      }
      o->statusFlags = (o->statusFlags & ~(kStForceUpdate | GameObject::kStUpdateParity)) | parityBit;
      if (UpdateObjectSectorActivity(o)) {
        const u8 rank = o->renderRank;
        o->UpdateModifiers(false);
        if (climbed || o->renderRank != rank) continue;
      } else if (climbed) {
        continue;
      }
      ++i;
    }
  }
  secondParity = secondParity == 0 ? 1 : 0;
}

// --- The draw stage ----------------------------------------------------------------------

void WorldManager::LockWorld() { worldLock.Enter(); }
void WorldManager::UnlockWorld() { worldLock.Leave(); }

void WorldManager::DrawFrame(u32 target, u32 notify) {
  LockWorld();
  QexUserManagerImplementation* users = notify ? DrawNotifier() : nullptr;
  if (users) users->NotifyDrawBegin();
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if (!renderer || !renderer->IsThreaded()) UpdatePass();
  // A movie thread may set the word at any time (the movie player).
  if (!std::atomic_ref<u32>(drawSuspended).load(std::memory_order_relaxed)) {
    if (renderer) renderer->WaitRenderThread();
    ProcessDirtyObjects();
    ExecuteCommands();
    BuildViews(target);
    if (renderer) renderer->RunFrame(target, 0);
    if (users) users->NotifyDrawEnd();
    if (renderer) renderer->CountDownTimers(FrameTimer::GetDeltaTime());
  }
  UnlockWorld();
}

void WorldManager::BuildViews(u32 target) {
  for (u32 i = 0; i < kViewCount; ++i) {
    if (m_Views[i].viewFlags & kViewSkipped) continue;
    BuildView(&m_Views[i], target, i);
  }
}

void WorldManager::PrepareRendererView(WorldView* view, RenderViewRecord* record) {
  view->ApplyToCamera(*record);
  view->viewport.SetFromScreenFractions(view->screenRect[0], view->screenRect[1], view->screenRect[2],
                                        view->screenRect[3]);
  record->mainCameraMatrix = m_Views[0].camera.GetMatrix();
}

void WorldManager::BuildView(WorldView* view, u32, u32 index) {
  RX3_SetCurrentCommandList(index);
  u32 callbackRecord[kViewCallbackBytes / sizeof(u32)] = {};
  callbackRecord[0] = index;
  BroadcastCallback(kViewCallbackKind, callbackRecord);

  RenderViewRecord record{};
  record.flags &= static_cast<u8>(~RenderViewRecord::kExtraView);
  record.listIndex = index;
  record.viewIndex = index;
  record.tail[0] = record.tail[1] = 0;
  SetupViewRender(view, &view->viewport, &record);
  record.flags &= static_cast<u8>(~kRecordKindMask);

  RX3_Viewport& out = record.viewport;
  if (view->viewFlags & (kViewSmallA | kViewSmallB)) {
    out.screenX = out.screenY = 0;
    out.screenWidth = out.screenHeight = kSmallViewSize;
    out.left = out.top = 0;
    out.width = out.height = kSmallViewSize;
    out.UpdateCentre();
    out.camera = view->camera;
    out.maskLow = view->renderMaskLow;
    out.maskHigh = view->renderMaskHigh;
    const u8 kind = (view->viewFlags & kViewSmallA) ? 1 : 2;
    record.flags |= static_cast<u8>(kind << kRecordKindShift);
  } else {
    const RX3_Viewport& in = view->viewport;
    out.screenX = in.screenX;
    out.screenY = in.screenY;
    out.screenWidth = in.screenWidth;
    out.screenHeight = in.screenHeight;
    out.width = in.width;
    out.height = in.height;
    out.left = in.left;
    out.top = in.top;
    out.centreX = in.centreX;
    out.centreY = in.centreY;
    out.maskLow = in.maskLow;
    out.maskHigh = in.maskHigh;
    out.camera = view->camera;
  }

  if (!(view->viewFlags & kViewNoExtras)) {
    UpdateObjectViews();
    for (u32 k = 0; k < extraViewCount && k < kMaxExtraViews; ++k) BuildExtraView(&extraViews[k], record);
    extraViewCount = 0;
  }
  if (view->viewFlags & kViewNoFlag20)
    record.flags &= static_cast<u8>(~kRecordFlag20);
  else
    record.flags |= kRecordFlag20;
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SubmitView(record);
  RX3_SetCurrentCommandList(kSharedCommandList);
}

void WorldManager::UpdateObjectViews() {
  const u32 n = list2000.Count();
  for (u32 i = 0; i < n && i < list2000.Count(); ++i) {
    auto* o = static_cast<GameObject*>(list2000[i]);
    if (o && UpdateObjectSectorActivity(o)) o->UpdateViews();
  }
}

void WorldManager::AddExtraView(const ExtraViewRecord& record, const ObjectTransform& cameraTransform) {
  RX3_Renderer* renderer = RX3_Renderer::Get();
  if ((renderer && renderer->RefusesExtraViews()) || extraViewCount >= kMaxExtraViews) return;
  ExtraViewRecord& slot = extraViews[extraViewCount];
  slot = record;
  const mth::Matrix44& r = cameraTransform.rotation;
  const mth::Vector3 x = r.GetRow(0), y = r.GetRow(1), z = r.GetRow(2);
  slot.cameraMatrix.SetRow(0, x, 0.0f);
  slot.cameraMatrix.SetRow(1, {-z.x, -z.y, -z.z}, 0.0f);
  slot.cameraMatrix.SetRow(2, y, 0.0f);
  slot.cameraMatrix.SetRow(3, cameraTransform.position, 1.0f);
  ++extraViewCount;
}

void WorldManager::BuildExtraView(ExtraViewRecord* extra, const RenderViewRecord& base) {
  RenderViewRecord r = base;
  r.flags |= RenderViewRecord::kExtraView | RenderViewRecord::kPerspective;
  RX3_View& camera = r.viewport.camera;
  camera.SetFieldOfView(extra->kind == ExtraViewRecord::kKindFixedFieldOfView
                            ? kFixedFieldOfView
                            : WorldView::ClampFieldOfView(extra->fieldOfView));
  camera.SetRawFieldOfView(extra->fieldOfView);
  r.viewport.width = static_cast<s32>(extra->width);
  r.viewport.height = static_cast<s32>(extra->height);
  r.viewport.left = r.viewport.top = 0;
  if (extra->kind == ExtraViewRecord::kKindMirror) {
    const mth::Vector3 n = extra->cameraMatrix.GetRow(1);
    const mth::Vector3 p = extra->cameraMatrix.GetRow(3);
    const f32 d = kMirrorOffset - (n.x * p.x + n.y * p.y + n.z * p.z);
    extra->mirrorPlane[0] = n.x;
    extra->mirrorPlane[1] = n.y;
    extra->mirrorPlane[2] = n.z;
    extra->mirrorPlane[3] = d;
    mth::Matrix44 reflection, composed, matrix;
    reflection.SetReflection(n.x, n.y, n.z, d);
    composed.Compose(reflection, base.viewport.camera.GetInverse());
    matrix.InvertRigid(composed);
    camera.SetMatrix(matrix);
  } else {
    camera.SetMatrix(extra->cameraMatrix);
  }
  r.extraView = *extra;
  // A viewpoint's target texture receives the picture (it shares the view's target).
  r.userTexture = static_cast<RX3_Texture*>(Keel::FromRef32(extra->words[ExtraViewRecord::kWordTexture]));
  if (RX3_Renderer* renderer = RX3_Renderer::Get()) renderer->SubmitView(r);
}

// --- Whole-world refreshes ---------------------------------------------------------------

void WorldManager::UpdateAllRenderObjects(u32 mask) {
  const u32 n = objects.Count();
  for (u32 i = 0; i < n && i < objects.Count(); ++i) {
    auto* o = static_cast<GameObject*>(objects[i]);
    if (o && !o->ownerGroup && !(o->statusFlags & GameObject::kStAttachedChild)) o->UpdateRenderObjects(mask);
  }
}

void WorldManager::UpdateAllSectors() {
  const u32 n = objects.Count();
  for (u32 i = 0; i < n && i < objects.Count(); ++i)
    if (auto* o = static_cast<GameObject*>(objects[i])) o->UpdateSectors();
}

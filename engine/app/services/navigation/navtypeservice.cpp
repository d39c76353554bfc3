/*
 * Forwards what the navigation types ask for to the editor service, and link switching straight to
 * the navigation service. The usual path through a method is to resolve the service, turn the
 * listener or obstacle into the game object that keys its instance, and pass the call on. A
 * missing service makes a call do nothing or answer false or 0, so callers need no check of their
 * own. The class holds no state beyond its two service pointers, which stay as the constructor set
 * them.
 */
#include "engine/app/services/navigation/navtypeservice.h"

#include "engine/app/services/navigation/navigationeditor.h"
#include "engine/app/services/navigation/navigationservice.h"
#include "engine/base/modules/classmanager.h"
#include "engine/types/nav/navobstacle.h"
#include "tovar/types/navtypes.h"

namespace navigation {

// A pointer given at construction wins; otherwise the service is looked up by name on every call
// and the result is not stored. The cast is unchecked, so whatever is published under this name
// must be an EditorImplementation. Callers must handle null.
EditorImplementation* TypeService::Editor() const {
  return m_Editor ? m_Editor : static_cast<EditorImplementation*>(com::FindService("navigation::EditorInterface"));
}

Implementation* TypeService::Navigation() const {
  return m_Navigation ? m_Navigation : static_cast<Implementation*>(com::FindService("navigation::Interface"));
}

bool TypeService::ReadNavMeshes(StreamReader& reader, Array<u64>* ids) {
  EditorImplementation* editor = Editor();
  return editor && editor->LoadMeshList(reader, ids);
}

// Answers the editor service's availability check for this id; this method keeps no record of the
// id, so nothing here pairs it with a later release.
bool TypeService::AcquireNavMesh(u64 id) {
  EditorImplementation* editor = Editor();
  return editor && editor->IsMeshAvailable(id);
}

void TypeService::ReleaseNavMeshes(const Array<u64>& ids) {
  if (EditorImplementation* editor = Editor()) editor->UnloadMeshes(ids);
}

// Unlike the attach call below, a listener without an anchor is not refused: the meshes are handed
// on with a null owner.
void TypeService::BindMeshes(const Array<u64>& ids, NavMeshListener* listener) {
  if (EditorImplementation* editor = Editor()) editor->HoldMeshes(ids, listener ? listener->Anchor() : nullptr);
}

// The instance has to exist before it can take a transform or meshes, so a failure to add it stops
// the call before anything is assigned. False also covers a null listener and one without an
// anchor.
bool TypeService::AttachMeshesToListener(const Array<u64>& ids, NavMeshListener* listener) {
  EditorImplementation* editor = Editor();
  GameObject* anchor = listener ? listener->Anchor() : nullptr;
  if (!editor || !anchor || !editor->AddEditorInstance(anchor)) return false;
  editor->SetInstanceTransform(anchor, listener->GetAnchorMatrix());
  editor->AssignMeshesToInstance(ids, anchor);
  return true;
}

bool TypeService::AttachMeshesToWorld(const Array<u64>& ids, NavMeshListener* listener) {
  EditorImplementation* editor = Editor();
  // Only a missing editor service gives false. Without a listener or anchor there is nothing to
  // release, and the call still answers true.
  if (!editor) return false;
  // Meshes an anchor held before go back to the world's origin.
  if (GameObject* anchor = listener ? listener->Anchor() : nullptr) editor->ReleaseMeshesOfInstance(ids, anchor);
  return true;
}

void TypeService::AddListener(NavMeshListener*) {
  // The listener's instance is made when meshes are attached to its anchor.
}

// Counterpart of the instance made in AttachMeshesToListener. The anchor is read from the listener
// here, so it must still be set when the listener is removed.
void TypeService::RemoveListener(NavMeshListener* listener) {
  EditorImplementation* editor = Editor();
  if (GameObject* anchor = listener ? listener->Anchor() : nullptr; editor && anchor) editor->RemoveEditorInstance(anchor);
}

void TypeService::SetListenerTransform(NavMeshListener* listener, const mth::Matrix44& m) {
  EditorImplementation* editor = Editor();
  if (GameObject* anchor = listener ? listener->Anchor() : nullptr; editor && anchor) editor->SetInstanceTransform(anchor, m);
}

void TypeService::SetListenerTransform(NavObstacle* obstacle, const mth::Matrix44& m) {
  EditorImplementation* editor = Editor();
  if (GameObject* object = obstacle ? obstacle->Object() : nullptr; editor && object) editor->SetInstanceTransform(object, m);
}

// The owner object is the key of the instance; the later transform, patch and unregister calls
// find it through the same object. 0 means nothing was registered.
u32 TypeService::RegisterObstacle(NavObstacle* obstacle) {
  EditorImplementation* editor = Editor();
  GameObject* object = obstacle ? obstacle->Object() : nullptr;
  return editor && object ? editor->AddObjectInstance(object, obstacle) : 0;
}

void TypeService::UnregisterObstacle(NavObstacle* obstacle, bool flag) {
  EditorImplementation* editor = Editor();
  if (GameObject* object = obstacle ? obstacle->Object() : nullptr; editor && object)
    editor->RemoveObjectInstance(object, flag);
}

bool TypeService::GetObstaclePatches(NavObstacle* obstacle, Array<u64>* ids) {
  EditorImplementation* editor = Editor();
  GameObject* object = obstacle ? obstacle->Object() : nullptr;
  return editor && object && editor->GetMeshesOfKey(object, ids);
}

void TypeService::ProcessDynamicUpdates(f32 seconds, u32 flag) {
  if (EditorImplementation* editor = Editor()) editor->ProcessDynamicOperations(seconds, flag);
}

// Translates a modifier's link record into the descriptor the navigation service takes. Note that
// the direction flag is inverted: oneWay set gives bidirectional 0. The result is the editor
// service's answer, or 0 without that service.
u32 TypeService::AddNavLink(const NavModifier::NavLinkRecord& record) {
  EditorImplementation* editor = Editor();
  if (!editor) return 0;
  LinkDescriptor d{};
  d.clientId = record.id;
  d.kind = record.kind == NavModifier::kKindTwoPositions ? LinkDescriptor::kKindTwoPairs : LinkDescriptor::kKindPair;
  d.area = record.type;
  d.cost = 1;  // bit 0 of the state word: the link starts enabled
  d.bidirectional = record.oneWay ? 0 : 1;
  d.layer = record.layer;
  // Ends 0 and 1 the first positions; for two pairs, ends 2 and 3 the second ones. Each end
  // probes along its reversed normal.
  for (u32 i = 0; i < 4; ++i) {
    // The low bit picks the extremity and the half of the range picks its position: i = 2 reads
    // ends[0].position2 and i = 3 reads ends[1].position2. Ends 2 and 3 are filled for the plain
    // pair kind too; the kind field tells the receiver whether they count.
    const NavModifier::Extremity& e = record.ends[i & 1];
    LinkEndPoint& end = d.ends[i];
    end.position = i < 2 ? e.position : e.position2;
    end.placement[0] = Tovar::kNoTriangle;
    end.placement[1] = e.surface;
    end.placement[2] = 255;
    end.radius = 0.5f;
    // A zero normal gives a zero vector, which LinkEndPoint defines as keeping straight down.
    end.down = {-e.normal.x, -e.normal.y, -e.normal.z};
  }
  return editor->AddNavLink(d);
}

void TypeService::SetLinkProbe(NavLinkProber* prober) {
  if (EditorImplementation* editor = Editor()) editor->SetLinkProbe(prober);
}

// The high half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
// undefined. For example idHigh 1 and idLow 2 give 0x100000002.
u32 TypeService::EnableNavLink(u32 idLow, u32 idHigh, u32 enable) {
  Implementation* navigation = Navigation();
  return navigation ? navigation->SetNavLinkEnabled((u64{idHigh} << 32) | idLow, enable) : 0;
}

// Built on the first call with null pointers, so this instance looks the published services up at
// each use.
TypeService& GetTypeService() {
  static TypeService service;
  return service;
}

}  // namespace navigation

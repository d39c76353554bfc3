#include "engine/world/modifier.h"

#include "engine/base/memory/allocator.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldmanager.h"

namespace {

void FreeNode(ModifierCallback* node) {
  for (u32 b = 0; b < 4; ++b)
    if ((node->nodeFlags & (1u << b)) && node->buffers[b]) mem::AllocatorFree(node->buffers[b]);
  mem::AllocatorFree(node);
}

}  // namespace

Modifier::~Modifier() { FreeCallbacks(); }

void Modifier::Destroy(u32) {
  // The frame-event notice, the handle table and the cinematic list come with their
  // items; the registered variables and the callbacks go here.
  WorldManager::Get().ReleaseVariables(1, this);
  FreeCallbacks();
}

void Modifier::Reinit() {
  const u32 old = flags;
  flags = (flags & ~(kActiveApply | kActiveRender)) | ((flags & kRequestApply) << 1) | ((flags & kRequestRender) << 1);
  if (TypeFlags() & 0x400000)
    flags |= kHasUpdate;
  else
    flags &= ~kHasUpdate;
  flags &= ~kBeyondHysteresis;
  applyDistance = 0;
  applyHysteresis = 0;
  FreeCallbacks();

  const GameObject* object = OwnerObject();
  const bool worldLevel = (flags & kWorldLevel) != 0;
  const bool applied = worldLevel || (object && (object->controlFlags & GameObject::kCtlApplyState));
  const bool rendered = worldLevel || (object && (object->controlFlags & GameObject::kCtlRenderState));
  const u32 applyChange = (old ^ flags) & kActiveApply;
  if (applyChange && applied) OnApplyStateChanged((flags & kActiveApply) != 0, false);
  const u32 renderChange = (old ^ flags) & kActiveRender;
  if (renderChange && rendered) OnRenderStateChanged((flags & kActiveRender) != 0);
}

void Modifier::RefreshGeometry() {
  // The render object's geometry refresh comes with the renderer's object types.
  GetRenderObject();
}

ModifierCallback* Modifier::AddCallback(ModifierCallbackFn function, u32 event, void* b1, void* b2, void* b3,
                                        void* b4, u32 nodeFlags) {
  auto* node = static_cast<ModifierCallback*>(mem::AllocatorAlloc(sizeof(ModifierCallback), 8));
  if (!node) return nullptr;
  *node = {function, event, {b1, b2, b3, b4}, nodeFlags, callbacks, 0};
  callbacks = node;
  return node;
}

void Modifier::CallCallbacks(u32 event, void* data) {
  ModifierCallback** previous = &callbacks;
  while (ModifierCallback* node = *previous) {
    if (node->nodeFlags & ModifierCallback::kDeleted) {
      *previous = node->next;
      FreeNode(node);
      continue;
    }
    if (node->event == event && node->function) node->function(node, data);
    previous = &node->next;
  }
}

void Modifier::RemoveCallback(ModifierCallback* node) {
  for (ModifierCallback** p = &callbacks; *p; p = &(*p)->next) {
    if (*p == node) {
      *p = node->next;
      FreeNode(node);
      return;
    }
  }
}

void Modifier::FreeCallbacks() {
  while (ModifierCallback* node = callbacks) {
    callbacks = node->next;
    FreeNode(node);
  }
}

void Modifier::CopyBaseTo(Modifier* duplicate, void* newOwner) const {
  duplicate->flags = flags;
  duplicate->id = id;
  duplicate->applyDistance = applyDistance;
  duplicate->applyHysteresis = applyHysteresis;
  duplicate->owner = newOwner;
}

GroupModifierBase::GroupModifierBase() {
  typeIndex = kGroupType;
  m_Members.Zero();
  m_Members.Init(sizeof(GameObject*), 4, false);
}

GroupModifierBase::~GroupModifierBase() { m_Members.Free(); }

u32 GroupModifierBase::MemberCount() const { return m_Members.Count(); }

GameObject* GroupModifierBase::Member(u32 index) const { return *static_cast<GameObject**>(m_Members.At(index)); }

bool GroupModifierBase::InsertMember(GameObject* object, s32 position) {
  const u32 count = m_Members.Count();
  const u32 at = (position < 0 || static_cast<u32>(position) > count) ? count : static_cast<u32>(position);
  return m_Members.Insert(at, &object) >= 0;
}

bool GroupModifierBase::RemoveMember(GameObject* object) {
  for (u32 i = 0; i < m_Members.Count(); ++i) {
    if (Member(i) == object) {
      m_Members.RemoveOrdered(i);
      return true;
    }
  }
  return false;
}

bool GroupModifierBase::HasMember(const GameObject* object) const {
  for (u32 i = 0; i < m_Members.Count(); ++i)
    if (Member(i) == object) return true;
  return false;
}

/*
 * Plays child sounds instead of samples. Play picks entries of the container list by its play mode
 * and puts the children into slots, then HandDown chains them to the container, copies its state
 * and starts them. Update spreads volume and cut-offs each frame and watches the children's
 * activity to finish a stop, while the setters forward values to the filled slots at once. A slot
 * can be null between any two calls, because a failed creation or a child's end callback leaves it
 * empty.
 */
#include "slib/objects/containersound.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "slib/core/slibengine.h"
#include "slib/data/containerdata.h"

namespace SLib {

// ReleaseChildren walks the slots, so it has to run before the array is deleted.
ContainerSound::~ContainerSound() {
  Unfollow();
  ReleaseChildren();
  delete[] slots;
  slots = nullptr;
  slotCount = 0;
}

ContainerData* ContainerSound::List() const {
  return data && data->kind == 7 ? static_cast<ContainerData*>(data) : nullptr;
}

// A list of plain sounds gives 0, and a list holding a container that itself holds one gives 2.
// The level cap also ends lists that contain themselves: levels 0 to 15 add one each and level 16
// returns 0, which makes 16.
u32 ContainerSound::NestingDepth(const ContainerData* list, u32 level) {
  if (!list || level >= kMaxNesting) return 0;
  u32 depth = 0;
  for (u32 i = 0; i < list->childCount; ++i) {
    const SoundData* child = list->Child(i);
    if (child && child->kind == 7)
      depth = std::max(depth, 1 + NestingDepth(static_cast<const ContainerData*>(child), level + 1));
  }
  return depth;
}

u32 ContainerSound::Init(EngineBase*, u32) {
  const ContainerData* list = List();
  if (!list) return 0;
  const bool single = list->playMode == ContainerData::kModeRandom || list->playMode == ContainerData::kModeSwitch;
  delete[] slots;
  // Children the list has no entry for are empty: no slot is made for them.
  slotCount = single ? 1 : std::min(list->childCount, list->childSlots);
  slots = new (std::nothrow) SoundObject*[slotCount ? slotCount : 1]();
  if (!slots) {
    slotCount = 0;
    return 0;
  }
  priority = static_cast<u16>(kBasePriority + NestingDepth(list));
  return 1;
}

// ---- Children.

SoundObject* ContainerSound::CreateChild(u32 index) {
  const ContainerData* list = List();
  EngineBase* engine = GetEngine();
  SoundData* childData = list ? list->Child(index) : nullptr;
  if (!childData || !engine) return nullptr;
  // The callback context has to be this ContainerSound pointer, since ChildEndedCallback casts the
  // void pointer straight back to that type; with two base classes, a base pointer could have
  // another address.
  SoundObject* child = engine->CreateInstance(childData, kChildCreation, static_cast<u32>(childData->GetPriority()),
                                              &ChildEndedCallback, this, owner);
  if (!child) return nullptr;
  // A chained child that its table updates itself: the container only hands values down.
  AdoptChild(child);
  child->flags &= ~kFlagParentUpdates;
  return child;
}

void ContainerSound::FillSlot(u32 slot, u32 child) {
  if (slot >= slotCount) return;
  // A child left from an earlier play would otherwise stay in the engine's tables unowned.
  if (SoundObject* old = slots[slot]) {
    // Detaching empties the slot first, so an end callback raised by the release finds no slot and
    // does not detach the child again.
    DetachChild(old);
    old->Release();
  }
  slots[slot] = CreateChild(child);
}

// The first entry whose switch value equals the variable's value wins, so a duplicate further on
// is never chosen. A missing list, engine, variable table or value array gives -1 as well.
s32 ContainerSound::SwitchChoice() const {
  const ContainerData* list = List();
  EngineBase* engine = GetEngine();
  const SoundVariables* variables = engine ? engine->GetSoundVariables() : nullptr;
  if (!list || !variables || !list->switchValues) return -1;
  const u8 value = variables->GetValue(owner, list->switchVariableId);
  for (u32 i = 0; i < list->childCount; ++i)
    if (list->switchValues[i] == value) return static_cast<s32>(i);
  return -1;
}

void ContainerSound::Play(s32 looping) {
  ContainerData* list = List();
  EngineBase* engine = GetEngine();
  if (list) {
    switch (list->playMode) {
      case ContainerData::kModeRandom:
        if (const s32 choice = list->ChooseRandom(); choice >= 0) FillSlot(0, static_cast<u32>(choice));
        break;
      case ContainerData::kModeSwitch:
        if (const s32 choice = SwitchChoice(); choice >= 0) FillSlot(0, static_cast<u32>(choice));
        // m_Following stays set until Unfollow, so playing again does not register the container
        // twice.
        if (list->followFlag && !m_Following && engine && engine->GetSoundVariables()) {
          engine->GetSoundVariables()->Follow(this, list->switchVariableId);
          m_Following = true;
        }
        break;
      case ContainerData::kModeSequence:
        if (list->childCount) {
          // The index lives in the list data, not in the container, so containers sharing the list
          // advance one common sequence. With three children, index 2 becomes 3 % 3 = 0.
          list->sequenceIndex = static_cast<s32>(static_cast<u32>(list->sequenceIndex + 1) % list->childCount);
          FillSlot(0, static_cast<u32>(list->sequenceIndex));
        }
        break;
      default:
        for (u32 i = 0; i < slotCount; ++i) FillSlot(i, i);
        break;
    }
  }
  SoundObject::Play(looping);
  HandDown(engine);
}

// The narrower band wins: a child's low-pass of 8000 under the container's 3000 becomes 3000, and
// a high-pass of 50 under 200 becomes 200. A child with filter type -1 is left alone.
void ContainerSound::CombineCutoffs(SoundObject* child) const {
  if (child->filterType == -1) return;
  child->lowPassCutoff = std::min(child->lowPassCutoff, lowPassCutoff);
  child->highPassCutoff = std::max(child->highPassCutoff, highPassCutoff);
}

// Everything is copied before FrameUpdate and ProcessRequest, so a child's first frame and its
// start already use the container's position, volume and filters. The loop flag is rebuilt from
// zero as the union of the children's, so one looping child is enough to set it.
void ContainerSound::HandDown(EngineBase* engine) {
  loop = 0;
  for (u32 i = 0; i < slotCount; ++i) {
    SoundObject* child = slots[i];
    if (!child) continue;
    child->AttachChained(this, positionSource, positionBone, orientationSource, orientationBone);
    std::memcpy(child->worldOrientation, worldOrientation, sizeof(worldOrientation));
    std::memcpy(child->localOrientation, localOrientation, sizeof(localOrientation));
    child->localPosition = localPosition;
    child->worldPosition = worldPosition;
    child->previousPosition = previousPosition;
    child->velocity = velocity;
    child->volumeOffset += volumeOffset;
    CombineCutoffs(child);
    std::memcpy(child->variables, variables, sizeof(variables));
    child->FrameUpdate(engine);
    child->ProcessRequest();
    // Handing down may end a child at once: its end callback empties the slot.
    if (slots[i]) loop |= slots[i]->loop;
  }
}

// Empties all slots, then fills slot 0 for the new value; if no entry matches, the slots stay
// empty.
void ContainerSound::OnVariableChanged() {
  for (u32 i = 0; i < slotCount; ++i)
    if (SoundObject* child = slots[i]) {
      child->Stop();
      DetachChild(child);
    }
  const s32 choice = SwitchChoice();
  if (choice >= 0 && slotCount) slots[0] = CreateChild(static_cast<u32>(choice));
  HandDown(GetEngine());
}

void ContainerSound::ChildEndedCallback(SoundObject* child, void* container) {
  auto* self = static_cast<ContainerSound*>(container);
  if (!self || !child) return;
  for (u32 i = 0; i < self->slotCount; ++i)
    if (self->slots[i] == child) {
      self->DetachChild(child);
      return;
    }
}

void ContainerSound::DetachChild(SoundObject* child) {
  if (!child) return;
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i] == child) slots[i] = nullptr;
  SoundObject::DetachChild(child);
}

void ContainerSound::ReleaseChildren() {
  for (u32 i = 0; i < slotCount; ++i)
    if (SoundObject* child = slots[i]) {
      DetachChild(child);
      child->Release();
      slots[i] = nullptr;
    }
}

void ContainerSound::Release() {
  Unfollow();
  SoundObject::Release();
  ReleaseChildren();
}

void ContainerSound::Unfollow() {
  if (!m_Following) return;
  m_Following = false;
  EngineBase* engine = GetEngine();
  const ContainerData* list = List();
  if (engine && engine->GetSoundVariables() && list) engine->GetSoundVariables()->Unfollow(this, list->switchVariableId);
}

// ---- The frame.

void ContainerSound::Update(EngineBase* engine) {
  SoundObject::Update(engine);
  if (state == kStateStopped) return;
  for (u32 i = 0; i < slotCount; ++i)
    if (SoundObject* child = slots[i]) {
      child->volumeOffset += volumeOffset;
      CombineCutoffs(child);
    }
  if (state == kStateStopping) {
    bool idle = true;
    for (u32 i = 0; i < slotCount && idle; ++i) idle = !slots[i] || slots[i]->ActivityState() == 0;
    // The root's Stop is called directly because this class's own Stop returns at once in the
    // stopping state.
    if (idle) SoundObject::Stop();
  } else if (state == kStatePlaying) {
    const ContainerData* list = List();
    SoundObject* child = Slot(0);
    // Slot 0 alone decides, even when all children play together. A paused child is not taken as
    // ended.
    if (child && list && !(list->flags & kKeepPlaying) && child->pauseMask == 0 && child->ActivityState() == 0) Stop();
  }
}

void ContainerSound::Stop() {
  startTime = 0.0f;
  if (state == kStateStopped || state == kStateStopping) return;
  state = kStateStopping;
  // Following ends as soon as the stop begins, so a variable change while the children wind down
  // cannot start a new one.
  Unfollow();
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->Request(kRequestStop);
}

// ---- What the children are handed.

void ContainerSound::SetPosition(const mth::Vector3& position) {
  SoundObject::SetPosition(position);
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->SetPosition(position);
}

void ContainerSound::SetOrientation(const f32* rows) {
  SoundObject::SetOrientation(rows);
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->SetOrientation(rows);
}

void ContainerSound::AttachChained(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                                   GameObject* newOrientationSource, u32 newOrientationBone) {
  SoundObject::AttachChained(newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->AttachChained(this, positionSource, positionBone, orientationSource, orientationBone);
}

void ContainerSound::Attach(void* newParent, GameObject* newPositionSource, u32 newPositionBone,
                            GameObject* newOrientationSource, u32 newOrientationBone) {
  SoundObject::Attach(newParent, newPositionSource, newPositionBone, newOrientationSource, newOrientationBone);
  // Even when the container itself is attached rather than chained, its children stay chained to
  // it.
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->AttachChained(this, positionSource, positionBone, orientationSource, orientationBone);
}

// The value reaches just the children now in slots. The container keeps no copy, so children made
// later do not get it from HandDown, unlike the variables.
void ContainerSound::SetParameter(u32 index, f32 value) {
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->SetParameter(index, value);
}

void ContainerSound::SetVariable(u32 index, f32 value) {
  SoundObject::SetVariable(index, value);
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->SetVariable(index, value);
}

// The given mask is ignored: children get the container's own pause bit, so Resume takes back that
// one reason.
void ContainerSound::Pause(u32) {
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->AddPauseMask(kChildPause);
}

void ContainerSound::Resume() {
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i]) slots[i]->RemovePauseMask(kChildPause);
}

// ---- Queries.

f32 ContainerSound::GetDuration() {
  SoundObject* child = Slot(0);
  return child ? child->GetDuration() : 0.0f;
}

// Slot order decides, not the highest value: activities 0, 4 and 1 give 4.
u32 ContainerSound::GetActivity() {
  for (u32 i = 0; i < slotCount; ++i)
    if (slots[i])
      if (const u32 activity = slots[i]->ActivityState()) return activity;
  return 0;
}

}  // namespace SLib

/*
 * Turns the owner object so that one of its axes points at a target object, and loads the settings
 * for this from a file. Update takes the owner's current axes, rebuilds them from the direction to
 * the target and writes them back as a rotation, in the father's space when there is one. The
 * target word comes raw from the file, so PostLoadResolve has to run before Update can use it.
 */
#include "engine/anim/lookatmodifier.h"

#include "engine/base/loa/interface.h"
#include "engine/base/math/transform.h"
#include "engine/base/stream/datafile.h"
#include "engine/base/stream/streamreader.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"
#include "keel/memory/ref32.h"

namespace {

void LookAtSettle(GameObject* object) {
  if (object->statusFlags & GameObject::kStWorldDirty) object->UpdateWorldMatrix(false, false);
}

}  // namespace

Modifier* LookAtModifier::CreatePrototype(u32) { return new LookAtModifier; }

GameObject* LookAtModifier::GetTarget() const { return static_cast<GameObject*>(Keel::FromRef32(m_Target)); }

void LookAtModifier::SetTarget(GameObject* target) { m_Target = Keel::ToRef32(target); }

void LookAtModifier::Destroy(u32 flag) {
  if (loa::Interface* service = loa::GetInterface())
    if (!service->Release(this)) return;  // still used elsewhere
  Modifier::Destroy(flag);
  if (flag) delete this;
}

Modifier* LookAtModifier::Create(void* newOwner, Modifier* existing) {
  auto* instance = static_cast<LookAtModifier*>(existing);
  // A given instance is reused and only its owner changes; the cast is unchecked, so it must be a
  // LookAtModifier.
  if (!instance) instance = new LookAtModifier;
  if (!instance) return nullptr;
  instance->owner = newOwner;
  return instance;
}

Modifier* LookAtModifier::Duplicate(void* newOwner, u32, Modifier* existing) {
  auto* copy = static_cast<LookAtModifier*>(Create(newOwner, existing));
  if (!copy) return nullptr;
  CopyBaseTo(copy, newOwner);
  copy->m_State = m_State;
  copy->m_Method = m_Method;
  copy->m_Axis = m_Axis;
  copy->m_Spare = m_Spare;
  copy->m_Target = m_Target;
  return copy;
}

void LookAtModifier::OnHierarchyChanged(GameObject* object, GameObject* replacement) {
  // Without the first test, a null object would match an empty target and set the replacement. A
  // null replacement clears the target, and Update then leaves the owner alone.
  if (m_Target && GetTarget() == object) SetTarget(replacement);
}

void LookAtModifier::PostLoadResolve() { GameObject::ResolveReference(&m_Target, "Look-at target"); }

void LookAtModifier::Update() {
  GameObject* me = OwnerObject();
  if (!me || !me->transforms) return;
  LookAtSettle(me);
  // With a father the object turns in the father's space.
  GameObject* father = me->GetFather();
  // This choice also decides the space of the direction, the up vector and the final setter; they
  // must agree, or axes of two spaces would be mixed.
  const bool local = father && father->transforms && me->link && me->link->local;
  const ObjectTransform* worked = local ? me->link->local : me->transforms;
  mth::Vector3 x = worked->rotation.GetRow(0), y = worked->rotation.GetRow(1), z = worked->rotation.GetRow(2);

  GameObject* target = GetTarget();
  if (m_State > 1 || !target || target == me || !target->transforms) return;
  LookAtSettle(target);
  mth::Vector3 d = target->transforms->position - me->transforms->position;
  mth::Vector3 up = target->transforms->rotation.GetRow(2);
  if (local) {
    LookAtSettle(father);
    father->transforms->InverseTransformVector(d, d);
    father->transforms->InverseTransformVector(up, up);
  }
  // Axes 3 to 5 are 0 to 2 reversed: axis 4 aims Y along the negated direction, so the owner's -Y
  // side faces the target.
  if (m_Axis >= 3 && m_Axis <= 5) d = d * -1.0f;

  if (m_Method == 0 && m_Axis <= 5) {
    switch (m_Axis % 3) {
      case 0:  // X aims, Z kept
        // Z stays fixed, so X only turns about it and ignores the part of d along Z. With z =
        // (0,0,1) and d = (3,4,5), y becomes (-0.8,0.6,0) and x (0.6,0.8,0).
        y = mth::Normalize(mth::Cross(z, d));
        x = mth::Cross(y, z);
        break;
      case 1:  // Y aims, Z kept
        // The operand order matters: z × d would flip x, and with it y, away from the target.
        x = mth::Normalize(mth::Cross(d, z));
        y = mth::Cross(z, x);
        break;
      default:  // Z aims, Y kept
        x = mth::Normalize(mth::Cross(y, d));
        z = mth::Cross(x, y);
        break;
    }
  } else if (m_Method == 1 && m_Axis <= 5) {
    mth::Matrix44 basis;
    switch (m_Axis % 3) {
      case 0:
        basis.FromSightAndUp(d, up);
        break;
      case 1:
        basis.FromAxesXZ(d, up);
        break;
      default:
        basis.FromAxesYZ(d, up);
        break;
    }
    x = basis.GetRow(0);
    y = basis.GetRow(1);
    z = basis.GetRow(2);
  }

  // An axis above 5 or a method above 1 changes no row, so the current rotation is written back.
  mth::Matrix44 rows;
  rows.SetIdentity();
  rows.SetRow(0, x, 0.0f);
  rows.SetRow(1, y, 0.0f);
  rows.SetRow(2, z, 0.0f);
  if (local)
    me->SetLocalRotation(rows);
  else
    me->SetGlobalRotation(rows, true, true);
}

// --- Loading -------------------------------------------------------------------------------------

bool LookAtModifier::RequestLoad(void* newOwner, u32 key, void** slot, void*) {
  return LoadInPlace(newOwner, key, slot, &LoadLookAtData) != nullptr;
}

void* LoadLookAtData(loa::RequestSlot* slot) {
  if (!slot) return nullptr;
  LookAtModifier prototype;
  auto* look = static_cast<LookAtModifier*>(prototype.Create(Keel::FromRef32(slot->userValue), nullptr));
  if (!look) return nullptr;
  StreamReader reader;
  DataFileHeader header(true);
  if (!look->OpenDataFileInItsOrder(slot->key, reader, header)) {
    delete look;
    return nullptr;
  }
  worldfile::Cursor in(reader, header.Position() + DataFileHeader::kSize + header.PayloadSize());
  look->m_State = in.U8();
  look->m_Method = in.U8();
  look->m_Axis = in.U8();
  look->m_Spare = in.U8();
  look->m_Target = in.U32();
  // Taken before the close, while the reader under the cursor is still open.
  const bool read = in.Ok();
  Modifier::CloseDataFile(reader);
  if (!read) {
    worldfile::Refuse("Look-at file", slot->key, "the file ends inside its fields");
    delete look;
    return nullptr;
  }
  return look;
}

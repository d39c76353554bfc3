/*
 * Reads word lists, parameters, index lists and the weighting graph through a bounded cursor,
 * checking counts against the bytes left before storage is sized. The graph depends on its order
 * of calls: AddObject makes the objects empty, LoadObject fills them and links children by index,
 * and FinishLoad hands old data's own curves to the parents' pairs. The graph owns its objects, a
 * curve has one owner at a time, and copies made by Clone are not entered in the graph.
 */
#include "engine/anim/actionkitrecords.h"

#include <new>

#include "engine/base/math/curve.h"
#include "engine/world/worldfilecursor.h"

namespace {

// A stored curve's version, its four bounds and its key count.
constexpr u32 kLeastCurveBytes = 24;

}  // namespace

bool ActionKitValueList::Read(worldfile::Cursor& in) {
  const u32 count = in.U32();
  // Tested before Resize, so a damaged count cannot ask for huge storage: a count of 10 needs 40
  // bytes left.
  if (!in.Ok() || !in.Fits(count, 4)) return in.Fail();
  // Storage of its own: the list is read into it whatever its count.
  if (!values.Resize(count)) return in.Fail();
  if (count) in.Words(values.Data(), count, "values");
  in.Skip(kReservedBytes);
  return in.Ok();
}

bool ActionKitParameter::Read(worldfile::Cursor& in) {
  second = in.U32();
  in.Skip(kReservedBytes);
  return in.Ok();
}

bool ActionKitIndexList::Read(worldfile::Cursor& in, u32 version) {
  id = version >= kFirstVersionWithWordIds ? in.U32() : in.U16();
  const u32 count = in.U32();
  if (!in.Ok() || !in.Fits(count, 2)) return in.Fail();
  if (!values.Resize(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) values[i] = in.U16();
  return in.Ok();
}

ActionKitGraphObject::~ActionKitGraphObject() { mth::Curve::Destroy(ownCurve); }

mth::Curve* ActionKitGraphObject::GetChildCurve(u32) const { return nullptr; }

bool ActionKitGraphObject::SetChildCurve(u32, mth::Curve*) { return false; }

bool ActionKitGraphObject::SkipReserved(worldfile::Cursor& in, u32 version) {
  // 64 bytes for version 0, 68 for later ones.
  return in.Skip(kReservedBytes + (version != 0 ? kVersionedReservedBytes : 0));
}

mth::Curve* ActionKitGraphObject::LoadCurve(worldfile::Cursor& in) {
  // The curve reader reads its fixed fields whatever is left: they must be there.
  if (!in.Ok() || in.Remaining() < kLeastCurveBytes) {
    in.Fail();
    return nullptr;
  }
  mth::Curve* curve = mth::Curve::Load(in.Reader());
  if (!curve) {
    in.Fail();
    return nullptr;
  }
  // The curve was read straight from the reader, so only this check tells whether it ran past the
  // bound; if so it is freed here.
  if (!in.Check()) {
    mth::Curve::Destroy(curve);
    return nullptr;
  }
  return curve;
}

ActionKitGroup::~ActionKitGroup() {
  for (u32 i = 0; i < children.Count(); ++i) {
    mth::Curve::Destroy(children[i].curve);
    // Loaded children belong to the graph, which deletes them itself; only a copy's children have
    // no other owner.
    if (m_OwnsChildren) delete children[i].child;
  }
}

bool ActionKitGroup::Load(worldfile::Cursor& in, ActionKitGraph& graph) {
  const u32 version = graph.Version();
  const bool childCurves = version >= kFirstVersionWithChildCurves;
  SkipReserved(in, version);
  // The flag byte exists in old data only, so the version test must come first to leave newer data
  // unread.
  if (!childCurves && in.U8() && in.Ok()) {
    ownCurve = LoadCurve(in);
    if (!ownCurve) return false;
  }
  const u32 count = in.U32();
  // The least size of a stored child is 4 bytes of index, plus 1 flag byte in newer data: 10
  // children need 50 bytes there, 40 in old data. Reserving now gives the appends below their
  // room.
  if (!in.Ok() || !in.Fits(count, childCurves ? 5 : 4) || !children.Reserve(count)) return in.Fail();
  for (u32 i = 0; i < count; ++i) {
    const u32 index = in.U32();
    mth::Curve* curve = nullptr;
    if (childCurves && in.U8() && in.Ok()) {
      curve = LoadCurve(in);
      // Pairs already appended keep their curves, which the destructor frees.
      if (!curve) return false;
    }
    if (!in.Ok()) return false;
    ActionKitGraphObject* child = graph.Object(index);
    if (!child || graph.WouldLoop(this, child)) {
      // The curve had to be read to bring the cursor to the next child; with no pair to own it, it
      // is freed.
      mth::Curve::Destroy(curve);
      continue;
    }
    // A child named by several groups ends with the one loaded last as parent, while the earlier
    // groups keep their pairs.
    child->parent = this;
    children.Append({curve, child});
  }
  return true;
}

ActionKitChild* ActionKitGroup::FindChild(const ActionKitGraphObject* child) const {
  // When a child is listed twice, the first pair is the one found.
  for (u32 i = 0; i < children.Count(); ++i)
    if (children[i].child == child) return &children[i];
  return nullptr;
}

ActionKitGraphObject* ActionKitWeightedGroup::Clone() const {
  auto* copy = new (std::nothrow) ActionKitWeightedGroup;
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->parent = parent;
  // Set before any child is cloned, so that deleting the copy on a failure below also frees the
  // children it already has.
  copy->m_OwnsChildren = true;
  if (!copy->children.Reserve(children.Count())) {
    delete copy;
    return nullptr;
  }
  for (u32 i = 0; i < children.Count(); ++i) {
    // Load refuses links that would close a loop, which lets this recursion end. A child listed
    // twice is cloned twice.
    ActionKitGraphObject* child = children[i].child->Clone();
    if (!child) {
      delete copy;
      return nullptr;
    }
    child->parent = copy;
    mth::Curve* curve = mth::Curve::Clone(children[i].curve);
    if (children[i].curve && !curve) {
      // Not in a pair yet, so the copy's destructor would miss it.
      delete child;
      delete copy;
      return nullptr;
    }
    copy->children.Append({curve, child});  // reserved above
  }
  return copy;
}

mth::Curve* ActionKitWeightedGroup::GetChildCurve(u32 position) const {
  return position < children.Count() ? children[position].curve : nullptr;
}

bool ActionKitWeightedGroup::SetChildCurve(u32 position, mth::Curve* curve) {
  if (position >= children.Count()) return false;
  // Setting the curve the pair already holds must not free it, or the pair would keep a dangling
  // pointer.
  if (children[position].curve != curve) mth::Curve::Destroy(children[position].curve);
  children[position].curve = curve;
  return true;
}

ActionKitGraphObject* ActionKitPlainGroup::Clone() const {
  auto* copy = new (std::nothrow) ActionKitPlainGroup;
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->parent = parent;
  return copy;
}

ActionKitGraphObject* ActionKitLeaf::Clone() const {
  auto* copy = new (std::nothrow) ActionKitLeaf;
  if (!copy) return nullptr;
  copy->owner = owner;
  copy->parent = parent;
  copy->parameters[0] = parameters[0];
  copy->parameters[1] = parameters[1];
  return copy;
}

bool ActionKitLeaf::Load(worldfile::Cursor& in, ActionKitGraph& graph) {
  const u32 version = graph.Version();
  SkipReserved(in, version);
  parameters[0] = in.U32();
  parameters[1] = in.U32();
  if (version < kFirstVersionWithChildCurves) {
    in.U32();  // a word nothing uses
    // Unlike a group's, a leaf's own curve has no flag byte before it and must be present.
    ownCurve = LoadCurve(in);
    if (!ownCurve) return false;
  }
  return in.Ok();
}

ActionKitGraph::~ActionKitGraph() {
  // Any order works, because loaded groups do not touch their children when destroyed.
  for (u32 i = 0; i < m_Objects.Count(); ++i) delete m_Objects[i];
}

ActionKitGraphObject* ActionKitGraph::AddObject(u32 kind) {
  ActionKitGraphObject* object = nullptr;
  switch (kind) {
    case ActionKitGraphObject::kWeightedGroup:
      object = new (std::nothrow) ActionKitWeightedGroup;
      break;
    case ActionKitGraphObject::kPlainGroup:
      object = new (std::nothrow) ActionKitPlainGroup;
      break;
    case ActionKitGraphObject::kLeaf:
      object = new (std::nothrow) ActionKitLeaf;
      break;
    default:
      return nullptr;
  }
  if (!object) return nullptr;
  if (!m_Objects.Append(object)) {
    delete object;
    return nullptr;
  }
  object->owner = this;
  return object;
}

bool ActionKitGraph::LoadObject(worldfile::Cursor& in, u32 index) {
  ActionKitGraphObject* object = Object(index);
  if (!object || !object->Load(in, *this)) return false;
  if (object->Kind() == ActionKitGraphObject::kWeightedGroup) {
    const u32 id = in.U32();
    if (!in.Ok()) return false;
    // When an id repeats, the object loaded last holds the entry.
    if (id < kTableSize) m_Table[id] = object;
  }
  return in.Ok();
}

void ActionKitGraph::FinishLoad() {
  if (m_Version >= ActionKitGraphObject::kFirstVersionWithChildCurves) return;
  for (u32 i = 0; i < m_Objects.Count(); ++i) {
    ActionKitGraphObject* object = m_Objects[i];
    const u32 kind = object->Kind();
    // Objects skipped here keep their own curve and free it in their destructor.
    if (!object->ownCurve || !object->parent || kind == ActionKitGraphObject::kPlainGroup) continue;
    ActionKitChild* pair = object->parent->FindChild(object);
    if (!pair) continue;
    mth::Curve::Destroy(pair->curve);
    pair->curve = object->ownCurve;
    // Ownership has passed to the pair; left set, the curve would be freed twice.
    object->ownCurve = nullptr;
  }
}

bool ActionKitGraph::WouldLoop(const ActionKitGroup* group, const ActionKitGraphObject* child) const {
  if (child == group) return true;
  // Walks down from the child, each object once.
  const u32 mark = ++m_VisitMark;
  Array<const ActionKitGraphObject*> pending;
  // Running out of memory answers true, so an unproven link is left out rather than risked.
  if (!pending.Append(child)) return true;
  while (pending.Count()) {
    const ActionKitGraphObject* object = pending[pending.Count() - 1];
    pending.RemoveN(pending.Count() - 1, 1);
    // If group A already holds B and B now names A, the walk starts at A, reaches B and refuses
    // the link.
    if (object == group) return true;
    if (object->visitMark == mark) continue;
    object->visitMark = mark;
    const u32 kind = object->Kind();
    if (kind != ActionKitGraphObject::kWeightedGroup && kind != ActionKitGraphObject::kPlainGroup) continue;
    const auto* inner = static_cast<const ActionKitGroup*>(object);
    for (u32 i = 0; i < inner->children.Count(); ++i)
      if (!pending.Append(inner->children[i].child)) return true;
  }
  return false;
}

/*
 * Keeps the flags, links and caches of a display tree consistent as objects are placed, changed
 * and removed, and reads the clip-event and filter bytes of placements. Setters write the new
 * state, mark what is dirty and go through Invalidate, or through InvalidateForMove when shifting
 * the render data may be enough. Blend mode and visibility are cached per object, so a change is
 * pushed down to the descendants at once. Walks over a subtree use an explicit stack, a list or
 * the sibling and parent links instead of recursion. Removal unlinks objects here and leaves their
 * destruction to the owning list.
 */
#include "wisp/core/displayobject.h"

#include <cstring>
#include <vector>

#include "wisp/core/displaylist.h"
#include "wisp/core/framequeue.h"
#include "wisp/core/movieclip.h"

namespace Wisp {

// The members are set before the walk because Walk reads them; with null data it visits nothing
// and the handled mask stays 0.
void ClipEvents::Install(const u8* data, u32 length) {
  m_Data = data;
  m_Length = data ? length : 0;
  m_Handled = 0;
  Walk([this](u32 flags, u32, const u8*, u32) {
    m_Handled |= flags;
    return true;
  });
}

// Records are queued in data order, and one record is queued once even when several of its events
// are in mask. The key code is not looked at here.
bool ClipEvents::Send(MovieClip* clip, u32 mask, FrameQueue& queue) const {
  bool handled = false;
  Walk([&](u32 flags, u32, const u8* actions, u32 size) {
    if (flags & mask) {
      handled = true;
      queue.Append(actions, -1, clip, -1, nullptr, size);
    }
    return true;
  });
  return handled;
}

// The result includes the count byte, so an empty list gives 1 and 0 can only mean failure. One
// blur gives 1 + 1 + 9 = 11. An unknown id fails the whole list, since its size cannot be known.
u32 ParseFilterList(const u8* data, u32 length) {
  if (!data || length < 1) return 0;
  const u32 count = data[0];
  u32 at = 1;
  for (u32 i = 0; i < count; ++i) {
    if (at >= length) return 0;
    const u32 id = data[at++];
    u32 size = 0;
    switch (id) {
      case 0: size = 23; break;  // drop shadow
      case 1: size = 9; break;   // blur
      case 2: size = 15; break;  // glow
      case 3: size = 27; break;  // bevel
      case 5: {                  // convolution
        if (at + 2 > length) return 0;
        // The first two bytes are the matrix sides: 3 by 3 gives 2 + 4 + 4 + 36 + 4 + 1 = 51.
        size = 2 + 4 + 4 + data[at] * data[at + 1] * 4u + 4 + 1;
        break;
      }
      case 6: size = 80; break;  // colour matrix
      case 4:
      case 7: {  // gradient glow, gradient bevel
        if (at >= length) return 0;
        // The first byte counts the gradient's colours, 5 bytes each: 3 colours give 1 + 15 + 19 =
        // 35.
        size = 1 + data[at] * 5u + 19;
        break;
      }
      default: return 0;
    }
    // Here at is never above length, so the subtraction cannot wrap.
    if (size > length - at) return 0;
    at += size;
  }
  return at;
}

void DisplayObject::Init(DisplayList* list) {
  // Must come before the assignment, which overwrites the pointers that own the render data. The
  // counts held by name and character are not given back here, so they must be gone already.
  FreeRenderData();
  *this = DisplayObject();
  owner = list;
  transform.Reset();
  flags = kVisible;
  flags2 = kEffectivelyVisible;
}

void DisplayObject::Invalidate() {
  ++invalidations;
  if (textField) textField->MarkLayout();
  flags2 &= ~kMovedOnly;
  if (flags & kUsedAsMask) flags2 |= kGeometryDirty;
  flags |= kInvalidated;
  ReleaseMaskStencil();
}

void DisplayObject::InvalidateForMove() {
  // Read before Invalidate, which changes both flags. Two moves in a row stay moved-only; a scale
  // followed by a move finds kInvalidated without kMovedOnly and rebuilds.
  const bool onlyMoved = !(flags & kInvalidated) || (flags2 & kMovedOnly);
  Invalidate();
  // A clip running to a frame of its own (seeking) places through frames it skips, and a
  // field whose text overflowed is drawn again: both rebuild rather than shift.
  const bool seeking = clip && (clip->PlayFlags() & MovieClip::kSeeking);
  if (onlyMoved && !seeking && !(textField && textField->Overflowed())) flags2 |= kMovedOnly;
}

void DisplayObject::SetMatrix(const Matrix& m) {
  transform.dirty |= PlainDisplayTransform::kMatrixDirty;
  if (Matrix::SameLinearPart(m, transform.matrix)) {
    // Only the translation: the render data can be shifted.
    transform.matrix.tx = m.tx;
    transform.matrix.ty = m.ty;
    InvalidateForMove();
    return;
  }
  transform.matrix = m;
  Invalidate();
}

void DisplayObject::SetColorTransform(const ColorTransform& c) {
  transform.color = c;
  transform.dirty |= PlainDisplayTransform::kColorDirty;
  Invalidate();
}

void DisplayObject::SetBlendMode(u8 mode) {
  blendMode = mode;
  // One step up is enough, because the parent's own inheritedBlend is kept current. Under a parent
  // with mode 0 that inherits 3, setting 0 hands 3 to the children and setting 5 hands them 5.
  inheritedBlend = parent ? (parent->blendMode ? parent->blendMode : parent->inheritedBlend) : 0;
  PropagateBlend(mode ? mode : inheritedBlend);
}

void DisplayObject::PropagateBlend(u8 mode) {
  // Explicit stack: script can nest clips deeper than the call stack allows.
  std::vector<std::pair<DisplayObject*, u8>> stack{{this, mode}};
  while (!stack.empty()) {
    const auto [o, inherited] = stack.back();
    stack.pop_back();
    for (DisplayObject* c = o->firstChild; c; c = c->next) {
      c->inheritedBlend = inherited;
      // A child with its own mode is not entered: its subtree already inherits that mode.
      if (!c->blendMode) stack.push_back({c, inherited});
    }
  }
}

void DisplayObject::SetColorChannel(u32 channel, bool add, s16 value) {
  transform.dirty |= PlainDisplayTransform::kColorDirty;
  // The mask keeps the index within four channels, so 5 addresses channel 1.
  ColorChannel& c = transform.color.channels[channel & 3];
  s16& slot = add ? c.add : c.multiplier;
  if (transform.color.IsIdentity() && slot == value) return;
  slot = value;
  transform.color.ComputeFlags();
}

void DisplayObject::SetVisible(bool visible) {
  flags = static_cast<u8>(visible ? flags | kVisible : flags & ~kVisible);
  // An ancestor hides this object, so its descendants are already off and only the own bit
  // changes.
  if (!(flags2 & kEffectivelyVisible)) return;
  std::vector<DisplayObject*> stack{this};
  while (!stack.empty()) {
    DisplayObject* o = stack.back();
    stack.pop_back();
    for (DisplayObject* c = o->firstChild; c; c = c->next) {
      if (((c->flags2 & kEffectivelyVisible) != 0) == visible) continue;
      c->SetEffectivelyVisible(visible);
      // Below a child that is hidden itself nothing changes, whichever way its ancestors switch.
      if (c->flags & kVisible) stack.push_back(c);
    }
  }
}

void DisplayObject::ReleaseMaskLink() {
  DisplayObject* other = maskLink;
  maskLink = nullptr;
  if (!other) return;
  other->maskLink = nullptr;
  // Cleared before Invalidate, which would otherwise set kGeometryDirty for an object that is no
  // longer a mask.
  other->flags &= ~kUsedAsMask;
  other->Invalidate();
}

bool DisplayObject::HasUnloadHandler() const {
  const DisplayObject* o = this;
  while (o) {
    // Only an own clip counts; a child running under its parent's clip would otherwise report the
    // parent's handler.
    if (MovieClip* own = o->OwnClip(); own && (own->Events().Handled() & kClipEventUnload)) return true;
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o != this && !o->next) o = o->parent;
    if (o == this) break;
    o = o->next;
  }
  return false;
}

// The argument says what the ancestors allow; the own visible bit is left alone and only decides
// what the children get.
void DisplayObject::SetEffectiveVisibility(bool visible) {
  DisplayObject* o = this;
  bool on = visible;
  for (;;) {
    if (on) o->flags2 |= kEffectivelyVisible; else o->flags2 &= ~kEffectivelyVisible;
    if (o->firstChild) {
      o = o->firstChild;
    } else {
      while (o != this && !o->next) o = o->parent;
      if (o == this) return;
      o = o->next;
    }
    // Parents are written before their children in this walk, so the parent's answer is already
    // the new one.
    on = o->parent->IsVisibleInTree();
  }
}

MovieClip* DisplayObject::OwnClip() const { return clip && clip->Object() == this ? clip : nullptr; }

u8 DisplayObject::Kind() const { return character ? character->kind : 0xFF; }

Rect DisplayObject::GetBounds(bool world) const {
  // The subtree's content under each object's matrix, walked with an explicit stack (a
  // tree may be deeper than the call stack allows).
  struct Entry {
    const DisplayObject* object;
    Matrix matrix;
  };
  Rect out;
  std::vector<Entry> stack{{this, transform.matrix}};
  if (world) Matrix::Concat(transform.matrix, GetParentWorldState(), stack[0].matrix);
  while (!stack.empty()) {
    const Entry e = stack.back();
    stack.pop_back();
    const Rect content = e.object->GetContentRect();
    if (!content.IsEmpty()) {
      Rect r;
      Matrix::TransformRect(e.matrix, content, r);
      Rect::Union(out, r, out);
    }
    if (e.object->Kind() == Character::kEditText) continue;  // what lies below a field is not its extent
    for (const DisplayObject* c = e.object->firstChild; c; c = c->next) {
      Entry child{c, {}};
      Matrix::Concat(c->transform.matrix, e.matrix, child.matrix);
      stack.push_back(child);
    }
  }
  return out;
}

Matrix DisplayObject::GetParentWorldState() const {
  Matrix m;
  // The copy keeps the input intact while the result is written to m. Matrices apply from the
  // nearest ancestor outwards, the stage last.
  for (const DisplayObject* p = parent; p; p = p->parent) Matrix::Concat(Matrix(m), p->transform.matrix, m);
  if (owner) Matrix::Concat(Matrix(m), owner->StageMatrix(), m);
  return m;
}

void DisplayObject::DestroyChildren() {
  if (owner) owner->DestroyTree(this);
}

bool DisplayObject::RemoveChildrenKeepingUnload() {
  // Post-order over the subtree without recursion: each object learns whether something
  // below it stays before it is judged itself.
  struct Entry {
    DisplayObject* object;
    size_t parent;
    bool keep = false;  // something below stays
  };
  std::vector<Entry> order{{this, 0}};
  // The list grows while it is read, so entries refer to their parent by index; a pointer would
  // dangle after a reallocation.
  for (size_t i = 0; i < order.size(); ++i)
    for (DisplayObject* c = order[i].object->firstChild; c; c = c->next) order.push_back({c, i});
  // Backwards, children come before their parents. The loop ends at index 1, so this object itself
  // is never removed.
  for (size_t i = order.size(); i-- > 1;) {
    Entry& e = order[i];
    DisplayObject* o = e.object;
    if (owner && owner->Tracked() == o) owner->SetTracked(nullptr);
    bool unload = false;
    MovieClip* own = o->OwnClip();
    if (own && (o->Kind() == Character::kSprite || o->Kind() == Character::kLoadedMovie)) {
      unload = (own->Events().Handled() & kClipEventUnload) != 0;
      // The pending flag keeps a repeated call from queueing the unload actions twice.
      if (unload && !(own->PlayFlags() & MovieClip::kUnloadPending)) {
        own->SetPlayFlags(MovieClip::kUnloadPending, 0);
        if (owner) own->Events().Send(own, kClipEventUnload, owner->ActionQueue());
      }
    }
    if (unload || e.keep) {
      // A non-sprite with children stays for them; its clip remembers it.
      if (o->Kind() != Character::kSprite && own) own->SetPlayFlags(MovieClip::kUnloadPending, 0);
      // Passes the decision up one level at a time: if C under B has an unload action, B stays
      // too, while a sibling of C without one is destroyed.
      order[e.parent].keep = true;
      continue;
    }
    // Walking the links rather than the objects removes a first child and a later sibling the same
    // way.
    for (DisplayObject** link = &o->parent->firstChild; *link; link = &(*link)->next) {
      if (*link == o) {
        *link = o->next;
        break;
      }
    }
    o->next = nullptr;
    if (owner) owner->DestroyObject(o);
  }
  return order[0].keep;
}

bool DisplayObject::GetBoolMember(const char* name, bool fallback) const {
  PlayerServices* services = owner ? owner->Services() : nullptr;
  bool value = fallback;
  return clip && services && services->ReadBoolMember(clip, name, value) ? value : fallback;
}

MovieClip* DisplayObject::GetScriptClip() const {
  // An object without a parent ends the search, so the root's own clip is never the answer.
  for (const DisplayObject* o = this; o && o->parent; o = o->parent) {
    const u8 kind = o->Kind();
    if (o->clip && o->clip->Object() && kind != Character::kButton && kind != Character::kEditText) return o->clip;
  }
  return nullptr;
}

}  // namespace Wisp

#include "wisp/display/hittest.h"

#include <vector>

#include "wisp/core/buttonrecords.h"
#include "wisp/core/displayobject.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/value.h"
#include "wisp/display/quadsegment.h"
#include "wisp/render/edgebuilder.h"

namespace Wisp {
namespace {

// The ray from the point towards +x crosses the edge: the point's row in [y0, y1).
bool Crosses(const Edge& e, const Point& p) {
  if (p.y < e.y0 || p.y >= e.y1) return false;
  QuadSegment segment;
  segment.x0 = e.x0, segment.y0 = e.y0, segment.cx = e.cx, segment.cy = e.cy, segment.x1 = e.x1, segment.y1 = e.y1;
  segment.isLine = e.line;
  return QuadSegment::CountCrossings(segment, p) & 1;
}

bool Contains(const Rect& r, const Point& p) {
  return !r.IsEmpty() && p.x >= r.xmin && p.x <= r.xmax && p.y >= r.ymin && p.y <= r.ymax;
}

Edge* RenderEdges(DisplayObject& o) {
  if (!o.edges && o.character) o.BuildRenderData(o.WorldMatrix(), false);
  return o.edges;
}

// The masked siblings after a clip-depth child: the first sibling beyond its clip depth.
DisplayObject* AfterMaskLayer(DisplayObject& mask) {
  DisplayObject* after = mask.next;
  while (after && after->depth <= mask.clipDepth) after = after->next;
  return after;
}

}  // namespace

bool HitTestContent(DisplayObject& o, const Point& p, bool insideMask) {
  if (o.textField && o.character && o.character->kind == Character::kEditText) return HitTestEditText(o, p);
  // Inside a mask only a button-like sprite takes the point, by the mask's winding.
  if (insideMask) return IsButtonLike(o) && MaskWinding(o, p) != 0;
  if (!Contains(o.worldBounds, p)) return false;
  Edge* edges = RenderEdges(o);
  if (!edges) return false;
  // One inside bit per fill of the object's table, local to this test.
  std::vector<u8> inside(o.fillCount + 1u, 0);
  bool crossed = false;
  for (const Edge* e = edges; e; e = e->next) {
    if (e->fill0 > o.fillCount || e->fill1 > o.fillCount || !Crosses(*e, p)) continue;
    crossed = true;
    switch (e->kind) {
      case 0:
        inside[e->fill0] ^= 1;
        inside[e->fill1] ^= 1;
        break;
      case 1: inside[e->fill0] ^= 1; break;
      case 2:
        if (e->direction) inside[e->fill0] = 1;
        break;
      default: break;
    }
  }
  if (!crossed) return false;
  for (u32 i = 1; i < inside.size(); ++i)
    if (inside[i]) return true;
  return false;
}

s32 MaskWinding(DisplayObject& mask, const Point& p, u32 depth) {
  if (depth > kMaxHitDepth) return 0;
  s32 sum = 0;
  for (const Edge* e = RenderEdges(mask); e; e = e->next)
    if (e->fill0 && !e->fill1 && e->fill0 <= mask.fillCount && Crosses(*e, p)) sum += static_cast<s8>(e->direction);
  for (DisplayObject* c = mask.firstChild; c; c = c->next) sum += MaskWinding(*c, p, depth + 1);
  return sum;
}

bool PointInMask(DisplayObject& mask, const Point& p) { return MaskWinding(mask, p) != 0; }

namespace {

// Continues after a clip-depth child: the next sibling when the point is inside the mask,
// else the first sibling beyond what it masks.
DisplayObject* PastMask(DisplayObject& mask, const Point& p) {
  return PointInMask(mask, p) ? mask.next : AfterMaskLayer(mask);
}

}  // namespace

DisplayObject* HitTestSubtree(DisplayObject& o, const Point& p, u32 depth, bool insideMask) {
  if (depth > kMaxHitDepth || !(o.flags & DisplayObject::kVisible)) return nullptr;
  // A masked object is hit only inside its mask; a mask's own subtree is tested as a mask.
  if (o.flags & DisplayObject::kUsedAsMask)
    insideMask = true;
  else if (o.maskLink && !PointInMask(*o.maskLink, p))
    return nullptr;
  DisplayObject* found = HitTestContent(o, p, insideMask) ? &o : nullptr;
  bool masks = false;
  for (DisplayObject* c = o.firstChild; c;) {
    if (!c->clipDepth) {
      if (DisplayObject* hit = HitTestSubtree(*c, p, depth + 1, insideMask)) found = hit;
      c = c->next;
      continue;
    }
    // Outside the mask none of the siblings it masks is tested.
    masks = true;
    c = PastMask(*c, p);
  }
  // A clip-depth child is itself hit as a mask: a button-like sprite there takes the point.
  for (DisplayObject* c = o.firstChild; masks && c;) {
    if (!c->clipDepth) {
      c = c->next;
      continue;
    }
    if (DisplayObject* hit = HitTestSubtree(*c, p, depth + 1, true)) found = hit;
    c = AfterMaskLayer(*c);
  }
  return found;
}

DisplayObject* FindHitObject(DisplayObject& root, const Point& p) {
  DisplayObject* found = nullptr;
  bool masks = false;
  for (DisplayObject* c = root.firstChild; c;) {
    if (c->clipDepth) {
      masks = true;
      c = PastMask(*c, p);
      continue;
    }
    if (DisplayObject* hit = HitTestSubtree(*c, p, 1)) found = hit;
    c = c->next;
  }
  for (DisplayObject* c = root.firstChild; masks && c;) {
    if (!c->clipDepth) {
      c = c->next;
      continue;
    }
    if (DisplayObject* hit = HitTestSubtree(*c, p, 1, true)) found = hit;
    c = AfterMaskLayer(*c);
  }
  return found;
}

bool IsButtonLike(const DisplayObject& o) {
  const u8 kind = o.character ? o.character->kind : 0xFF;
  if (kind != Character::kSprite && kind != Character::kLoadedMovie) return false;
  MovieClip* clip = o.OwnClip();
  if (!clip) return false;
  ScriptObject* object = clip->GetScriptObject();
  const u32 mask = (object ? object->GetEventMask() : 0) | clip->Events().Handled();
  return (mask & 0x3FC00) != 0;
}

bool HitTestButton(DisplayObject& button, const Point& p) {
  const Character* definition = button.character;
  if (!definition || definition->kind != Character::kButton || !definition->root) return false;
  ButtonRecordReader records(*definition);
  ButtonRecord record;
  while (records.Next(record)) {
    if (!(record.flags & ButtonRecord::kHitTest)) continue;
    Character* shown = definition->root->FindCharacter(record.character);
    if (!shown) continue;
    // A temporary object of the record's character, tested and dropped again.
    DisplayObject temp;
    temp.Init(button.owner);
    temp.character = shown;
    temp.depth = button.depth + record.depth;
    temp.transform.matrix = record.matrix;
    Matrix world;
    Matrix::Concat(record.matrix, button.WorldMatrix(), world);
    temp.transform.cache.combined = world;
    bool hit = false;
    if (shown->kind == Character::kEditText) {
      Rect bounds;
      Matrix::TransformRect(world, shown->bounds, bounds);
      hit = Contains(bounds, p);
    } else if (shown->kind == Character::kShape || shown->kind == Character::kMorph || shown->kind == Character::kText) {
      temp.ComputeBounds(world);
      hit = HitTestContent(temp, p);
    }
    temp.FreeRenderData();
    temp.character = nullptr;
    if (hit) return true;
  }
  return false;
}

bool HitTestEditText(DisplayObject& o, const Point& p) {
  if (!o.textField) return false;
  Matrix inverse;
  Matrix::Invert(o.WorldMatrix(), inverse);
  Point local;
  Matrix::TransformPoint(inverse, p, local);
  return Contains(o.textField->Bounds(), local);
}

namespace {

// The hitArea member of a button-like sprite's script object, when it names a displayed clip.
DisplayObject* HitAreaOf(const DisplayObject& o) {
  MovieClip* clip = o.OwnClip();
  ScriptObject* object = clip ? clip->GetScriptObject() : nullptr;
  Member* member = object ? object->FindMemberByText("hitArea") : nullptr;
  if (!member) return nullptr;
  const Value& value = member->value.Inner();
  if (DisplayObject* target = value.GetMovieClip()) return target;
  if (ScriptObject* target = value.AsObject()) return target->GetDisplayObject();
  return nullptr;
}

// The topmost object of a subtree, an invisible one included (a hit area counts while hidden).
DisplayObject* HitTestArea(DisplayObject& o, const Point& p, u32 depth) {
  if (depth > kMaxHitDepth) return nullptr;
  DisplayObject* found = HitTestContent(o, p) ? &o : nullptr;
  for (DisplayObject* c = o.firstChild; c; c = c->next)
    if (DisplayObject* hit = HitTestArea(*c, p, depth + 1)) found = hit;
  return found;
}

void FindSensitive(DisplayObject& o, const Point& p, DisplayObject*& found, u32 depth, bool insideMask,
                   bool spriteMode);

// Children in list order; a clip-depth child masks the siblings up to its depth. Outside
// sprite mode each clip-depth child is then looked at as a mask itself, where a button-like
// sprite takes the point.
void FindSensitiveChildren(DisplayObject& parent, const Point& p, DisplayObject*& found, u32 depth, bool insideMask,
                           bool spriteMode) {
  bool masks = false;
  for (DisplayObject* c = parent.firstChild; c;) {
    if (c->clipDepth) {
      masks = true;
      c = PastMask(*c, p);
      continue;
    }
    FindSensitive(*c, p, found, depth + 1, insideMask, spriteMode);
    c = c->next;
  }
  for (DisplayObject* c = parent.firstChild; masks && !spriteMode && c;) {
    if (!c->clipDepth) {
      c = c->next;
      continue;
    }
    FindSensitive(*c, p, found, depth + 1, true, spriteMode);
    c = AfterMaskLayer(*c);
  }
}

void FindSensitive(DisplayObject& o, const Point& p, DisplayObject*& found, u32 depth, bool insideMask,
                   bool spriteMode) {
  if (depth > kMaxHitDepth || !(o.flags & DisplayObject::kVisible)) return;
  if (o.flags & DisplayObject::kUsedAsMask)
    insideMask = true;
  else if (o.maskLink && !PointInMask(*o.maskLink, p))
    return;
  const u8 kind = o.character ? o.character->kind : 0xFF;
  if (kind == Character::kEditText) {
    if (!HitTestEditText(o, p)) return;
    found = &o;
    // The clips of a field's embedded images are its children and are tested next.
    if (!o.textField->Images()) return;
    FindSensitiveChildren(o, p, found, depth, insideMask, spriteMode);
    return;
  }
  const bool sprite = kind == Character::kSprite || kind == Character::kLoadedMovie;
  if (spriteMode && sprite) {
    FindSensitiveChildren(o, p, found, depth, insideMask, spriteMode);
    const u8 foundKind = found && found->character ? found->character->kind : 0xFF;
    if ((!found || foundKind == Character::kSprite || foundKind == Character::kLoadedMovie) &&
        HitTestSubtree(o, p, depth, insideMask))
      found = &o;
    return;
  }
  if (kind == Character::kButton) {
    if (HitTestButton(o, p)) {
      found = &o;
      return;
    }
  } else if (IsButtonLike(o)) {
    DisplayObject* area = HitAreaOf(o);
    const bool hit = area && area != &o ? HitTestArea(*area, p, depth + 1) != nullptr
                                        : HitTestSubtree(o, p, depth, insideMask) != nullptr;
    if (hit) found = &o;
    return;
  }
  FindSensitiveChildren(o, p, found, depth, insideMask, spriteMode);
}

}  // namespace

DisplayObject* FindObjectAt(DisplayObject& root, const Point& p, bool spriteMode) {
  DisplayObject* found = nullptr;
  FindSensitiveChildren(root, p, found, 0, false, spriteMode);
  return found;
}

DisplayObject* FindClipAt(DisplayObject& root, const Point& p) {
  DisplayObject* hit = FindHitObject(root, p);
  for (DisplayObject* o = hit; o && o != &root; o = o->parent) {
    const u8 kind = o->character ? o->character->kind : 0xFF;
    if (kind == Character::kSprite || kind == Character::kLoadedMovie) return o;
  }
  return nullptr;
}

}  // namespace Wisp

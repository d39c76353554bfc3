// Which display object lies under a point, on the render data drawing uses (edges with
// their fill references, in world device units): the topmost visible object of a tree
// whose content contains the point, honouring setMask links and clip-depth mask layers,
// and whether a point lies inside a mask (non-zero winding).
// Threads: the thread that drives the player, under the player's lock.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/geometry.h"

namespace Wisp {

class DisplayObject;

// Trees nested deeper are neither tested nor descended into.
constexpr u32 kMaxHitDepth = 1024;

// The object's own content contains the point: an edit text by its field's bounds; inside
// a mask (insideMask) only a button-like sprite, by the winding of its content; otherwise
// every edge crossed by the ray from the point toggles (or, for a stroke, sets) the inside
// bit of its fills, a hit when any bit is set. Edges whose fill lies outside the object's
// fill table are skipped.
bool HitTestContent(DisplayObject& object, const Point& point, bool insideMask = false);
// The summed winding of the mask's (and its children's) edges crossed by the ray from
// the point; non-zero means inside.
s32 MaskWinding(DisplayObject& mask, const Point& point, u32 depth = 0);
// Whether the point lies inside the mask.
bool PointInMask(DisplayObject& mask, const Point& point);
// The topmost object of the subtree (the object itself or a descendant) under the point;
// null when none. A mask's subtree, and each clip-depth child after the siblings it masks,
// is tested as inside a mask (insideMask).
DisplayObject* HitTestSubtree(DisplayObject& object, const Point& point, u32 depth = 0, bool insideMask = false);
// The topmost object among root's children and their subtrees under the point, clip-depth
// children tested as masks after the siblings they mask.
DisplayObject* FindHitObject(DisplayObject& root, const Point& point);

// A sprite or loaded movie whose script object handles (by a member or a clip action) any
// of the press, release, roll, drag and key-press events.
bool IsButtonLike(const DisplayObject& object);
// A button's hit-test records: each record character under the record's matrix and the
// button's world matrix; true when one of them holds the point.
bool HitTestButton(DisplayObject& button, const Point& point);
// An edit text's field bounds hold the point (mapped into the object's space).
bool HitTestEditText(DisplayObject& object, const Point& point);
// The topmost mouse-sensitive object under the point among root's children: a button by
// its hit-test records, a button-like sprite by its hitArea clip (tested even while
// invisible) or else its own content (the sprite is reported, not the hit area), an edit
// text by its field bounds (then its embedded images' clips); clip-depth and setMask masks
// honoured, and a button-like sprite that is a mask takes the point inside itself. In
// sprite mode a sprite or loaded movie whose subtree holds the point is found unless a
// button or field inside it was. Null when none.
DisplayObject* FindObjectAt(DisplayObject& root, const Point& point, bool spriteMode = false);
// The clip under the point: the nearest sprite or loaded movie (below root) holding the
// topmost object there, or null.
DisplayObject* FindClipAt(DisplayObject& root, const Point& point);

}  // namespace Wisp

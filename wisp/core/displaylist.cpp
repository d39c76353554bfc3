/*
 * Keeps the tree of placed objects and runs what hangs on it: clip frames, queued actions, the
 * stage matrix and hit tests. Each parent holds its children in one linked list sorted by depth,
 * and many functions pass the link to a node, not the node, so that it can be unlinked in place. A
 * rebuild of one object's children goes through BeginRebuild, new placements and MergeRebuild, in
 * that order. Removed clips with unload work wait at negative depths until ProcessPendingRemovals.
 * Clips are also registered in a list of their own; ForgetClip takes them out of it, the queues
 * and the contexts.
 */
#include "wisp/core/displaylist.h"

#include <cstdio>
#include <new>
#include <vector>

#include "wisp/core/bitmapsurface.h"
#include "wisp/core/movieclip.h"
#include "wisp/core/scriptcore.h"
#include "wisp/core/security.h"

namespace Wisp {

namespace {

bool IsClipKind(u8 kind) { return kind == Character::kSprite || kind == Character::kLoadedMovie; }

// The kinds whose old instance survives a rebuild when nothing but its placement differs;
// MergeRebuild replaces the others by the new node.
bool KeepsInstance(u8 kind) {
  return kind == Character::kSprite || kind == Character::kButton || kind == Character::kEditText;
}

// The link whose target is node (null: the tail link) in parent's child list.
DisplayObject** LinkTo(DisplayObject* parent, DisplayObject* node) {
  // Searches by identity, not by depth, so it also finds a node whose depth is out of order. A
  // node that is not in the list gives the tail link too, which RemoveObject ignores.
  DisplayObject** link = &parent->firstChild;
  while (*link && *link != node) link = &(*link)->next;
  return link;
}

// Compares what the timeline gave, not the transform in use, so an object moved since it was
// placed can still match.
bool SamePlacement(const DisplayObject* a, const DisplayObject* b) {
  return a->placementMatrix == b->placementMatrix && a->placementColor.Equals(b->placementColor);
}

void TakePlacement(DisplayObject* to, const DisplayObject* from) {
  to->placementMatrix = from->placementMatrix;
  to->placementColor = from->placementColor;
  to->transform.matrix = from->placementMatrix;
  to->transform.color = from->placementColor;
  to->transform.dirty |= PlainDisplayTransform::kMatrixDirty | PlainDisplayTransform::kColorDirty;
}

}  // namespace

DisplayList::DisplayList(Context* context, ScriptCore* names, PlayerServices* services)
    : m_Context(context), m_Names(names), m_Services(services) {
  m_Root.Init(this);
  m_Root.depth = -1;
  UpdateTargetBounds();
}

DisplayList::~DisplayList() {
  // Clips let go of the list first, so that the clips destroyed with the tree below need
  // not be looked up in the clip list and the queues one by one.
  for (MovieClip* clip = m_Clips; clip;) {
    MovieClip* next = clip->NextClip();
    clip->SetDisplayList(nullptr);
    clip->SetNextClip(nullptr);
    clip->SetPreviousClip(nullptr);
    clip = next;
  }
  m_Clips = nullptr;
  m_ClipCount = 0;
  for (MovieClip* clip : m_ActiveClips) clip->SetInClipArray(false);
  m_ActiveClips.clear();
  ClearValues();
  ClearContexts();
  m_PriorityQueue.Clear();
  m_ActionQueue.Clear();
  m_LoadQueue.Clear();
  m_InitQueue.Clear();
  // With this set, a RemoveObject reached during the teardown destroys at once instead of parking
  // a clip for its unload actions.
  m_Flags |= kForcedRemoval;
  DestroyTree(&m_Root);
}

// The first link whose child has this depth or a greater one, so it serves both as lookup and as
// insertion point. With children at 1, 5 and 9, depth 5 gives the link to 5, and depth 6 the link
// to 9, where a 6 belongs. Callers have to check the depth of what they get.
DisplayObject** DisplayList::FindLink(DisplayObject* parent, s32 depth) {
  DisplayObject** link = &parent->firstChild;
  while (*link && (*link)->depth < depth) link = &(*link)->next;
  return link;
}

DisplayObject* DisplayList::FindChild(DisplayObject* parent, s32 depth) {
  if (!parent) return nullptr;
  DisplayObject* o = *FindLink(parent, depth);
  return o && o->depth == depth ? o : nullptr;
}

// An object already at the same depth ends up behind the new one. The object must not be in a
// list, as its next pointer is overwritten.
void DisplayList::Insert(DisplayObject* parent, DisplayObject* object) {
  DisplayObject** link = FindLink(parent, object->depth);
  object->next = *link;
  *link = object;
  object->parent = parent;
}

bool DisplayList::InsideRebuild(const DisplayObject* object) const {
  for (const DisplayObject* o = object; o; o = o->parent)
    if (o == m_RebuildTarget) return true;
  return false;
}

// Counts the nodes from parent upwards that have a clip of their own; objects that share their
// parent's clip add no level.
u32 DisplayList::ClipNesting(const DisplayObject* parent) const {
  u32 levels = 0;
  for (const DisplayObject* o = parent; o; o = o->parent)
    if (o->OwnClip()) ++levels;
  return levels;
}

DisplayObject* DisplayList::PlaceObject(DisplayObject* parent, const PlacementRecord& placement) {
  DisplayObject* placed = PlaceNew(parent, placement);
  // Sent after PlaceNew is through, when a new clip may already have been taken to frame 0.
  if (placed && m_Services) m_Services->ObjectPlaced(placed);
  return placed;
}

// Links the node first and fills it in afterwards; a later failure takes it out again through
// RemoveObject. Null is returned for a depth already in use, a missing character (which also sets
// m_Stopped), nesting or clip counts at their limit, and failed allocations.
DisplayObject* DisplayList::PlaceNew(DisplayObject* parent, const PlacementRecord& placement) {
  if (!parent) return nullptr;
  DisplayObject** link = FindLink(parent, placement.depth);
  if (*link && (*link)->depth == placement.depth) return nullptr;
  Character* character = placement.character;
  if (!(placement.flags & PlacementRecord::kHasCharacter) || !character) {
    m_Stopped = true;
    return nullptr;
  }
  const u8 kind = character->kind;
  // A timeline that places itself (directly or through other sprites) would nest clips
  // until memory or the stack runs out: nesting stops at a fixed depth.
  if (IsClipKind(kind) && (ClipNesting(parent) >= kMaxClipNesting || m_ClipCount >= kMaxClips)) {
    // Reported once per list; further refusals are silent.
    if (!m_NestingReported && m_Services) m_Services->ReportError(kErrorNestingTooDeep);
    m_NestingReported = true;
    return nullptr;
  }
  auto* o = new (std::nothrow) DisplayObject();
  if (!o) return nullptr;
  o->Init(this);
  o->parent = parent;
  o->next = *link;
  *link = o;
  o->character = character;
  // Paired with the decrement in DestroyObject and ModifyObject; the one that reaches 0 calls the
  // character's release function.
  ++character->useCount;
  // The placement pair keeps what the timeline last gave and is what MergeRebuild compares; the
  // transform pair holds the values in use.
  o->placementMatrix = placement.matrix;
  o->placementColor = placement.color;
  o->transform.matrix = placement.matrix;
  o->transform.color = placement.color;
  o->depth = placement.depth;
  o->ratio = placement.ratio;
  if (placement.scriptByte & 1) o->flags |= DisplayObject::kScriptPlaced;
  o->SetBlendMode(placement.blendMode);
  o->nodeCount = 0;

  // The parent clip of a character from a library movie: the first ancestor root that is
  // not itself a library.
  MovieClip* parentClip = nullptr;
  if (character->root && (character->root->Flags() & MovieClip::kLibraryMode)) {
    for (DisplayObject* a = parent; a; a = a->parent) {
      MovieClip* root = a->clip ? a->clip->Root() : nullptr;
      if (!root) break;
      if (!(root->Flags() & MovieClip::kLibraryMode)) {
        parentClip = root;
        break;
      }
    }
  }

  const bool named = (placement.flags & PlacementRecord::kHasName) && placement.name;
  if (!named && (kind == Character::kSprite || kind == Character::kLoadedMovie || kind == Character::kButton ||
                 kind == Character::kEditText)) {
    // The longest text is 8 letters, 10 digits and the terminator, 19 bytes in all.
    char text[24];
    std::snprintf(text, sizeof(text), "instance%u", ++m_InstanceCounter);
    if (m_Names) o->name = m_Names->InternName(text);
  } else if (named && m_Names) {
    o->name = m_Names->InternName(placement.name);
  }

  // An object without a clip of its own belongs to its parent's clip; the kinds below that get one
  // overwrite this.
  o->clip = parent->clip;
  o->clipDepth = (placement.flags & PlacementRecord::kHasClipDepth) ? placement.clipDepth : 0;
  o->Invalidate();
  if (!m_HiddenClipsRun) o->SetEffectiveVisibility(parent->IsVisibleInTree());

  MovieClip* clip = nullptr;
  switch (kind) {
    case Character::kButton:
    case Character::kSprite:
    case Character::kEditText: {
      if (kind == Character::kButton) o->buttonState = kButtonStatesUnplaced;
      clip = new (std::nothrow) MovieClip();
      if (!clip) {
        // The node is already linked and counted in its character, and RemoveObject undoes both.
        RemoveObject(LinkTo(parent, o));
        return nullptr;
      }
      // DestroyObject deletes a clip only when it carries this mark.
      clip->SetOwnedByObject(true);
      clip->Bind(this, character->root, parentClip, o, placement.depth);
      o->clip = clip;
      if (kind == Character::kSprite) {
        const u8* start = character->root ? character->root->Data() : nullptr;
        // The timeline is passed as an offset into the root's data: a character that starts 300
        // bytes in gives 300, and a missing pointer gives 0.
        const u32 offset = start && character->data ? static_cast<u32>(character->data - start) : 0;
        clip->BindTimeline(offset, character->length, character->frameCount);
        if (placement.flags & PlacementRecord::kHasClipActions) {
          clip->Events().Install(placement.clipActions, placement.clipActionsLength);
          if (clip->Events().Handled() & kClipEventEnterFrame) clip->SetPlayFlags(MovieClip::kMayEnterFrame, 0);
          // Goes out before the load event below, so a clip's initialize actions are queued ahead
          // of its load actions.
          clip->Events().Send(clip, kClipEventInitialize, m_ActionQueue);
        }
        if (character->length) {
          clip->Events().Send(clip, kClipEventLoad, m_ActionQueue);
          clip->SetPlayFlags(MovieClip::kOnLoadHandled, 0);
        } else {
          clip->SetPlayFlags(0, MovieClip::kOnLoadHandled);
        }
        break;
      }
      // Buttons and text fields have a clip but no frames: they return from this branch without
      // joining the active clips or going to a frame.
      clip->BindNoTimeline();
      if (kind == Character::kEditText) {
        o->textField = new (std::nothrow) TextField(o, character->bounds);
        if (!o->textField) {
          RemoveObject(LinkTo(parent, o));
          return nullptr;
        }
        o->textField->BindContext(m_Context);
        o->textField->InitFromDefinition(character->data, character->length);
        const bool inside = m_RebuildTarget && InsideRebuild(o);
        // The tree is not settled yet during a rebuild, so the field is not synced here; the flag
        // makes MergeRebuild do it for the whole target in one pass.
        if (inside) m_Flags |= kRebuildTextFields;
        clip->SetPlayFlags(0, MovieClip::kPlaying);
        if (!inside) RefreshTextFields(o);
      }
      // During a rebuild the event is held back, because the new node may still be dropped in
      // favour of an old one; MergeRebuild queues it for the nodes that stay.
      if (!m_RebuildTarget) QueueLoadEvent(o);
      return o;
    }
    case Character::kLoadedMovie: {
      // The source movie's root plays here, keeping its own data and dictionary; or, asked
      // for a new root, a root of its own over the source's bytes once they are all there.
      MovieClip* source = character->root;
      // Without data the object stays placed but keeps its parent's clip and plays nothing.
      if (!source || !source->Data()) return o;
      const u32 start = source->TagsStart();
      const u16 frames = source->FrameCount();
      if (placement.flags & PlacementRecord::kNewRoot) {
        if (!source->IsFullyLoaded()) return o;
        clip = new (std::nothrow) MovieClip();
        if (!clip || !clip->ShareData(source, m_Context)) {
          // The clip is not bound to the object yet, so it has to be deleted here; RemoveObject
          // would not find it.
          delete clip;
          RemoveObject(LinkTo(parent, o));
          return nullptr;
        }
        clip->SetOwnedByObject(true);
      } else {
        // The source's own root gets no ownership mark here, since it belongs to the loaded movie
        // and not to this node.
        clip = source;
      }
      clip->ResetPlayState();
      clip->Bind(this, clip, parentClip, o, placement.depth);
      o->clip = clip;
      // The length covers only the bytes that have arrived: with tags starting at 21 and 500 bytes
      // filled it is 479, and with nothing past the start it is 0.
      clip->BindTimeline(start, source->Filled() > start ? source->Filled() - start : 0, frames);
      if (placement.flags & PlacementRecord::kHasClipActions)
        clip->Events().Install(placement.clipActions, placement.clipActionsLength);
      if (!character->flag) {
        clip->Events().Send(clip, kClipEventLoad, m_ActionQueue);
        clip->SetPlayFlags(MovieClip::kOnLoadHandled, 0);
      }
      break;
    }
    default:
      return o;
  }
  AddActiveClip(clip);
  if (!m_RebuildTarget) QueueLoadEvent(o);
  // QueueLoadEvent may have taken the clip to frame 0 already and then set kSkipNext; going there
  // again would run the frame twice. The flag counts once and is cleared below.
  if (!(clip->PlayFlags() & MovieClip::kSkipNext)) clip->GotoFrame(0, false);
  clip->SetPlayFlags(0, MovieClip::kSkipNext);
  return o;
}

// Applies only the parts whose flags are set, and leaves name and clip depth alone. An object
// marked kScriptPlaced, as SwapDepths does, no longer follows the timeline and gives null.
DisplayObject* DisplayList::ModifyObject(DisplayObject* parent, const PlacementRecord& placement) {
  DisplayObject* o = FindChild(parent, placement.depth);
  if (!o || (o->flags & DisplayObject::kScriptPlaced)) return nullptr;
  if ((placement.flags & PlacementRecord::kHasCharacter) && placement.character && placement.character != o->character) {
    o->ReleaseRenderState();
    const u8 from = o->Kind();
    const u8 to = placement.character->kind;
    auto clipLike = [](u8 k) { return k == Character::kSprite || k == Character::kButton; };
    // A sprite or button changes character only within its own kind, since its clip was set up for
    // that kind; the other kinds may replace one another. A sprite told to become a shape keeps
    // its character but still takes the new matrix and colour below.
    if (from == to || (!clipLike(from) && !clipLike(to))) {
      // The old count can go down first because the two characters are known to differ.
      if (o->character && --o->character->useCount == 0 && o->character->release) o->character->release(o->character);
      o->character = placement.character;
      ++o->character->useCount;
      o->renderState = nullptr;
    }
  }
  if (placement.flags & PlacementRecord::kHasMatrix) {
    o->placementMatrix = placement.matrix;
    o->placementFlags |= DisplayObject::kPlacementChanged;
    o->SetMatrix(placement.matrix);
  }
  if (placement.flags & PlacementRecord::kHasColor) {
    o->placementColor = placement.color;
    o->SetColorTransform(placement.color);
  }
  if (placement.flags & PlacementRecord::kHasRatio) o->ratio = placement.ratio;
  if (placement.flags & PlacementRecord::kHasBlendMode) o->SetBlendMode(placement.blendMode);
  return o;
}

// Either destroys the object at once or, for a clip with unload work, moves it to a negative depth
// and leaves the rest to ProcessPendingRemovals. Under kForcedRemoval it always destroys. The
// object may be gone on return, so callers must not use it afterwards.
void DisplayList::RemoveObject(DisplayObject** link) {
  DisplayObject* o = link ? *link : nullptr;
  if (!o) return;
  MovieClip* own = o->OwnClip();
  if (IsClipKind(o->Kind()) && !(m_Flags & kForcedRemoval) && own) {
    // A clip already waiting for its unload actions is left alone, so a second request neither
    // sends the event again nor destroys it early.
    if (own->PlayFlags() & MovieClip::kUnloadPending) return;
    const bool handlers = o->HasUnloadHandler();
    const bool sent = own->Events().Send(own, kClipEventUnload, m_ActionQueue);
    own->SetPlayFlags(MovieClip::kUnloadPending, 0);
    const bool hasEvents = own->Events().Installed();
    m_ActionQueue.DropClip(own, hasEvents);
    m_PriorityQueue.DropClip(own, hasEvents);
    if (handlers || sent) {
      *link = o->next;
      // The node is unlinked first because Insert overwrites its next pointer and searches the
      // same list.
      MoveToRemovedBand(o->parent, o);
      m_Flags |= kRemovalsPending;
      return;
    }
  }
  if (o->parent && o->parent->textField) o->parent->textField->ChildRemoved(o);
  *link = o->next;
  o->next = nullptr;
  // Told while the subtree is still whole; ObjectRemoved follows from DestroyObject for each node,
  // once its children are gone.
  if (m_Services) m_Services->SubtreeRemoved(o);
  DestroyObject(o);
}

// Expects an object that is already out of its parent's list. It first detaches what still points
// at the object, then gives up the character, the name and the drawing, and frees the node last.
void DisplayList::DestroyObject(DisplayObject* o) {
  // A node that comes from DestroyTree has no children left, so this returns at once and the
  // mutual recursion stays shallow however deep the tree is.
  DestroyTree(o);
  if (m_Services) m_Services->ObjectRemoved(o);
  o->ReleaseMaskLink();
  o->ReleaseRenderState();
  if (m_Tracked == o) m_Tracked = nullptr;
  if (MovieClip* own = o->OwnClip()) {
    // References to the clip read as removed while it has no node.
    ScriptObject* object = own->GetScriptObject();
    // Cleared only if the reference still means this node; it may have been pointed at another one
    // meanwhile.
    if (ClipReference* reference = object ? object->GetClipReference() : nullptr; reference && reference->object == o) {
      reference->object = nullptr;
      if (ScriptCore* core = object->Player()) core->NoteNamesChanged();  // scope chains no longer reach it
    }
    // Detached before the deletion, so the clip never refers to the node freed below.
    own->SetObject(nullptr);
    if (own->OwnedByObject()) delete own;
  }
  for (u32 role = 0; role < 2; ++role)
    if (DisplayObjectHolder* holder = o->holders[role]) holder->ObjectGone(o, role);
  // A bitmap stream takes its decoder with it.
  if (o->character && o->character->kind == Character::kBitmapStream) o->character->decoder.reset();
  // Comes after the decoder is reset, since the release function may free the character.
  if (o->character && --o->character->useCount == 0 && o->character->release) o->character->release(o->character);
  InternedName::Release(o->name);
  delete o->textField;
  o->ReleaseDrawing();
  delete o;
}

void DisplayList::DestroyTree(DisplayObject* top) {
  // Post-order without recursion: the deepest first child goes first.
  DisplayObject* o = top->firstChild;
  while (o) {
    while (o->firstChild) o = o->firstChild;
    DisplayObject* p = o->parent;
    p->firstChild = o->next;
    o->firstChild = nullptr;
    DestroyObject(o);
    // Goes on with the next sibling, or with the parent once it is empty, and stops at top, which
    // itself stays. For a top with A (holding a1 and a2) and B the order is a1, a2, A, B.
    o = p->firstChild ? p->firstChild : (p == top ? nullptr : p);
  }
}

// True means the removal was asked for: a clip with unload work is still in the tree then, at its
// negative depth. An object whose load is being sent is refused, because the code sending it still
// uses the node.
bool DisplayList::RemoveObjectAtDepth(DisplayObject* parent, s32 depth) {
  if (!parent) return false;
  DisplayObject** link = FindLink(parent, depth);
  if (!*link || (*link)->depth != depth || ((*link)->flags & DisplayObject::kLoadSending)) return false;
  RemoveObject(link);
  return true;
}

// Puts another character where old stands, with the transform in use, blend mode, clip actions and
// name carried over.
DisplayObject* DisplayList::PlaceInstead(DisplayObject* old, PlacementRecord p) {
  // Read now because old is freed before the new object is placed.
  DisplayObject* parent = old->parent;
  p.matrix = old->transform.matrix;
  p.color = old->transform.color;
  p.blendMode = old->blendMode;
  p.depth = old->depth;
  p.flags |= PlacementRecord::kHasCharacter | PlacementRecord::kHasMatrix | PlacementRecord::kHasColor |
             PlacementRecord::kHasBlendMode;
  if (MovieClip* own = old->OwnClip(); own && own->Events().Installed()) {
    p.clipActions = own->Events().Data();
    p.clipActionsLength = own->Events().Length();
    p.flags |= PlacementRecord::kHasClipActions;
  }
  // The name's text lives in the old object: kept until the new one is placed.
  InternedName* name = old->name;
  if (name) {
    name->AddRef();
    p.name = name->GetText();
    p.flags |= PlacementRecord::kHasName;
  }
  // PlaceNew refuses a depth in use, so old has to go first. It goes by force, without unload
  // actions, and is gone even if the placement then fails.
  ForceRemove(old);
  DisplayObject* placed = PlaceObject(parent, p);
  InternedName::Release(name);
  return placed;
}

void DisplayList::ForceRemove(DisplayObject* object) {
  if (!object || !object->parent) return;
  const u8 saved = m_Flags & kForcedRemoval;
  m_Flags |= kForcedRemoval;
  RemoveObject(LinkTo(object->parent, object));
  // Puts the bit back as it was, so a call from within a forced removal does not end the outer
  // one's force.
  m_Flags = static_cast<u8>((m_Flags & ~kForcedRemoval) | saved);
}

// Depth 5 becomes -6. That frees depth 5 for a new object at once, and since negative depths sort
// first, waiting objects stand ahead of the placed ones.
void DisplayList::MoveToRemovedBand(DisplayObject* parent, DisplayObject* object) {
  object->depth = ~object->depth;
  Insert(parent, object);
}

// Exchanges two objects, or moves the first to depth2 when nothing is there. Objects touched
// become kScriptPlaced, so ModifyObject leaves them alone from then on. Nothing happens without an
// object at depth1.
void DisplayList::SwapDepths(DisplayObject* parent1, s32 depth1, DisplayObject* parent2, s32 depth2) {
  if (!parent1 || !parent2 || depth1 == depth2) return;
  DisplayObject** link1 = FindLink(parent1, depth1);
  DisplayObject** link2 = FindLink(parent2, depth2);
  DisplayObject* a = *link1;
  if (!a || a->depth != depth1) return;
  DisplayObject* b = *link2;
  if (b && b->depth == depth2) {
    a->Invalidate();
    b->Invalidate();
    a->flags |= DisplayObject::kScriptPlaced;
    b->flags |= DisplayObject::kScriptPlaced;
    a->depth = depth2;
    b->depth = depth1;
    // The clip keeps a copy of its depth, which has to change along with the node's.
    if (MovieClip* c = a->OwnClip()) c->SetDepth(depth2);
    if (MovieClip* c = b->OwnClip()) c->SetDepth(depth1);
    // For neighbours one of the two links is the other node's own next field, and the general
    // exchange at the end would link a node to itself.
    if (a->next == b) {
      *link1 = b;
      a->next = b->next;
      b->next = a;
    } else if (b->next == a) {
      *link2 = a;
      b->next = a->next;
      a->next = b;
    } else {
      *link1 = b;
      *link2 = a;
      DisplayObject* t = a->next;
      a->next = b->next;
      b->next = t;
    }
    // Changes nothing when both have the same parent.
    std::swap(a->parent, b->parent);
    return;
  }
  a->Invalidate();
  a->flags |= DisplayObject::kScriptPlaced;
  a->depth = depth2;
  if (MovieClip* c = a->OwnClip()) c->SetDepth(depth2);
  *link1 = a->next;
  // Insert searches again instead of using link2, which is a's own next field when a stood just
  // before the target position.
  Insert(parent2, a);
}

// Sets the children aside so that the placements that follow build the new state in an empty list.
// One rebuild can be open at a time, as the target and the saved list are single fields, and
// MergeRebuild has to close it.
void DisplayList::BeginRebuild(DisplayObject* object) {
  m_RebuildTarget = object;
  m_SavedChildren = object->firstChild;
  object->firstChild = nullptr;
  m_Flags &= ~kRebuildTextFields;
}

void DisplayList::KeepOld(DisplayObject** cursor, DisplayObject* old) {
  DisplayObject* n = *cursor;
  // Moved over before the removal, because DestroyObject clears m_Tracked when it frees the
  // tracked node.
  if (m_Tracked == n) m_Tracked = old;
  m_Flags |= kForcedRemoval;
  RemoveObject(cursor);
  m_Flags &= ~kForcedRemoval;
  // After the removal the cursor leads to the node that followed n, so old takes exactly the place
  // of n.
  old->next = *cursor;
  *cursor = old;
}

// Merges the saved children with the newly placed ones, both sorted by depth; cursor is the link
// to the first new node not yet decided. With old depths 1 and 3 and new depths 1 and 2, all
// timeline objects, a matching old 1 replaces new 1, new 2 gets its load event and old 3 is
// removed.
void DisplayList::MergeRebuild() {
  DisplayObject* target = m_RebuildTarget;
  if (!target) return;
  DisplayObject* old = m_SavedChildren;
  m_SavedChildren = nullptr;
  DisplayObject** cursor = &target->firstChild;
  while (old) {
    DisplayObject* o = old;
    DisplayObject* n = *cursor;
    if (n && o->depth > n->depth) {
      // n is new in this state.
      QueueLoadEvent(n);
      cursor = &n->next;
      continue;
    }
    old = o->next;
    o->next = nullptr;
    // Puts the old node back into the list for a moment, because RemoveObject needs a link that
    // leads to it.
    auto removeOld = [&]() {
      o->next = *cursor;
      *cursor = o;
      RemoveObject(cursor);
      // The link is looked up anew: a clip waiting for its unload actions has moved to a negative
      // depth, and if cursor was the head link it may now lead to that clip instead of n.
      cursor = LinkTo(target, n);
    };
    if (!n || o->depth < n->depth) {
      // Only timeline depths are cleared by a new state. Negative ones hold clips that wait for
      // removal, and depths past kLastTimelineDepth are outside the timeline's range; both are
      // linked back in as they are.
      if (o->depth >= 0 && o->depth <= kLastTimelineDepth) {
        removeOld();
      } else {
        o->next = n;
        *cursor = o;
        cursor = &o->next;
      }
      continue;
    }
    // The two nodes share a depth. If these three agree they count as the same placement, and what
    // remains to decide is whether the old instance can take over a new position.
    const bool same = o->character == n->character && o->ratio == n->ratio && o->clipDepth == n->clipDepth;
    bool keep = false;
    if (same) {
      if (SamePlacement(o, n)) {
        keep = true;
      } else if (!KeepsInstance(o->Kind())) {
        keep = false;
      } else {
        // An object a script has taken over survives as well, but keeps its own position.
        if (!(o->flags & DisplayObject::kScriptPlaced)) {
          o->Invalidate();
          TakePlacement(o, n);
          o->placementFlags |= DisplayObject::kPlacementChanged;
        }
        keep = true;
      }
    } else if (o->ratio == n->ratio && IsClipKind(o->Kind()) && IsClipKind(n->Kind())) {
      // Two clips with the same ratio also count as one instance although character or clip depth
      // differs, so the old clip goes on playing.
      if (!SamePlacement(o, n) && !(o->flags & DisplayObject::kScriptPlaced)) TakePlacement(o, n);
      keep = true;
    }
    if (keep) {
      KeepOld(cursor, o);
      cursor = &o->next;
    } else {
      QueueLoadEvent(n);
      DisplayObject* after = n->next;
      // removeOld captures n by reference, so moving n on first makes it leave cursor behind the
      // new node, which stays.
      n = after;
      cursor = LinkTo(target, after);
      removeOld();
    }
  }
  for (DisplayObject* n = *cursor; n; n = n->next) QueueLoadEvent(n);
  if (m_Flags & kRebuildTextFields) RefreshTextFields(target);
  // Cleared last: QueueLoadEvent walks whole subtrees only while a rebuild is open.
  m_RebuildTarget = nullptr;
}

// Gives a clip's object its load handling once; kLoadQueued stops repeats. Text fields and buttons
// are handled at once, and so are objects of ratio 0xFFFF while the interpreter runs. Other
// sprites and loaded movies wait in the load queue.
void DisplayList::QueueLoadEventOf(DisplayObject* o) {
  MovieClip* own = o->OwnClip();
  if (!own || (o->flags & DisplayObject::kLoadQueued)) return;
  o->flags |= DisplayObject::kLoadQueued;
  const u8 kind = o->Kind();
  const bool now = kind == Character::kEditText || kind == Character::kButton ||
                   (m_Services && m_Services->InterpreterDepth() > 0 && o->ratio == 0xFFFF);
  if (now) {
    if (IsClipKind(kind)) {
      own->CacheTransform(o);
      own->GotoFrame(0, false);
      // Tells PlaceNew, which may be the caller, that frame 0 is done.
      own->SetPlayFlags(MovieClip::kSkipNext, 0);
    }
    // While this is set, RemoveObjectAtDepth and ProcessPendingRemovals leave the object in place,
    // which keeps it valid for the line that clears the flag.
    o->flags |= DisplayObject::kLoadSending;
    if (m_Services) m_Services->CreateClipObject(own);
    o->flags &= ~DisplayObject::kLoadSending;
  } else if (IsClipKind(kind)) {
    m_LoadQueue.Append(nullptr, 0, own, -1, nullptr, kUntracked);
  }
}

void DisplayList::QueueLoadEvent(DisplayObject* top) {
  QueueLoadEventOf(top);
  // Outside a rebuild nested objects have queued their own events as they were placed, so top
  // alone is enough.
  if (!m_RebuildTarget) return;
  // During a rebuild the whole subtree, in pre-order and without recursion.
  DisplayObject* o = top->firstChild;
  while (o) {
    QueueLoadEventOf(o);
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o != top && !o->next) o = o->parent;
    o = o == top ? nullptr : o->next;
  }
}

// Finishes the removals RemoveObject put off: it runs the queued actions first, the unload ones
// among them, and then destroys the waiting clips.
void DisplayList::ProcessPendingRemovals() {
  if (!(m_Flags & kRemovalsPending)) return;
  // Lets RemoveObject pass its check for a pending unload, which would otherwise return without
  // doing anything.
  m_Flags |= kForcedRemoval;
  // Collected before actions run, since those may add clips to the list or take them out.
  std::vector<MovieClip*> pending;
  for (MovieClip* c = m_Clips; c; c = c->NextClip())
    if (c->PlayFlags() & MovieClip::kUnloadPending) pending.push_back(c);
  if (!pending.empty()) {
    if (!m_ActionQueue.Empty()) DoActions();
    for (MovieClip* clip : pending) {
      bool live = false;
      // The saved pointer may be stale after the actions, so it is only compared with the clips
      // still registered before it is used.
      for (MovieClip* c = m_Clips; c && !live; c = c->NextClip()) live = c == clip;
      DisplayObject* o = live ? clip->Object() : nullptr;
      if (!o || !o->parent) continue;
      DisplayObject** link = FindLink(o->parent, o->depth);
      if (*link == o && !(o->flags & DisplayObject::kLoadSending)) RemoveObject(link);
    }
  }
  m_Flags &= ~(kRemovalsPending | kForcedRemoval);
}

// Clears the places in this list that point to a clip: the four queues, the running contexts with
// their own queues, the active array and the clip list.
void DisplayList::ForgetClip(MovieClip* clip) {
  if (m_Services) m_Services->ClipDestroyed(clip);
  for (FrameQueue* q : {&m_InitQueue, &m_LoadQueue, &m_ActionQueue, &m_PriorityQueue}) q->DropClip(clip, false);
  for (ActionContext* c = m_Contexts; c; c = c->next) {
    if (c->target == clip) {
      c->target = nullptr;
      c->targetValid = false;
    }
    if (c->scope == clip) c->scope = nullptr;
    if (c->Queue()) c->Queue()->DropClip(clip, false);
  }
  if (clip->InClipArray()) {
    for (size_t i = 0; i < m_ActiveClips.size(); ++i) {
      if (m_ActiveClips[i] != clip) continue;
      m_ActiveClips.erase(m_ActiveClips.begin() + static_cast<std::ptrdiff_t>(i));
      const s64 at = static_cast<s64>(i);
      // Keeps a running tick in step. If slot 2 goes while the index is 4 and the end 10, they
      // become 3 and 9, and the loop's increment leads to the clip that was in slot 5. Outside a
      // tick both are -1 and stay so.
      if (at < m_AdvanceEnd) --m_AdvanceEnd;
      if (at <= m_AdvanceIndex) --m_AdvanceIndex;
      break;
    }
    clip->SetInClipArray(false);
  }
  // Only a clip in this list is unlinked.
  if (clip->PreviousClip() || m_Clips == clip) {
    if (clip->PreviousClip()) clip->PreviousClip()->SetNextClip(clip->NextClip());
    else m_Clips = clip->NextClip();
    if (clip->NextClip()) clip->NextClip()->SetPreviousClip(clip->PreviousClip());
    --m_ClipCount;
  }
  clip->SetNextClip(nullptr);
  clip->SetPreviousClip(nullptr);
}

// Adds the clip at the head, so the newest comes first. It must not be in a list already, as its
// links are overwritten.
void DisplayList::RegisterClip(MovieClip* clip) {
  clip->SetDisplayList(this);
  clip->SetPreviousClip(nullptr);
  clip->SetNextClip(m_Clips);
  if (m_Clips) m_Clips->SetPreviousClip(clip);
  m_Clips = clip;
  ++m_ClipCount;
}

void DisplayList::AddActiveClip(MovieClip* clip) {
  // The mark on the clip keeps it from entering the array twice, which would advance it twice per
  // tick.
  if (!clip || clip->InClipArray() || clip->GetDisplayList() != this) return;
  m_ActiveClips.push_back(clip);
  clip->SetInClipArray(true);
}

void DisplayList::AdvanceActiveClips(s32 step, const bool* stop) {
  if (m_AdvanceEnd >= 0) return;  // a tick inside a tick advances nothing more
  // The end is fixed here, so clips that join during the tick wait for the next one.
  m_AdvanceEnd = static_cast<s64>(m_ActiveClips.size());
  for (m_AdvanceIndex = 0; m_AdvanceIndex < m_AdvanceEnd && m_AdvanceIndex < static_cast<s64>(m_ActiveClips.size());
       ++m_AdvanceIndex) {
    if (stop && *stop) break;
    // The index is lowered when this clip or one before it leaves the array meanwhile.
    m_ActiveClips[static_cast<size_t>(m_AdvanceIndex)]->AdvanceFrame(step, false);
  }
  // Allows the next tick and keeps ForgetClip from adjusting the two values meanwhile.
  m_AdvanceIndex = -1;
  m_AdvanceEnd = -1;
}

void DisplayList::ReleaseRenderStateTree() {
  DisplayObject* o = &m_Root;
  while (o) {
    o->ReleaseRenderState();
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &m_Root && !o->next) o = o->parent;
    o = (!o || o == &m_Root) ? nullptr : o->next;
  }
}

void DisplayList::RefreshTextFields(DisplayObject* top) {
  // Pre-order without recursion, as deep as the tree goes.
  DisplayObject* o = top;
  while (o) {
    if (o->textField && o->Kind() == Character::kEditText) {
      o->textField->SyncFromVariable(m_Services);
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o != top && !o->next) o = o->parent;
    o = o == top ? nullptr : o->next;
  }
}

// Finds a child only under a parent that has a text field, and hides one whose load is still being
// sent.
DisplayObject* DisplayList::FindTextFieldEntry(DisplayObject* parent, s32 depth) {
  if (!parent || !parent->textField) return nullptr;
  DisplayObject* o = FindChild(parent, depth);
  return o && !(o->flags & DisplayObject::kLoadSending) ? o : nullptr;
}

// The list takes the context over: PopContext deletes it, so it has to come from new.
void DisplayList::PushContext(ActionContext* context) {
  context->next = m_Contexts;
  m_Contexts = context;
  ++m_ContextCount;
}

void DisplayList::PopContext() {
  ActionContext* top = m_Contexts;
  if (!top) return;
  m_Contexts = top->next;
  --m_ContextCount;
  delete top;
}

void DisplayList::ClearContexts() {
  while (m_ContextCount) PopContext();
}

void DisplayList::AbortActions() {
  // Covers the four shared queues; a queue that belongs to a context is left as it is.
  for (FrameQueue* q : {&m_ActionQueue, &m_PriorityQueue, &m_InitQueue, &m_LoadQueue}) {
    q->Clear();
    q->Close();
  }
}

bool DisplayList::RunLoadItem(FrameQueueItem& item) {
  MovieClip* clip = item.clip;
  DisplayObject* o = clip->Object();
  if (o && IsClipKind(o->Kind())) {
    clip->CacheTransform(o);
    clip->GotoFrame(0, false);
  }
  if (o) o->flags |= DisplayObject::kLoadSending;
  if (m_Services) m_Services->CreateClipObject(clip);
  // Asks the clip again, since the call may have detached the node; the flag is cleared only if it
  // is still the same one.
  if (o && clip->Object() == o) o->flags &= ~DisplayObject::kLoadSending;
  return true;
}

// Copies the entry and takes it off the queue before running it, so actions that add to or clear
// the queue cannot disturb it. False comes only from the interpreter and ends the caller's loop.
bool DisplayList::RunItem(FrameQueue& queue) {
  FrameQueueItem item = *queue.Head();
  queue.Head()->holder = nullptr;  // the item run keeps its holder's count to its end
  queue.PopFront();
  HeldScope holder(item.holder);
  item.next = nullptr;
  if (!item.clip) return true;  // neutralised: its clip went away
  // Entries of hidden clips are dropped, not kept for later, unless hidden clips are set to run.
  if (!m_HiddenClipsRun && item.clip->Object() && !item.clip->Object()->IsVisibleInTree()) return true;
  if (&queue == &m_LoadQueue) return RunLoadItem(item);
  // An event entry (no bytecode, an event index) calls the clip's handler method.
  if (!item.data && item.kind < 0) return true;
  return m_Services ? m_Services->InterpretActions(item) : true;
}

bool DisplayList::RunQueue(FrameQueue& queue) {
  while (!queue.Empty())
    if (!RunItem(queue)) return false;
  return true;
}

// Picks the queue anew after every entry, in the order top context, init, load, actions. If the
// first of two waiting actions queues an init entry, that entry runs before the second action. The
// priority queue is not drained here.
bool DisplayList::DoActions() {
  for (;;) {
    FrameQueue* queue = nullptr;
    if (m_Contexts && m_Contexts->Queue() && !m_Contexts->Queue()->Empty()) queue = m_Contexts->Queue();
    else if (!m_InitQueue.Empty()) queue = &m_InitQueue;
    else if (!m_LoadQueue.Empty()) queue = &m_LoadQueue;
    else if (!m_ActionQueue.Empty()) queue = &m_ActionQueue;
    if (!queue) return true;
    if (!RunItem(*queue)) return false;
  }
}

bool DisplayList::PushValue(const Value& value) { return m_Values.Push(m_Context, value); }

bool DisplayList::PopValue(Value& out) { return m_Values.Pop(m_Context, out); }

void DisplayList::DropValue() { m_Values.Drop(m_Context); }

void DisplayList::ClearValues() { m_Values.Clear(m_Context); }

// Builds the matrix from movie units (20 to a pixel) to target pixels, enlarged by s when
// smoothing. The low four bits of mode choose the scaling, the next four the alignment. Flags and
// redraw are touched only if the result differs from the current one.
void DisplayList::SetStageTransform(const Rect& movie, const Rect& viewportIn, u32 shift, u32 mode) {
  const s32 s = 1 << (shift & 31);
  Rect viewport = viewportIn;
  if (viewport.xmin == kEmptyCoord || viewport.xmax == viewport.xmin || viewport.ymax == viewport.ymin)
    viewport = Rect{movie.xmin / 20, movie.xmax / 20, movie.ymin / 20, movie.ymax / 20};
  viewport = Rect{viewport.xmin * s, viewport.xmax * s, viewport.ymin * s, viewport.ymax * s};
  // The floor of 16 keeps the divisions below away from zero and negative extents.
  auto atLeast16 = [](s64 v) { return v < 16 ? s64(16) : v; };
  const s64 movieWidth = atLeast16(s64(movie.xmax) - movie.xmin);
  const s64 movieHeight = atLeast16(s64(movie.ymax) - movie.ymin);
  const s64 viewWidth = atLeast16(s64(viewport.xmax) - viewport.xmin);
  const s64 viewHeight = atLeast16(s64(viewport.ymax) - viewport.ymin);
  auto scale = [](s64 view, s64 size) -> s32 {
    if (size == 0x7FFFFFFF || size == s64(0x80000000u)) return 0;
    // A 16.16 factor: 550 pixels over 11000 units give 3276, about 1/20.
    return static_cast<s32>((view << 16) / size);
  };
  s32 sx = scale(viewWidth, movieWidth);
  s32 sy = scale(viewHeight, movieHeight);
  // For that movie in a 1100 by 400 viewport sx is 6553 and sy 3276. Case 0 takes 3276 so that
  // everything fits, case 1 takes 6553 and overflows in height, case 3 ignores the viewport, and
  // the other values stretch each axis by itself.
  switch (mode & 0xF) {
    case 0: sx = sy = sx < sy ? sx : sy; break;
    case 1: sx = sy = sx > sy ? sx : sy; break;
    case 3: sx = sy = (s << 16) / 20; break;
    default: break;
  }
  // A point of the movie and the viewport point it has to land on, for each axis: both low edges,
  // both high edges or both centres.
  s32 mx, vx, my, vy;
  if (mode & 0x10) {
    mx = movie.xmin;
    vx = viewport.xmin;
  } else if (mode & 0x20) {
    mx = movie.xmax;
    vx = viewport.xmax;
  } else {
    mx = (movie.xmin + movie.xmax) >> 1;
    vx = (viewport.xmin + viewport.xmax) >> 1;
  }
  if (mode & 0x40) {
    my = movie.ymin;
    vy = viewport.ymin;
  } else if (mode & 0x80) {
    my = movie.ymax;
    vy = viewport.ymax;
  } else {
    my = (movie.ymin + movie.ymax) >> 1;
    vy = (viewport.ymin + viewport.ymax) >> 1;
  }
  // Moves the scaled movie point onto its viewport point. Centred in the example above with factor
  // 3276, 5500 units scale to about 275 and the middle is 550, which leaves about 275 pixels on
  // the left.
  Matrix stage{sx, 0, 0, sy, vx - FixedMul(mx, sx), vy - FixedMul(my, sy)};
  Matrix host = m_HostMatrix;
  // The host's offset is in unenlarged pixels, so it grows by the same factor as the viewport.
  host.tx *= s;
  host.ty *= s;
  Matrix::Concat(stage, host, stage);
  // Rounds the offset down to a multiple of s, so the origin falls on a whole output pixel: with s
  // = 4, 1103 becomes 1100.
  stage.tx &= ~(s - 1);
  stage.ty &= ~(s - 1);
  const bool smoothing = s > 1 && !(m_Flags & kNoSmoothing);
  if (stage == m_StageMatrix && static_cast<u32>(s) == m_Factor && smoothing == m_Smoothing) return;
  m_Factor = static_cast<u32>(s);
  m_Smoothing = smoothing;
  // Stays set until UpdateRootTransform has passed the new matrix down the tree.
  m_Flags |= kStageChanged;
  m_StageMatrix = stage;
  UpdateTargetBounds();
  if (m_Target) {
    m_Root.Invalidate();
    m_Root.placementFlags |= DisplayObject::kPlacementChanged;
  }
}

void DisplayList::UpdateTargetBounds() {
  // A surface that is neither locked nor mapped cannot be drawn to, so the bounds are empty.
  if (!m_Target || (m_Target->LockCount() == 0 && !m_Target->Pixels())) {
    m_TargetBounds.SetEmpty();
    return;
  }
  // Turns the factors 1, 2 and 4 into the shifts 0, 1 and 2; a 550 pixel wide surface at factor 4
  // spans 2200.
  const u32 shift = (m_Factor >> 1) & 31;
  m_TargetBounds = Rect{0, m_Target->Width() << shift, 0, m_Target->Height() << shift};
}

void DisplayList::SetRenderTarget(BitmapSurface* surface) {
  m_Target = surface;
  UpdateTargetBounds();
}

void DisplayList::RefreshStage() {
  UpdateTargetBounds();
  if (m_Target) {
    m_Root.Invalidate();
    m_Root.placementFlags |= DisplayObject::kPlacementChanged;
  }
}

void DisplayList::SetBackgroundColor(u32 colour, u32 priority) {
  // Only a strictly higher priority replaces the colour, so the first call at a given priority
  // wins.
  if (priority <= m_BackgroundPriority) return;
  m_Background = colour;
  m_BackgroundPriority = priority;
}

// Tests transformed bounding boxes, not outlines, so a point in an empty corner of a shape still
// hits it. The transforms are updated first because the test reads the cached combined matrices.
DisplayObject* DisplayList::HitTestStagePoint(const Point& point) {
  UpdateRootTransform();
  // Pre-order is drawing order: the last object hit is the topmost.
  DisplayObject* hit = nullptr;
  DisplayObject* o = m_Root.firstChild;
  while (o) {
    // Negative depths belong to clips that only wait for their removal.
    if (o->IsVisibleInTree() && o->character && !o->character->bounds.IsEmpty() && o->depth >= 0) {
      Rect r;
      Matrix::TransformRect(o->transform.cache.combined, o->character->bounds, r);
      if (r.Contains(point)) hit = o;
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &m_Root && !o->next) o = o->parent;
    o = (!o || o == &m_Root) ? nullptr : o->next;
  }
  return hit;
}

DisplayObject* DisplayList::HitTestHostPoint(const Point& point, u32) {
  const Rect viewport = m_Services ? m_Services->Viewport() : Rect{0, 0, 0, 0};
  if (!viewport.Contains(point)) return nullptr;
  const u32 shift = (m_Factor >> 1) & 31;
  // Scales the point to the enlarged stage: at factor 2, (100, 50) is tested as (200, 100).
  return HitTestStagePoint(Point{point.x << shift, point.y << shift});
}

void DisplayList::UpdateRootTransform() {
  if (m_Flags & kStageChanged) m_Root.placementFlags |= DisplayObject::kPlacementChanged;
  m_Root.UpdateTransforms(m_StageMatrix, (m_Flags & kStageChanged) != 0, nullptr);
  // Cleared after the update, which still needs to see kStageChanged.
  m_Flags &= ~(kRecompute | kStageChanged);
}

// Transforms and render data are brought up to date even without a target; only the frame count
// depends on one.
void DisplayList::RenderFrame() {
  UpdateRootTransform();
  BuildTreeRenderData(m_Root, m_RenderData);
  if (!m_Target) return;
  ++m_FramesRendered;
}

// Reports the script objects this list holds: those of the clips in the tree, of the running
// contexts and on the value stack. A new field that holds a script object has to be reported here
// as well, or the collector cannot learn of it from this list.
void DisplayList::MarkForCollection(void (*mark)(ScriptObject* object, void* user), void* user) {
  DisplayObject* o = &m_Root;
  while (o) {
    if (MovieClip* own = o->OwnClip()) {
      if (own->GetScriptObject()) mark(own->GetScriptObject(), user);
      if (own->InitialObject()) mark(own->InitialObject(), user);
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != &m_Root && !o->next) o = o->parent;
    o = (!o || o == &m_Root) ? nullptr : o->next;
  }
  for (ActionContext* c = m_Contexts; c; c = c->next) {
    if (c->thisObject) mark(c->thisObject, user);
    if (c->Activation()) mark(c->Activation(), user);
  }
  for (u32 i = 0; i < m_Values.Count(); ++i)
    if (ScriptObject* object = m_Values.Values()[i].AsObject()) mark(object, user);
}

}  // namespace Wisp

// Target paths resolved against the display list: levels, clips named by slash or dot
// paths, and the canonical keys of variables.
#include <cstring>

#include "wisp/core/scriptobject.h"
#include "wisp/core/scriptstring.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/targetpath.h"
#include "wisp/text/numbertext.h"

namespace Wisp {

namespace {

// The display node a member value leads to: a clip reference's, or a clip object's.
DisplayObject* NodeOfValue(const Value& value) {
  if (DisplayObject* node = value.GetMovieClip()) return node;
  ScriptObject* object = value.AsObject();
  return object ? object->GetDisplayObject() : nullptr;
}

}  // namespace

// The player's own level 0 is recognised by address, then the level list decides, and only a root
// found in neither answers with its depth. Null and roots without a usable depth also give 0, so a
// result of 0 alone does not prove that the root is level 0.
s32 Player::LevelNumberOf(const MovieClip* root) const {
  if (!root || root == &m_Level0) return 0;
  for (const Level* level = m_Levels; level; level = level->next)
    if (level->clip == root) return level->number;
  return root->Depth() >= 0 && root->Depth() != MovieClip::kNoLevel ? root->Depth() : 0;
}

// A root in the display list with this depth wins over the player's own level list, which is asked
// only when no such root has a node.
MovieClip* Player::FindLevel(s32 number) {
  if (number < 0) return nullptr;
  if (m_Display)
    for (MovieClip* clip = m_Display->ClipList(); clip; clip = clip->NextClip())
      if (clip->IsRoot() && clip->Depth() == number && clip->Object()) return clip;
  return GetLevel(number);
}

// Handles the segments with a fixed meaning. kNone leaves node untouched, so the caller can look
// the segment up as an ordinary name; after kNowhere node may be null or the display-list root and
// must not be used. The node passed in must not be null.
Player::PathStep Player::StepClipPath(const char* segment, bool levelNamed, bool reservedLevels,
                                     DisplayObject*& node) {
  const s32 level = levelNamed ? ParseLevelTarget(segment, false) : -1;
  if (level >= 0) {
    MovieClip* clip = reservedLevels || level < kFirstReservedLevel ? FindLevel(level) : nullptr;
    node = clip ? clip->Object() : nullptr;
    return node ? PathStep::kMoved : PathStep::kNowhere;
  }
  if (std::strcmp(segment, "_root") == 0) {
    node = LevelRootOf(node);
    return PathStep::kMoved;
  }
  if (std::strcmp(segment, "..") == 0 || std::strcmp(segment, "_parent") == 0) {
    // From a clip directly on a level this reaches the level root, which still has a parent. From
    // the level root it reaches the display-list root, which has none, and the step fails.
    node = node->parent;
    // No parent clip above a level root.
    return node && node->parent ? PathStep::kMoved : PathStep::kNowhere;
  }
  return PathStep::kNone;
}

// The walk has two modes: through display nodes while object is null, and through script members
// once a name matches no child. A member that leads to a node switches back, so one path can cross
// both.
MovieClip* Player::FindClip(DisplayObject* node, const char* path) {
  if (!path || !*path) return nullptr;
  if (!node) {
    MovieClip* level0 = FindLevel(0);
    node = level0 ? level0->Object() : nullptr;
  }
  if (!node) return nullptr;
  PathCutter cutter(path);
  if (cutter.Rooted()) node = LevelRootOf(node);
  char segment[kMaxPathSegment + 1];
  bool tooLong = false;
  bool first = true;
  ScriptObject* object = nullptr;  // set while the walk is inside script objects (none counted)
  while (cutter.Next(segment, &tooLong)) {
    // Taken before any continue below, so that only the first segment can name a level.
    const bool firstSegment = first;
    first = false;
    if (!object) {
      const PathStep step = StepClipPath(segment, firstSegment, true, node);
      if (step == PathStep::kNowhere) return nullptr;
      if (step == PathStep::kMoved) continue;
      DisplayObject* child = node->firstChild;
      for (; child; child = child->next)
        if (child->name && IsPathTarget(child) && std::strcmp(child->name->GetText(), segment) == 0) break;
      if (child) {
        node = child;
        continue;
      }
      // No child has the name, so the same segment falls through to the member look-up on this
      // clip's script object.
      MovieClip* clip = node->OwnClip();
      object = clip ? clip->GetScriptObject() : nullptr;
      if (!object) return nullptr;
    }
    // Inside a script object: the member of the name (own or inherited).
    Member* member = object->GetMemberByName(segment);
    if (!member) return nullptr;
    if (DisplayObject* target = NodeOfValue(member->value)) {
      node = target;
      object = nullptr;
      continue;
    }
    object = member->value.AsObject();
    if (!object) return nullptr;
  }
  // A path that ends inside a plain script object names no clip.
  if (tooLong || object) return nullptr;
  return node->OwnClip();
}

// The name handed back points into text and lives only as long as it. For "a/b" the path is "a"
// and the name "b". The name is set even when the clip is not found, so callers check the result
// first.
MovieClip* Player::SplitVariablePath(const char* text, MovieClip* base, const char** name) {
  if (name) *name = text;
  if (!text) return nullptr;
  const char* separator = LastPathSeparator(text);
  if (!separator) return base ? base : FindLevel(0);
  if (name) *name = separator + 1;
  const size_t length = static_cast<size_t>(separator - text);
  if (length == 0) return base ? base : FindLevel(0);
  StringBuffer path(GetContext(), 5);
  path.Reserve(length + 1);
  for (size_t i = 0; i < length; ++i) path.AppendChar(text[i]);
  // A failed append leaves the buffer short, and a shortened path could name a different clip.
  if (path.Length() != length) return nullptr;
  return FindClipFrom(base, path.CStr());
}

// A path whose clip exists gets its key from that clip: x in clip a on level 0 becomes
// "_level0/a:x", and x on level 0 itself "_level0:x". Otherwise the key is worked out from the
// names alone, without the clip having to exist.
bool Player::AbsoluteVariableName(MovieClip* base, const char* path, StringBuffer& out) {
  out.Truncate(0);
  if (!path || !*path) return false;
  const char* name = nullptr;
  if (MovieClip* clip = SplitVariablePath(path, base, &name); clip && name && *name) {
    bool made = true;
    if (LevelNumberOf(clip->Root()) == 0) made = out.Append("_level0");
    StringBuffer slash(GetContext(), 5);
    made = made && BuildTargetPath(slash, clip, '/');
    // Level 0's own path is "/", which the level name stands for.
    if (made && std::strcmp(slash.CStr(), "/") != 0) made = out.Append(slash.CStr());
    made = made && out.AppendChar(':') && out.Append(name);
    if (!made) out.Truncate(0);
    return made;
  }
  // The names from the base clip's node up to its level root, outermost first.
  const char* names[kMaxPathNames];
  u32 count = 0;
  for (DisplayObject* o = base ? base->Object() : nullptr; o && o->parent && o->parent->parent; o = o->parent) {
    if (count == kMaxPathNames) break;
    names[count++] = o->name ? o->name->GetText() : "";
  }
  // The climb collected the innermost name first; c, b, a becomes a, b, c.
  for (u32 i = 0; i < count / 2; ++i) {
    const char* t = names[i];
    names[i] = names[count - 1 - i];
    names[count - 1 - i] = t;
  }
  return NormalizeVariablePath(base ? LevelNumberOf(base->Root()) : 0, names, count, path, out);
}

// Text counts frames from 1 and *frame from 0: "5" gives 4. *frame is written only on success.
MovieClip* Player::ResolveFrame(const char* text, MovieClip* base, s32* frame) {
  if (!text || !frame) return nullptr;
  MovieClip* clip = base ? base : FindLevel(0);
  double number = 0.0;
  const char* part = text;
  if (!ParseDecimal(text, number, true)) {
    if (LastPathSeparator(text)) clip = SplitVariablePath(text, base ? base : clip, &part);
    if (!clip) return nullptr;
    s32 whole = 0;
    // A number is tried before a label, so a label that reads as a whole number is taken as a
    // frame number.
    if (ParseInteger(part, whole, 10, true)) number = whole;
    else number = clip->FindFrameLabel(part, 0) + 1.0;  // -1 (none) becomes 0: no frame
  }
  // Written as a negated range so that NaN fails too. The upper limit less 1 is 2147483647, the
  // largest value an s32 holds.
  if (!clip || !(number >= 1.0 && number <= 2147483648.0)) return nullptr;
  *frame = static_cast<s32>(number - 1.0);
  return clip;
}

}  // namespace Wisp

// The numbered clip properties: their names, reading and writing them on a displayed
// clip, the blend-mode and quality names, and the clip's target path.
#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>
#include <cstring>
#include <strings.h>

#include "keel/string/str.h"
#include "wisp/core/displaylist.h"
#include "wisp/core/scriptobject.h"
#include "wisp/core/scriptstring.h"
#include "wisp/runtime/stringbuffer.h"
#include "wisp/script/player.h"
#include "wisp/script/playerstate.h"
#include "wisp/script/targetpath.h"

namespace Wisp {

namespace {

// Without the leading "_", in property order.
constexpr const char* kPropertyNames[] = {
    "x",           "y",         "xscale",       "yscale",  "currentframe",   "totalframes", "alpha",
    "visible",     "width",     "height",       "rotation", "target",        "framesloaded", "name",
    "droptarget",  "url",       "highquality",  "focusrect", "soundbuftime", "quality",     "xmouse",
    "ymouse",      "forceframerate", "blendMode", "wispDPSId", "wispRenderOptions",
};

// The position in the table is the mode number, 0 to 14. Modes 0 and 1 share the name "normal", so
// the entry at 0 also serves as the fallback for numbers outside the table.
constexpr const char* kBlendNames[] = {
    "normal",     "normal",   "layer",  "multiply", "screen",  "lighten", "darken",   "difference",
    "add",        "subtract", "invert", "alpha",    "erase",   "overlay", "hardlight",
};
constexpr u32 kBlendCount = sizeof(kBlendNames) / sizeof(kBlendNames[0]);

}  // namespace

// Gives the property number of a script name, or -1 for a null, unknown or bare "_" name. The name
// needs its leading underscore and matches in any letter case, so "_Alpha" gives 6. The spelling
// "blendMode" without an underscore is taken too, but in exactly that case.
s32 Player::PropertyIndex(const char* name) {
  if (!name) return -1;
  const char* key = nullptr;
  if (name[0] == '_' && name[1]) key = name + 1;
  else if (name[0] == 'b' && std::strcmp(name, "blendMode") == 0) return kPropBlendMode;
  if (!key) return -1;
  // The position found is returned as the property number, so the order of kPropertyNames has to
  // stay in step with the kProp constants that the switches below use.
  for (u32 i = 0; i < sizeof(kPropertyNames) / sizeof(kPropertyNames[0]); ++i)
    if (Keel::Str::CompareNoCase(key, kPropertyNames[i]) == 0) return static_cast<s32>(i);
  return -1;
}

// A mode past the table reads as "normal": 14 gives "hardlight", 15 gives "normal".
const char* Player::BlendModeName(u32 mode) { return mode < kBlendCount ? kBlendNames[mode] : kBlendNames[0]; }

// ToUint32 drops the fraction and wraps, so 3.9 gives 3, while -1 becomes 4294967295 and falls out
// of range. Zero, NaN and out-of-range numbers all end as mode 1.
u8 Player::BlendModeFromNumber(double number) {
  const u32 mode = ToUint32(number);
  return mode >= 1 && mode < kBlendCount ? static_cast<u8>(mode) : 1;
}

u8 Player::BlendModeFromName(const char* name) {
  if (!name) return 1;
  // The search starts at 1, so "normal" gives mode 1 and not the duplicate entry at 0. A null or
  // unknown name ends at 1 as well.
  for (u32 mode = 1; mode < kBlendCount; ++mode)
    if (Keel::Str::CompareNoCase(name, kBlendNames[mode]) == 0) return static_cast<u8>(mode);
  return 1;
}

s32 Player::TruncateToInt32(double value) {
  // The test is written so that NaN fails it too. The open bounds admit what truncates into range,
  // such as -2147483648.5, and everything else gives -2147483648 instead of an undefined cast.
  // Unlike ToUint32 this doesn't wrap: 3000000000 also gives -2147483648.
  if (!(value > -2147483649.0 && value < 2147483648.0)) return static_cast<s32>(0x80000000u);
  return static_cast<s32>(value);
}

// m_Best counts just in the default case, where it tells "BEST" from "HIGH"; with low or medium
// quality it has no effect on the name.
const char* Player::QualityName() const {
  switch (m_Quality) {
    case kLow: return "LOW";
    case kMedium: return "MEDIUM";
    default: return m_Best ? "BEST" : "HIGH";
  }
}

// Appends the clip's path to what the buffer already holds. It gives false for a null clip, when
// an append fails, or when nothing was added; after a failed append the buffer may hold part of
// the path.
bool Player::BuildTargetPath(StringBuffer& buffer, MovieClip* clip, char separator) {
  if (!clip) return false;
  const u32 start = buffer.Length();
  DisplayObject* object = clip->Object();
  // The level whose tree holds the clip: a movie loaded into a clip's place is a root of its
  // own inside another level's tree, and takes that level's prefix.
  const MovieClip* levelRoot = clip->Root();
  // The condition holds just for the node directly under the top of the tree, so levelRoot ends as
  // the root of that node's clip. If that node has no clip of its own, the clip's own root stands.
  for (DisplayObject* o = object; o && o->parent; o = o->parent)
    if (!o->parent->parent && o->OwnClip()) levelRoot = o->OwnClip()->Root();
  const s32 level = LevelNumberOf(levelRoot);
  // The ancestors below the level root, innermost first (kind 98 nodes skipped).
  DisplayObject* chain[kMaxPathNames];
  u32 count = 0;
  // Asking for a grandparent stops the walk before the level root, which the prefix stands for.
  // The walk goes outward from the clip, so the limit of kMaxPathNames keeps the innermost names.
  for (DisplayObject* o = object; o && o->parent && o->parent->parent && count < kMaxPathNames; o = o->parent)
    if (o->Kind() != Character::kLevelPlaceholder) chain[count++] = o;
  bool made = true;
  // Dot paths carry the level name on each level, slash paths just on levels other than 0. On
  // level 0 a clip b inside a therefore reads "/a/b" with slashes.
  if (separator == '.' || level != 0) made = AppendLevelName(buffer, level);
  // Runs backwards because the chain was gathered innermost first and the path reads outermost
  // first. A node without a name takes part as "?". The first failed append ends the loop.
  for (u32 i = count; made && i-- > 0;)
    made = buffer.AppendChar(separator) && buffer.Append(chain[i]->name ? chain[i]->name->GetText() : "?");
  // Nothing was added when the clip is the level 0 root and the separator is a slash, which gives
  // "/". The comparison is with start, not 0, since the buffer may have held text before.
  if (made && buffer.Length() == start) made = buffer.Append(separator == '/' ? "/" : "_root");
  return made && buffer.Length() > start;
}

namespace {

// A text field's position is the top-left corner of its text bounds: the offset of that
// corner from the node's translation, under the node's matrix.
Point TextCornerOffset(const DisplayObject* o) {
  // Nodes without a text field, and fields with empty bounds, keep this default offset. The
  // getters add the offset and SetClipProperty subtracts it, so both have to use this one
  // function.
  Point offset;
  if (!o->textField) return offset;
  const Rect& bounds = o->textField->Bounds();
  if (bounds.IsEmpty()) return offset;
  Matrix::TransformVector(o->transform.matrix, Point{bounds.xmin, bounds.ymin}, offset);
  return offset;
}

bool IsButtonOrTextField(const DisplayObject* o) {
  return o->Kind() == Character::kButton || o->Kind() == Character::kEditText;
}

}  // namespace

// Fills out and gives true, also where the property reads as undefined. False means there is no
// displayed clip, the number has no case here (the forced frame rate is one), or the target path
// could not be built.
bool Player::GetClipProperty(MovieClip* clip, s32 number, Value& out) {
  DisplayObject* o = clip ? clip->Object() : nullptr;
  if (!o) return false;
  Context* context = GetContext();
  // Frames and drop targets belong to sprites only.
  if (IsButtonOrTextField(o) && (number == kPropCurrentFrame || number == kPropTotalFrames ||
                                 number == kPropFramesLoaded || number == kPropDropTarget)) {
    out.SetUndefined(context);
    return true;
  }
  switch (number) {
    // Positions are kept in twips, 20 to a pixel, so a tx of 1010 reads 50.5. The sum is made in
    // double, so adding the corner offset can't overflow an integer.
    case kPropX: out.SetNumber(context, (double(o->transform.matrix.tx) + TextCornerOffset(o).x) / 20.0); return true;
    case kPropY: out.SetNumber(context, (double(o->transform.matrix.ty) + TextCornerOffset(o).y) / 20.0); return true;
    case kPropXScale: out.SetNumber(context, clip->XScale()); return true;
    case kPropYScale: out.SetNumber(context, clip->YScale()); return true;
    case kPropRotation: {
      // Brings the angle into -180 to 180. fmod leaves a value between -360 and 360 with the sign
      // of the input, and one turn added or taken away finishes it: 270 reads -90, -190 reads 170,
      // and 180 stays 180.
      double turn = std::fmod(clip->Rotation(), 360.0);
      if (turn > 180.0) turn -= 360.0;
      else if (turn < -180.0) turn += 360.0;
      out.SetNumber(context, turn);
      return true;
    }
    // Frames are counted from 0 inside and from 1 in scripts.
    case kPropCurrentFrame: out.SetNumber(context, clip->CurrentFrame() + 1.0); return true;
    case kPropTotalFrames: out.SetNumber(context, clip->FrameCount()); return true;
    case kPropFramesLoaded: {
      double frames = clip->FrameCount();
      // A root clip may still be loading. LastLoadedFrame counts from 0, so with 10 frames and a
      // last loaded frame of 3 the answer is 4. Clips that aren't roots report their full frame
      // count.
      if (clip->IsRoot() && clip->LastLoadedFrame() + 1.0 < frames) frames = clip->LastLoadedFrame() + 1.0;
      out.SetNumber(context, frames < 0 ? 0 : frames);
      return true;
    }
    case kPropAlpha:
      // A multiplier of 256 stands for 100 percent, so 128 reads 50. The setter's factor of 2.56
      // is the inverse of this.
      out.SetNumber(context, o->transform.color.channels[ColorTransform::kAlpha].multiplier * 100.0 / 256.0);
      return true;
    case kPropVisible: out.SetBoolean(context, (o->flags & DisplayObject::kVisible) != 0); return true;
    case kPropWidth:
    case kPropHeight: {
      const Rect bounds = o->GetBounds();
      // Empty bounds read as 0 instead of the difference of their edges. The subtraction is made
      // in double, so far-apart edges can't overflow.
      const double size = bounds.IsEmpty() ? 0.0
                          : number == kPropWidth ? double(bounds.xmax) - bounds.xmin
                                                 : double(bounds.ymax) - bounds.ymin;
      out.SetNumber(context, size / 20.0);
      return true;
    }
    case kPropTarget: {
      StringBuffer path(context, 5);
      if (!BuildTargetPath(path, clip, '/')) return false;
      out.SetString(context, path.CStr());
      return true;
    }
    case kPropName: out.SetString(context, o->name ? o->name->GetText() : ""); return true;
    case kPropDropTarget: {
      // The slash path of the clip under the dragged one, kept by the input side.
      const char* target = m_Input ? m_Input->DropTarget(o) : nullptr;
      if (target) out.SetString(context, target);
      else out.SetUndefined(context);
      return true;
    }
    case kPropXMouse:
    case kPropYMouse: {
      // Without a mouse (or before its first event) the position reads 0; else the last
      // host position in the clip's coordinates.
      double at = 0.0;
      if ((m_PlatformFeatures & kHasMouse) && m_Input2.mouse.x != kUnsetCoordinate) {
        // GlobalToLocal changes the point in place, so it works on a copy and the stored host
        // position stays as it was.
        Point point = m_Input2.mouse;
        GlobalToLocal(o, point, true);
        at = (number == kPropXMouse ? point.x : point.y) / 20.0;
      }
      out.SetNumber(context, at);
      return true;
    }
    case kPropUrl: {
      // The URL the clip's movie was loaded from (empty when none was given).
      const Url* url = clip->Root()->GetUrl();
      out.SetString(context, url ? url->Text() : "");
      return true;
    }
    // The best flag is asked first because it is a refinement of high quality: best reads 2, high
    // 1, and medium and low both read 0.
    case kPropHighQuality: out.SetNumber(context, m_Best ? 2.0 : m_Quality == kHigh ? 1.0 : 0.0); return true;
    case kPropFocusRect: {
      // Root clips show the player-wide setting. Other clips have their own three-way field: 0 and
      // 1 read as booleans, and a negative value means unset and reads as null.
      if (clip->IsRoot()) {
        out.SetBoolean(context, m_FocusRect);
        return true;
      }
      auto* object = dynamic_cast<ClipObject*>(clip->GetScriptObject());
      if (object && object->focusRect >= 0) {
        out.SetBoolean(context, object->focusRect != 0);
      } else {
        out.Release(context);
        out.word = Value::kNull;
      }
      return true;
    }
    case kPropSoundBufTime: out.SetNumber(context, m_SoundBufferTime); return true;
    case kPropQuality: out.SetString(context, QualityName()); return true;
    case kPropBlendMode: out.SetString(context, BlendModeName(o->blendMode)); return true;
    case kPropRenderOptions: {
      ScriptObject* object = clip->GetScriptObject();
      // The options live as an ordinary member on the clip's script object, the one
      // SetClipPropertyFromValue stores under the same name. Without the object or the member the
      // property is undefined.
      Member* member = object ? object->FindMemberByText("_wispRenderOptions") : nullptr;
      if (member) out.AssignThroughBox(context, member->value);
      else out.SetUndefined(context);
      return true;
    }
    case kPropDPSId: out.SetUndefined(context); return true;
    default: return false;
  }
}

// A property that can't be read gives 0, while one that reads as undefined gives NaN through
// ToNumber, such as the current frame of a button.
double Player::GetClipPropertyAsNumber(MovieClip* clip, s32 number) {
  Value value;
  double result = 0.0;
  if (GetClipProperty(clip, number, value)) result = ToNumber(value);
  value.Release(GetContext());
  return result;
}

void Player::SetBlendModeFromValue(DisplayObject* object, const Value& value) {
  if (!object) return;
  // Mode 1 stands for any value that is neither a number nor a string, so assigning undefined or
  // an object resets the blend mode to normal.
  u8 mode = 1;
  if (value.IsNumber()) mode = BlendModeFromNumber(value.GetNumber());
  else if (value.GetType() == Value::kString) mode = BlendModeFromName(value.GetStringText());
  object->SetBlendMode(mode);
  object->Invalidate();
}

// Handles the properties where the type of the value matters and hands the rest to SetClipProperty
// as a number. A value that converts to NaN changes nothing and gives false.
bool Player::SetClipPropertyFromValue(MovieClip* clip, s32 number, const Value& value) {
  DisplayObject* o = clip ? clip->Object() : nullptr;
  if (!o) return false;
  switch (number) {
    case kPropName: {
      // ValueToName gives a count that each way out has to settle: a non-empty name passes it to
      // the node, an empty one releases it.
      InternedName* name = ValueToName(value);
      if (!name) return false;
      // Running contexts that target the clip lose their target, whatever the new name.
      if (DisplayList* list = clip->GetDisplayList())
        for (ActionContext* c = list->TopContext(); c; c = c->next)
          if (c->target == clip) c->targetValid = false;
      if (name->GetText()[0]) {
        // Text fields below bind again under the keys the new name gives them.
        std::vector<std::string> oldKeys;
        std::vector<DisplayObject*> fields;
        // The old keys depend on the name, so they are collected before it changes, and the fields
        // are bound again after the new name is in place.
        CollectBoundFields(o, fields, oldKeys);
        // Releasing first is fine even when the new name is the same one, because the count from
        // ValueToName still keeps it alive.
        InternedName::Release(o->name);
        o->name = name;  // the count ValueToName gave
        RebindFields(fields, oldKeys);
      } else {
        InternedName::Release(name);  // an empty name keeps the old one
      }
      return true;
    }
    case kPropFocusRect: {
      if (clip->IsRoot()) {
        m_FocusRect = ToBoolean(value);
        return true;
      }
      auto* object = dynamic_cast<ClipObject*>(ClipObjectOf(clip));
      // Null and undefined set the clip back to unset, which then reads as null; other values are
      // kept as 0 or 1.
      if (object) object->focusRect = IsNullOrUndefined(value) ? -1 : ToBoolean(value) ? 1 : 0;
      return object != nullptr;
    }
    case kPropForceFrameRate:
      // Just the texts "true" and "false", in any letter case, change the setting. Other values, a
      // real boolean among them, are accepted without effect.
      if (value.GetType() == Value::kString) {
        const char* text = value.GetStringText();
        if (Keel::Str::CompareNoCase(text, "true") == 0) m_ForceFrameRate = true;
        else if (Keel::Str::CompareNoCase(text, "false") == 0) m_ForceFrameRate = false;
      }
      return true;
    case kPropBlendMode: SetBlendModeFromValue(o, value); return true;
    case kPropRenderOptions: {
      ScriptObject* object = ClipObjectOf(clip);
      Value copy;
      copy.Assign(GetContext(), value);
      const bool stored = object && object->SetMemberByName("_wispRenderOptions", copy, false,
                                                            ScriptObject::kHidden | ScriptObject::kPermanent, 1);
      copy.Release(GetContext());
      return stored;
    }
    // Writes to these are accepted and dropped. Without their own cases a text such as "HIGH"
    // would reach the default branch, convert to NaN and be reported as a failure.
    case kPropDPSId:
    case kPropTarget:
    case kPropDropTarget:
    case kPropUrl:
    case kPropQuality: return true;
    default: {
      const double number_ = ToNumber(value);
      if (std::isnan(number_)) return false;
      return SetClipProperty(clip, number, number_, 0.0);
    }
  }
}

// Writes a property from numbers; second is used just by the paired position, scale and size.
// False means no displayed clip or a NaN first. Ignored values and unknown numbers still give
// true.
bool Player::SetClipProperty(MovieClip* clip, s32 number, double first, double second) {
  DisplayObject* o = clip ? clip->Object() : nullptr;
  if (!o || std::isnan(first)) return false;
  // The ranges rely on the order of the property numbers: x to yscale and width to rotation must
  // stay consecutive, and the paired properties must stay at kPropPosition and above.
  const bool transformWrite = (number >= kPropX && number <= kPropYScale) || number == kPropAlpha ||
                              (number >= kPropWidth && number <= kPropRotation) || number >= kPropPosition;
  switch (number) {
    case kPropX:
    case kPropY:
    case kPropPosition: {
      Matrix m = o->transform.matrix;
      const Point corner = TextCornerOffset(o);
      // Undoes the corner offset that reading adds: a text field placed at 10 pixels (200 twips)
      // with a corner offset of 40 gets a translation of 160, and 160 + 40 reads back as 10. The
      // subtraction runs in 64 bits and is then clamped, so extreme positions stop at the 32-bit
      // limits.
      auto place = [](double pixels, s32 offset) {
        const s64 twips = s64(MovieClip::PixelsToTwips(pixels)) - offset;
        return static_cast<s32>(std::clamp<s64>(twips, INT32_MIN, INT32_MAX));
      };
      if (number != kPropY) m.tx = place(first, corner.x);
      if (number == kPropY) m.ty = place(first, corner.y);
      if (number == kPropPosition) m.ty = place(second, corner.y);
      if (m.tx != o->transform.matrix.tx || m.ty != o->transform.matrix.ty) o->SetMatrix(m);
      break;
    }
    case kPropXScale:
    case kPropYScale:
    case kPropRotation:
      // An infinite scale or angle is ignored but counts as handled. Returning here also skips
      // setting kScriptPlaced, as the negative sizes below do.
      if (std::isinf(first)) return true;
      clip->SetTransformProperty(static_cast<u32>(number), first, 0.0);
      break;
    case kPropScale:
      if (std::isinf(first)) return true;
      clip->SetTransformProperty(static_cast<u32>(number), first, second);
      break;
    case kPropWidth:
    case kPropHeight:
      if (first < 0) return true;
      clip->SetTransformProperty(static_cast<u32>(number), first, 0.0);
      break;
    case kPropSize:
      if (first < 0 || second < 0) return true;
      clip->SetTransformProperty(static_cast<u32>(number), first, second);
      break;
    case kPropAlpha: {
      // 100 percent becomes 256 and 50 becomes 128; the fraction is cut off, not rounded.
      const s16 alpha = static_cast<s16>(TruncateToInt32(first * 2.56));
      ColorTransform color = o->transform.color;
      if (color.channels[ColorTransform::kAlpha].multiplier != alpha) {
        color.channels[ColorTransform::kAlpha].multiplier = alpha;
        // The flags are worked out from the channels, so they have to be computed again after the
        // multiplier changes and before the transform is handed over.
        color.ComputeFlags();
        o->SetColorTransform(color);
      }
      break;
    }
    case kPropVisible: {
      const bool visible = first != 0.0;
      if (visible != ((o->flags & DisplayObject::kVisible) != 0)) {
        o->SetVisible(visible);
        o->Invalidate();
        // Focus is dropped just on the change from visible to hidden, so that it doesn't stay
        // inside something no longer shown.
        if (!visible) DropFocusWithin(o);
      }
      break;
    }
    case kPropHighQuality:
      // 0 gives low, other values up to 1.5 give high, and above 1.5 gives high with the best
      // flag, so 2 reads back as 2.
      m_Quality = first != 0.0 ? kHigh : kLow;
      m_Best = first > 1.5;
      if (m_Display) m_Display->RefreshStage();
      break;
    case kPropFocusRect: m_FocusRect = first != 0.0; break;
    case kPropSoundBufTime: m_SoundBufferTime = static_cast<u32>(TruncateToInt32(first)); break;
    default: break;
  }
  // Set even when the new value equals the old one, since the cases above skip just the update and
  // still arrive here.
  if (transformWrite) o->flags |= DisplayObject::kScriptPlaced;
  return true;
}

// Gives null for a root clip, a depth beyond kLastScriptDepth, or a source whose parent has no
// clip of its own. The parent's clip makes the copy, so it becomes a sibling of the source.
MovieClip* Player::DuplicateClipAt(MovieClip* clip, const char* name, s32 depth, ScriptObject* initial) {
  DisplayObject* source = clip ? clip->Object() : nullptr;
  if (!source || clip->IsRoot() || depth > kLastScriptDepth) return nullptr;
  MovieClip* parent = source->parent ? source->parent->OwnClip() : nullptr;
  DisplayObject* made = parent ? parent->Duplicate(source, name, depth, initial) : nullptr;
  return made ? made->OwnClip() : nullptr;
}

}  // namespace Wisp

/*
 * Loads comment keys, swaps the easing curve of data keys, and registers three kinds whose tracks
 * use the plain key track without a trigger of their own.
 */
#include "engine/types/events/passivekinds.h"

#include <cstring>
#include <new>

#include "engine/base/math/curve.h"
#include "engine/world/worldfilecursor.h"

CommentKey::CommentKey() {
  std::memset(text, 0, sizeof(text));
  // Eight bytes take in the terminator.
  std::memcpy(text, "Comment", 8);
}

bool CommentKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  stream.Bytes(text, kTextBytes);
  text[kTextBytes - 1] = 0;
  color = stream.U32();
  // The trailing word is read and dropped so that the stream stands at the next key.
  stream.U32();
  return stream.Ok();
}

void DataKey::SetCurve(mth::Curve* c) { ReplaceCurve(curve, c); }

void RegisterPassiveEventKinds() {
  EventTrackKinds::Register(DataKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) DataTrack); });
  EventTrackKinds::Register(CommentKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) CommentTrack); });
  EventTrackKinds::Register(MarkerKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) MarkerTrack); });
}

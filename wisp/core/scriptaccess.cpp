// The core entry points through which the host glue reads and writes movie data with small
// result codes.
#include "wisp/core/coreplayer.h"
#include "wisp/core/playerinstance.h"

namespace Wisp::Core {

s32 GetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double& out) {
  CorePlayer* player = handle ? handle->player : nullptr;
  if (!player || !clip) return 1;
  Value value;
  const bool read = player->GetClipProperty(clip, index, value);
  if (read) out = player->ToNumber(value);
  value.Release(player->GetContext());
  return read ? 0 : 1;
}

s32 SetClipProperty(CoreHandle* handle, MovieClip* clip, s32 index, double number, double extra) {
  CorePlayer* player = handle ? handle->player : nullptr;
  return player && clip && player->SetClipProperty(clip, index, number, extra) ? 0 : 1;
}

}  // namespace Wisp::Core

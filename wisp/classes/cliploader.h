// The MovieClipLoader class (set 112): a loader object of kind 0x16 whose loadClip and
// unloadClip queue movie loads into a clip or a level as URL requests carrying the loader,
// so that the loading code sends onLoadStart ... onLoadError to its "_listeners";
// getProgress reads the byte counts of the target's movie.
#pragma once

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

namespace MovieClipLoader {

// The script object kind of a loader.
constexpr u32 kObjectKind = 0x16;

// 0 the constructor (with new only), 100 loadClip, 101 getProgress, 102 unloadClip; any
// index but 0 does nothing unless the receiver is a loader.
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);

}  // namespace MovieClipLoader

}  // namespace Wisp

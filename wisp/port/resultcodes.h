// Result codes of the UI player's programming interface: 0 success, negative failure,
// a few positive codes for calls that did nothing for a known reason. Every operation
// returns its code and writes it through its out parameter.
#pragma once

#include "keel/core/types.h"

namespace Wisp {

enum ResultCode : s32 {
  kResultOk = 0,
  kResultNestedScriptCall = 1,      // a script call arrived while the player was inside a call
  kResultMovieStopped = 2,          // input or call ignored: the movie is stopped
  kResultNestedTick = 4,            // a tick requested inside a call; nothing advanced
  kResultNoFrameYet = 5,            // level 0 has no frame yet
  kResultWaitingForFrame = 6,       // waiting for the next frame time
  kResultSourceLoading = 8,         // a movie source is still loading; nothing changed
  kResultFailed = -1,               // failed, or not allowed in the current state
  kResultEmptyResourceSize = -6,    // a host resource reported an empty size
  kResultNoMovie = -11,             // no movie loaded, or its pending source failed
  kResultBadArgument = -12,         // an argument is missing or out of range
  kResultNoImplementation = -13,    // the handle was made while the system was down
  kResultNotTextField = -15,        // the element is not a text field
  kResultPropertyNotNumber = -16,   // a property is not readable as a number
  kResultMemberNotNumber = -17,     // a named member is not readable as a number
  kResultNotSupported = -18,        // not supported by this host or object
  kResultMovieLoaded = -19,         // not allowed while a movie is loaded
  kResultHookNotSupported = -20,    // Wisp::System::SetHook
  kResultOutsideViewport = -21,     // the pointer lies outside the movie's viewport
  kResultNoDirectData = -26,        // the source cannot hand out its data in place
  kResultElementGone = -27,         // the element handle is empty, or its movie is gone
  kResultHostDisabled = -30,        // a pending host code disables playback
  kResultPlaybackDisabled = -31,    // playback of the handle is disabled
  kResultScriptPlayerGone = -34,    // the player behind a script object handle is gone
  kResultOtherPlayer = -35,         // a script value of another player's movie
};

}  // namespace Wisp

// Calls of script functions by name, as the call keywords and csignal make them. A call
// node carries a call site: its first unit (the node's header, or a key unit), the cached
// function (the ScriptFunction pointer filling the unit, all ones when unbound), a stamp
// (first word: name length n in units in bits 0-15, binding generation in bits 16-23,
// bits 4-11 of the target model's address in bits 24-31; second word: bit 0 set once an
// error of the node was reported) and the function's name in n units.
//
// A name binds to the first function of that name in the target's model chain (each
// model's tables scanned first for functions without flag 0x80, then for those with it),
// else in the script global library. The recording keywords keep {node, function} pairs
// in the target model's 63-bucket call-site table, so a site binds once per target model;
// the pairs are dropped whenever the binding epoch moves on (a model freed, the library
// released, a world reset). Main thread only.
#pragma once

#include "keel/core/types.h"

class Modifier;
class ScrModifier;
struct ScriptFunction;
struct ScriptModel;
struct ScriptSignal;
struct ScriptTrack;

class ScriptCall {
 public:
  static constexpr u64 kUnbound = ~0ull;

  // The common body of call, vcall, mcall and mmcall: site is the call site inside the
  // node (node, node + 8 or node + 16), k1 the model key and k2 the native table id (0:
  // none), next the node after this one. Runs the bound function on the target instance in
  // a new frame and answers next, or the callee's status 3, 4 or 5 when it ran on the me
  // instance. A site that stays unbound, or a target that is null or no script instance,
  // reports one script error per node, drops the pending arguments and answers next.
  static u8* BindAndCall(u8* node, u8* site, bool record, u32 k1, u32 k2, u8* next);

  // A vcall node's usual case, for a caller that runs the function itself: the target is
  // the me instance by its plain reference, a script instance, and the site binds. Then the
  // site is stamped and bound as BindAndCall does it, *next is the node after the call, and
  // the function to run in a new frame on the unchanged me state is answered (BindAndCall
  // would restore the me object as the target object, the me instance and the target word
  // after it). Null otherwise, having changed nothing BindAndCall would not do again.
  static ScriptFunction* BindVCallOnMe(u8* node, u8** next);

  // Binds the site for target (null: only the global library is searched) and stores the
  // function in it (all ones when none); records the pair in target's model when asked.
  // When signal is given it is filled as csignal fills it. 0 only when the signal's
  // target is not among its owner's modifiers, else 1.
  static u32 BindByName(u8* node, u8* site, Modifier* target, ScriptSignal* signal, u32 k1, u32 k2, bool record);

  // The function recorded for the node in the model's call-site table, or null.
  static ScriptFunction* LookupCallSite(ScriptModel* model, const u8* node);

  // The function a call of that name binds to on target (see above), or null.
  static ScriptFunction* Find(Modifier* target, const char* name, u32 k1, u32 k2);

  // The track record to run for track on instance: track itself unless its flag 0x2 lets a
  // model override it; then the first track of that name from the instance's model (or
  // from the first model of its chain with modelKey) towards the root, else track itself.
  static ScriptTrack* ResolveTrack(ScrModifier* instance, ScriptTrack* track, u32 modelKey);
};

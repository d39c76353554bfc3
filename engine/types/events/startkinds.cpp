/*
 * Forwards one call to the five start-kind registrations in turn; each of them does its own work,
 * and no result is passed back.
 */
#include "engine/types/events/startkinds.h"

#include "engine/types/events/animationkind.h"
#include "engine/types/events/clipkinds.h"
#include "engine/types/events/dialoguekind.h"
#include "engine/types/events/nestedsetkind.h"
#include "engine/types/events/scriptsnippetkind.h"

void RegisterStartEventKinds() {
  RegisterScriptSnippetEventKind();
  RegisterAnimationSwitchEventKind();
  RegisterClipEventKinds();
  RegisterDialogueEventKind();
  RegisterNestedSetEventKind();
}

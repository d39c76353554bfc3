// The engine frame, one per pass of the main loop. Its first steps: the notifier's
// records reach their listeners; a latched close request ends the frame there; the frame
// time is measured. The frame's later steps join as their subsystems land.
#include "engine/app/appshell.h"
#include "engine/app/enginecreation.h"
#include "engine/app/services/bootenvironment.h"
#include "engine/base/services/notifier.h"
#include "engine/base/timer/timer.h"
#include "engine/world/worldmanager.h"

void WorldManager::RunFrame() {
  if (auto* notifier = static_cast<NOT::Notifier*>(NOT::Notifier::s_ClassRecord.singleton)) notifier->Deliver();
  RecordStartupStep("frame: notifier");
  if (AppIsQuitting()) return;
  bootEnvironment::Implementation* boot = bootEnvironment::Get();
  if (boot && !boot->IsBootSequenceFinished()) boot->LockBoot();  // 4
  FrameTimer::Update();
  RecordStartupStep("frame: timer");
  if (boot) {  // 41
    if (boot->IsBootSequenceFinished()) boot->DeleteBootSequence();
    else boot->UnlockBoot();
  }
}

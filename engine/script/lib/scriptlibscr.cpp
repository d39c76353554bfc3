// The SCR_ script library's registration: its function pairs by ascending number, table
// by table (engine/script/lib: string members, instance queries, datasets; the tasks);
// also installs the rule pass and the task scheduler as the script instances' hooks.
#include "engine/script/lib/com/scrcom.h"
#include "engine/script/lib/control/scrcontrol.h"
#include "engine/script/lib/dataset/scrdataset.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/lib/string/scrstring.h"
#include "engine/script/scriptlibraries.h"
#include "engine/script/scriptrules.h"
#include "engine/script/scripttask.h"

bool ScriptLibraries::RegisterScr(u32 first, u32 last) {
  ScriptRules::InstallHooks();
  ScriptTaskScheduler::InstallHooks();
  using Table = const ScriptFunctionRecord* (*)(u32*);
  static constexpr Table kTables[] = {&ScrStringPairs, &ScrInstancePairs, &ScrDataSetPairs,
                                     &ScriptTasks::Pairs, &ScrControlPairs, &ScrComPairs};
  bool ok = true;
  for (Table table : kTables) {
    u32 count = 0;
    const ScriptFunctionRecord* pairs = table(&count);
    ok = RegisterPairs(pairs, count, first, last) && ok;
  }
  return ok;
}

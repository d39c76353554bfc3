// The SCR_ script library's registration: its function pairs by ascending number, table
// by table (engine/script/lib: string members, instance queries, datasets).
#include "engine/script/lib/dataset/scrdataset.h"
#include "engine/script/lib/instance/scrinstance.h"
#include "engine/script/lib/string/scrstring.h"
#include "engine/script/scriptlibraries.h"

bool ScriptLibraries::RegisterScr(u32 first, u32 last) {
  using Table = const ScriptFunctionRecord* (*)(u32*);
  static constexpr Table kTables[] = {&ScrStringPairs, &ScrInstancePairs, &ScrDataSetPairs};
  bool ok = true;
  for (Table table : kTables) {
    u32 count = 0;
    const ScriptFunctionRecord* pairs = table(&count);
    ok = RegisterPairs(pairs, count, first, last) && ok;
  }
  return ok;
}

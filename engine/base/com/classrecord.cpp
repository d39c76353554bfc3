#include "engine/base/com/classrecord.h"

namespace com {

// Constant-initialised, so it is null before the first link runs whatever the order
// of the program's static initialisers.
ClassRecord* ClassRecordHead = nullptr;

ClassRecordLink::ClassRecordLink(ClassRecord& record) {
  for (const ClassRecord* r = ClassRecordHead; r; r = r->next)
    if (r == &record) return;
  record.next = ClassRecordHead;
  ClassRecordHead = &record;
}

}  // namespace com

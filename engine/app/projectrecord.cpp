/*
 * Tests only whether a project value is configured, never what it says; without a record nothing
 * happens.
 */
#include "engine/app/projectrecord.h"

#include "engine/app/config.h"

void ApplyProjectIdRule() {
  ProjectRecord* record = GetProjectRecord();
  if (!record) return;
  if (!cfg::GetString("ProjectID", nullptr)) record->Set(0);
}

/*
 * Asks for the published string-tools service on each call and otherwise falls back to one static
 * instance.
 */
#include "engine/filesys/devices/filesysstringtools.h"

Drive::StringTools::Interface& FileSysStringTools() {
  if (Drive::StringTools::Interface* service = Drive::StringTools::GetInterface()) return *service;
  static StringTools::Implementation s_Private;
  return s_Private;
}

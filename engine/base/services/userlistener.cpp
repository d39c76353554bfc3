/*
 * Asks the published notifier to drop a listener being destroyed.
 */
#include "engine/base/services/userlistener.h"

#include "engine/base/services/qexusermanager.h"

UserListener::~UserListener() {
  if (QexUserManager* manager = QexUserManager::Get()) manager->RemoveListener(this);
}

/*
 * Stores the addresses of several services' class records through one volatile pointer, which
 * makes this object file depend on the files defining them.
 */
#include "engine/base/services/linkanchor.h"

#include "engine/base/memory/globalallocator.h"
#include "engine/base/services/biglink.h"
#include "engine/base/services/notifier.h"
#include "engine/base/services/qexusermanager.h"
#include "engine/base/services/usermanager.h"
#include "engine/base/str/stringtools.h"
#include "engine/base/memory/contexttracker.h"
#include "engine/base/memory/stackmapper.h"

namespace services {

namespace {
// Written once per call, so that the references are kept.
const com::ClassRecord* volatile g_Anchored = nullptr;
}  // namespace

void LinkAnchor() {
  const com::ClassRecord* records[] = {
      &mem::Allocator::s_ClassRecord, &trace::StackMapper::s_ClassRecord,  &trace::ContextTracker::s_ClassRecord,
      &NOT::Notifier::s_ClassRecord,  &user::Manager::s_ClassRecord,       &QexUserManagerImplementation::s_ClassRecord,
      &big::Link::s_ClassRecord,      &StringTools::Implementation::s_ClassRecord,
  };
  // A volatile store may not be optimised away, so each address taken above stays a real
  // reference; the value left behind is merely the last record's.
  for (const com::ClassRecord* r : records) g_Anchored = r;
}

}  // namespace services

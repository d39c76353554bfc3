// The body's contact services: fetching the library's trigger pairs and contact reports
// after each sub-step, turning them into contact events and contact details once a
// frame, and the bookkeeping when a body stops taking part in contacts.
#include <cstring>

#include "engine/types/physics/body.h"
#include "engine/types/physics/contact.h"
#include "engine/types/physics/physbody.h"
#include "engine/types/physics/world.h"
#include "engine/world/gameobject.h"
#include "engine/world/modifier.h"
#include "motion/interface/bodycalls.h"

namespace physics {

namespace {

// Whether the body's game object is being removed (flag 0x2): its contacts give nothing.
bool BodyObjectDying(Body* body) {
  GameObject* object = body ? body->GetGameObject() : nullptr;
  return object && (object->statusFlags & GameObject::kStDisabled) != 0;
}

// The physics-object body's flag that mirrors a body report flag.
void BodyCopyToEntry(PhyBody* entry, u32 flag, bool on) {
  if (entry) entry->m_bodyFlags = on ? (entry->m_bodyFlags | flag) : (entry->m_bodyFlags & ~flag);
}

}  // namespace

// ---------------------------------------------------------------- flags

void Body::SetReportsContactsA(bool on) {
  SetListFlag(kFlagReportsA, on);
  BodyCopyToEntry(m_Entry, PhyBody::kReportsA, on);
}

void Body::SetReportsContactsB(bool on) {
  SetListFlag(kFlagReportsB, on);
  BodyCopyToEntry(m_Entry, PhyBody::kReportsB, on);
}

void Body::SetTimerReports(bool on) {
  SetListFlag(kFlagTimerReports, on);
  BodyCopyToEntry(m_Entry, PhyBody::kTimerReports, on);
}

// ---------------------------------------------------------------- records

GameObject* Body::GetGameObject() {
  BodyGroupOwner* owner = m_Group ? m_Group->GetOwner() : nullptr;
  Modifier* modifier = owner ? owner->GetOwnerModifier() : nullptr;
  return modifier ? modifier->OwnerObject() : nullptr;
}

void Body::AddContactDetail(const ContactDetail& detail) { m_ContactDetails.Append(detail); }

ContactDetail* Body::GetContactDetail(u32 index) {
  return index < m_ContactDetails.Count() ? &m_ContactDetails[index] : nullptr;
}

ContactEvent* Body::GetContactEvent(u32 index) {
  return index < m_ContactEvents.Count() ? &m_ContactEvents[index] : nullptr;
}

const ContactEvent* Body::GetPendingEvent(u32 index) const {
  return index < m_PendingEvents.Count() ? &m_PendingEvents[index] : nullptr;
}

bool Body::OnEventList() const {
  World* world = ListWorld();
  return world && world->GetList(World::kListEventBodies).Find(const_cast<Body*>(this)) >= 0;
}

void Body::ClearContacts(bool withPairs) {
  m_ContactEvents.Clear();
  m_PendingEvents.Clear();
  if (!withPairs) return;
  m_PairRecords.Clear();
  m_FetchCounts.Clear();
}

void Body::ClearContactDetails(bool withReports) {
  m_ContactDetails.Clear();
  if (withReports) m_ContactReports.Clear();
}

// ---------------------------------------------------------------- fetching

void Body::FetchPairs() {
  // The library writes up to the room it is given; a full room may hide more pairs.
  const u32 fetched = FetchRecords(m_PairRecords, [this](Motion::TriggerPairReport* out, u32 room) -> u32 {
    const u32 written = room ? Motion::BodyGetTriggerPairs(m_Body, out, room) : 0;
    return written < room ? written : room + 1;
  });
  m_FetchCounts.Append(fetched);
}

void Body::FetchReports() {
  FetchRecords(m_ContactReports, [this](Motion::ContactReport* out, u32 room) -> u32 {
    return Motion::BodyGetContacts(m_Body, out, room);
  });
}

// ---------------------------------------------------------------- building

void Body::BuildContactEvents() {
  m_ContactEvents.Clear();
  m_ContactEvents.Reserve(m_PairRecords.Count() + m_PendingEvents.Count());
  u32 start = 0;
  for (u32 f = 0; f < m_FetchCounts.Count(); ++f) {
    u32 end = start + m_FetchCounts[f];
    if (end > m_PairRecords.Count()) end = m_PairRecords.Count();
    for (u32 i = start; i < end; ++i) {
      const Motion::TriggerPairReport& pair = m_PairRecords[i];
      bool repeat = false;
      for (u32 k = start; k < i && !repeat; ++k)
        repeat = m_PairRecords[k].body == pair.body && m_PairRecords[k].other == pair.other;
      if (repeat) continue;
      ContactEvent event;
      event.SetFromPair(&pair);
      if (BodyObjectDying(event.a) || BodyObjectDying(event.b)) continue;
      m_ContactEvents.Append(event);
    }
    start = end;
  }
  // A pending event takes the place of the events that name its other body.
  for (u32 p = 0; p < m_PendingEvents.Count(); ++p) {
    const ContactEvent& pending = m_PendingEvents[p];
    for (u32 i = m_ContactEvents.Count(); i-- > 0;)
      if (m_ContactEvents[i].b == pending.b) m_ContactEvents.RemoveAt(i);
    m_ContactEvents.Append(pending);
  }
  m_PairRecords.Clear();
  m_FetchCounts.Clear();
  m_PendingEvents.Clear();
}

void Body::BuildContactDetails() {
  m_ContactDetails.Clear();
  for (u32 i = 0; i < m_ContactReports.Count(); ++i) {
    const Motion::ContactReport& report = m_ContactReports[i];
    // The first report of each other body gives its detail; the others are skipped,
    // and so is every report of a body already refused.
    bool had = false;
    for (u32 k = 0; k < i && !had; ++k) had = m_ContactReports[k].other == report.other;
    if (had) continue;
    ContactDetail detail;
    detail.SetFromReport(report);
    if (BodyObjectDying(detail.a.body) || BodyObjectDying(detail.b.body)) continue;
    m_ContactDetails.Append(detail);
  }
  m_ContactReports.Clear();
}

// ---------------------------------------------------------------- leaving

void Body::LeaveContacts() {
  // Other groups forget their reports of the body (each takes itself off the list).
  while (m_ReportOwners.Count()) {
    const u32 last = m_ReportOwners.Count() - 1;
    BodyGroup* owner = m_ReportOwners[last];
    owner->DropReportsOfBody(this, 0);
    if (m_ReportOwners.Count() > last && m_ReportOwners[last] == owner) m_ReportOwners.RemoveN(last, 1);
  }
  m_ReportOwners.Free();
  World* world = ListWorld();
  if (world) {
    // A body keeping events has them current; any other learns now whom it touches.
    const bool keeps = OnEventList();
    if (!keeps && m_Group && m_Group->IsInWorld() && !IsStatic()) {
      FetchPairs();
      BuildContactEvents();
    }
    const Array<void*>& keepers = world->GetList(World::kListEventBodies);
    for (u32 i = 0; i < m_ContactEvents.Count(); ++i) {
      const ContactEvent& event = m_ContactEvents[i];
      Body* other = event.b;
      if (event.kind == ContactEvent::kOtherGone || !other || other == this || keepers.Find(other) < 0) continue;
      // One pending event per other body, however many events named it.
      bool posted = false;
      for (u32 k = 0; k < other->m_PendingEvents.Count() && !posted; ++k) posted = other->m_PendingEvents[k].b == this;
      if (!posted) other->m_PendingEvents.Append(ContactEvent(ContactEvent::kOtherGone, other, this));
      for (u32 k = 0; k < other->m_ContactEvents.Count(); ++k)
        if (other->m_ContactEvents[k].b == this) other->m_ContactEvents[k].kind = ContactEvent::kOtherGone;
    }
    if (!keeps) ClearContacts(true);
    // This frame's events of every body keeping events name the body no more as a live
    // one, touching or not (an ended contact's event still names it until the next frame).
    for (u32 i = 0; i < keepers.Count(); ++i) {
      Body* other = static_cast<Body*>(keepers[i]);
      if (other == this) continue;
      for (u32 k = 0; k < other->m_ContactEvents.Count(); ++k)
        if (other->m_ContactEvents[k].b == this) other->m_ContactEvents[k].kind = ContactEvent::kOtherGone;
    }
    // The contact details of other bodies that name the body go with it.
    const Array<void*>& reporters = world->GetList(World::kListReportBodies);
    for (u32 i = 0; i < reporters.Count(); ++i) {
      Body* other = static_cast<Body*>(reporters[i]);
      if (other == this) continue;
      for (u32 k = other->m_ContactDetails.Count(); k-- > 0;)
        if (other->m_ContactDetails[k].b.body == this) other->m_ContactDetails.RemoveAt(k);
    }
  }
  if (IsFluidVolume()) DetachFromFluids();
}

void Body::DetachFromFluids() {
  for (u32 i = 0; i < m_ContactEvents.Count(); ++i) {
    const ContactEvent& event = m_ContactEvents[i];
    if (event.kind != ContactEvent::kOtherGone && event.b && event.b->m_FluidVolume == this)
      event.b->SetFluidVolume(nullptr);
  }
  // A body in the volume whose event went already leaves it too: it must not keep the volume.
  if (World* world = ListWorld()) {
    const Array<void*>& immersed = world->GetList(World::kListImmersedBodies);
    for (u32 i = immersed.Count(); i-- > 0;) {
      if (i >= immersed.Count()) continue;
      Body* other = static_cast<Body*>(immersed[i]);
      if (other->m_FluidVolume == this) other->SetFluidVolume(nullptr);
    }
  }
  RemoveSplashRecords(nullptr);
}

void Body::DropEndedSplashes() {
  for (u32 i = 0; i < m_ContactEvents.Count(); ++i)
    if (m_ContactEvents[i].kind == ContactEvent::kOtherGone) RemoveSplashRecords(m_ContactEvents[i].b);
}

}  // namespace physics

// The dynamics object's motion model, its frame step, the choice of a contact among the
// candidates of a sub-step, the speed response and the report list.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/base/memory/allocator.h"
#include "engine/base/timer/timer.h"
#include "engine/types/physics/dyn/dynmodifier.h"
#include "engine/types/physics/gmat/gmatlibrary.h"
#include "engine/world/cobmodifier.h"
#include "engine/world/gameobject.h"
#include "engine/world/scriptlibs/scriptlibmdf_natives.h"

using mth::Vector3;

namespace {

constexpr u32 kReportGrowth = 10;
constexpr f32 kSmallMoveRate = 0.03f;  // shapes moving less than this x dt are not collided
// The rest shortcut uses this twice: as the least gravity component that counts as a pull, and as
// the largest sideways move per axis that still counts as a straight fall.
constexpr f32 kFallTolerance = 0.001f;
constexpr f32 kPointSlack = 0.001f;

// Null selects DetectMapContacts. The pointer is shared by all bodies, so an installed source
// replaces detection for each of them until it is reset.
DynModifier::ContactSource g_ContactSource = nullptr;

f32& At(Vector3& v, u32 k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }
f32 At(const Vector3& v, u32 k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

const Vector3 kZero = {0.0f, 0.0f, 0.0f};

// Gravity x mass + traction; none when the mass is not above 0.
Vector3 ModelForce(f32 mass, const Vector3* gravity, const Vector3* traction) {
  // The negated comparison makes a NaN mass give no force as well.
  if (!(mass > 0.0f)) return kZero;
  Vector3 force = gravity ? *gravity * mass : kZero;
  if (traction) force = force + *traction;
  return force;
}

// The block with M0's rotation (its own scale kept).
ObjectTransform WithRotationOf(const ObjectTransform& block, const ObjectTransform& rotationSource) {
  ObjectTransform out = block;
  out.SetRotation(rotationSource.rotation);
  return out;
}

}  // namespace

void DynModifier::SetContactSource(ContactSource source) { g_ContactSource = source; }

// --- The motion model --------------------------------------------------------------------------

void DynModifier::IntegrateSpeed(f32 dt, const Vector3& speedIn, f32 mass, const Vector3* friction,
                                 const Vector3* gravity, const Vector3* traction, Vector3& speedOut,
                                 const ObjectTransform* block, u32 flags) {
  // Working on a copy lets speedIn and speedOut be the same variable, so a caller can chain steps
  // in place.
  Vector3 v = speedIn;
  if (!(flags & kConstantSpeed) && mass > 0.0f) {
    Vector3 force = ModelForce(mass, gravity, traction);
    const bool ownAxes = (flags & kOwnAxesFriction) && block;
    if (ownAxes) {
      block->ToLocalDirection(v, v);
      block->ToLocalDirection(force, force);
    }
    for (u32 k = 0; k < 3; ++k) {
      const f32 c = friction ? At(*friction, k) : 0.0f;
      const f32 f = At(force, k);
      f32& vk = At(v, k);
      // Zero friction needs its own branch because the other one divides by c.
      if (c == 0.0f) {
        vk = vk + f / mass * dt;
      } else {
        // The exact solution of mass dv/dt = F - c v.
        const f32 terminal = f / c;
        // With f = -30, c = 2 and mass 3 the terminal speed is -15; from -2 a dt of 0.2 gives -15
        // + exp(-0.1333) * 13, about -3.62. Two steps of 0.1 give the same result, so the speed
        // does not depend on how the time is split.
        vk = terminal - std::exp(-c * dt / mass) * (terminal - vk);
      }
    }
    if (ownAxes) v = mth::TransformVector(v, block->rotation);
  }
  // With this flag x and y of speedOut stay as the caller had them, so speedOut must hold a value
  // before the call.
  if (flags & kKeepHorizontal)
    speedOut.z = v.z;
  else
    speedOut = v;
}

void DynModifier::PositionAfterDelay(f32 delay, const Vector3& position, const Vector3& speed, f32 mass,
                                     const Vector3* friction, const Vector3* gravity, const Vector3* traction,
                                     Vector3& positionOut, const ObjectTransform* block, u32 flags) {
  // The same condition under which IntegrateSpeed keeps the speed; the two must agree or position
  // and speed would follow different models.
  if ((flags & kConstantSpeed) || !(mass > 0.0f)) {
    positionOut = position + speed * delay;
    return;
  }
  Vector3 force = ModelForce(mass, gravity, traction);
  Vector3 p0 = position, v = speed;
  const bool ownAxes = (flags & kOwnAxesFriction) && block;
  if (ownAxes) {
    // The block's origin is taken off here and put back by TransformPoint at the end; speed and
    // force are directions and need no origin.
    block->ToLocalDirection(p0, position - block->position);
    block->ToLocalDirection(v, v);
    block->ToLocalDirection(force, force);
  }
  Vector3 p;
  for (u32 k = 0; k < 3; ++k) {
    const f32 c = friction ? At(*friction, k) : 0.0f;
    const f32 f = At(force, k);
    const f32 vk = At(v, k);
    if (c == 0.0f) {
      At(p, k) = At(p0, k) + vk * delay + f * delay * delay / (2.0f * mass);
    } else {
      const f32 terminal = f / c;
      // The time integral of the speed formula in IntegrateSpeed. Without force, with c = 3, mass
      // 1, speed 1 and delay 1 it adds (1 - exp(-3)) / 3, about 0.317.
      At(p, k) = At(p0, k) + terminal * delay + (std::exp(-c * delay / mass) - 1.0f) * (mass / c) * (terminal - vk);
    }
  }
  if (ownAxes) block->TransformPoint(p, p);
  positionOut = p;
}

// --- Placing the owner -------------------------------------------------------------------------

void DynModifier::PlaceOwner(const ObjectTransform& block) {
  if (GameObject* object = OwnerObject()) {
    const ObjectTransform copy = block;  // the block may be one of the object's own
    object->SetGlobalMatrix(copy, true, true);
  }
}

void DynModifier::PlaceOwnerAt(const Vector3& position, bool notify) {
  if (GameObject* object = OwnerObject()) object->SetGlobalPosition(position, notify, notify);
}

Vector3 DynModifier::ShapeCentre(u32 i, const ObjectTransform& block) const {
  Vector3 out;
  block.TransformPoint(out, m_Shapes[i].center);
  return out;
}

// --- The step ----------------------------------------------------------------------------------

void DynModifier::Apply() {
  GameObject* object = OwnerObject();
  if (!object || !object->transforms) return;
  const f32 dt = FrameTimer::GetDeltaTime();
  // 1. The step's ground word, the father and the report list of the last frame.
  GroundThisStep = 0;
  const bool hasFather = object->GetFather() != nullptr;
  // Saved before the initial check resets the list. Only counters and links are kept; the entries
  // themselves stay in the array and remain intact as long as nothing is appended over them.
  const ReportListState saved = SaveReportState();
  // 2. The start of the frame.
  const ObjectTransform m0 = *CurrentBlock();
  const ObjectTransform o0 = *OldBlock();
  // 3. The speed at the start of the frame.
  Vector3 u = velocity;
  // 4. What moving maps did to the object since the last frame.
  bool n0 = false;
  u32 detection = 0;
  const DynReport* r0 = SelectContact(true, 0, &n0, &detection);
  // 5. The speed at the end of the frame.
  IntegrateSpeed(dt, u, Mass, &Friction, &Gravity, &Traction, velocity, CurrentBlock(), state);
  state &= ~kKeepHorizontal;
  const bool stopOnReversal = (state & kStopOnReversal) != 0;
  state &= ~(kStopOnReversal | kUnresolved);
  const Vector3 vI = velocity;
  // 6. The sub-steps.
  f32 remaining = dt;
  u32 pass = 0;
  bool analytic = true;
  bool fatherRerun = false;
  f32 travel = 0.0f;
  s32 accepted = -1;
  s32 lastSelected = -1;
  Vector3 firstMove = kZero;
  // With MaxRec 0 the loop is skipped, pass equals MaxRec below, and the object goes back to its
  // old block as unresolved.
  while (MaxRec != 0) {
    // 7.1 Move to the end of the sub-step.
    Vector3 d;
    if (analytic) {
      Vector3 p;
      // Only a first sub-step, or its rerun for a child, follows the closed form. Later sub-steps
      // move in a straight line at u for the time that remains.
      PositionAfterDelay(remaining, CurrentBlock()->position, u, Mass, &Friction, &Gravity, &Traction, p,
                         CurrentBlock(), state);
      PlaceOwnerAt(p, true);
      analytic = false;
      d = CurrentBlock()->position - OldBlock()->position;
      firstMove = d;
    } else {
      d = u * remaining;
      PlaceOwnerAt(CurrentBlock()->position + d, false);
    }
    // 7.2 The rest shortcut: a pure fall of an object on the ground with nothing moving under it.
    if (pass == 0 && !(state & kNoRest)) {
      const bool falls = std::fabs(Gravity.x) > kFallTolerance || std::fabs(Gravity.y) > kFallTolerance ||
                         std::fabs(Gravity.z) > kFallTolerance;
      // r0 null and n0 false together mean that the initial check appended no report at all. That
      // is also what makes restoring the saved list below valid.
      if ((state & kOnGround) && !(state & kNeverRest) && falls && !r0 && !n0) {
        const Vector3 g = mth::Normalize(Gravity);
        // e is the part of the move along gravity and side is the rest of it. A sideways speed of
        // 1 at 1/30 s gives a side of 0.033 and rules the shortcut out.
        const f32 e = mth::Dot(d, g);
        const Vector3 side = d - g * e;
        if (e > 0.0f && std::fabs(side.x) < kFallTolerance && std::fabs(side.y) < kFallTolerance &&
            std::fabs(side.z) < kFallTolerance) {
          state |= kResting;
          PlaceOwnerAt(m0.position, true);
          velocity = kZero;
          RestoreReportState(saved);
          // The restored reports date from the last frame, and their maps may have begun to die
          // since then.
          PurgeDyingReports();
          return;
        }
      }
      // The ground bit has to be earned again by a ground report accepted in one of this frame's
      // passes, or the next frame cannot take the shortcut.
      state &= ~(kResting | kOnGround);
    }
    // 7.3 The small-move test.
    if (!(state & kNoRest)) {
      bool tested = false, moving = false;
      const ObjectTransform& old = *OldBlock();
      const ObjectTransform& current = *CurrentBlock();
      for (u32 i = 0; i < m_ShapeCount && !moving; ++i) {
        if (m_Shapes[i].flags & DynShape::kInactive) continue;
        tested = true;
        // Measured at the shape centre through both whole blocks, so a turn moves an off-centre
        // shape too. The loop ends at the first moving shape, whose distance stays in travel for
        // the time split in 7.6.
        travel = mth::Length(ShapeCentre(i, current) - ShapeCentre(i, old));
        moving = travel > kSmallMoveRate * dt || (state & kNeverRest);
      }
      if (tested && !moving) {
        // velocity is left as integrated, so a slow object under a force keeps gaining speed until
        // its move passes the threshold.
        PlaceOwner(GroundThisStep ? *OldBlock() : WithRotationOf(*OldBlock(), m0));
        break;
      }
    }
    // 7.4 Detection and the choice.
    bool nothing = false;
    DynReport* r = SelectContact(false, pass, &nothing, &detection);
    // Kept as an index, because a later pass may grow the report array and move it.
    lastSelected = r ? static_cast<s32>(r - m_Reports) : -1;
    if (nothing) break;
    // 7.5 Nothing in the way: done, unless a child's first pass runs once more from the start of the frame.
    if (!r) {
      // pass is not advanced here, so fatherRerun is what limits this to one repeat.
      if (!(hasFather && pass == 0 && !fatherRerun)) break;
      fatherRerun = true;
      velocity = vI;
      OldBlock()->position = m0.position;
      PlaceOwnerAt(m0.position, true);
      analytic = true;
      continue;
    }
    // 7.6 A contact reached by moving.
    if (!(r->flags & DynReport::kOverlap)) {
      const f32 zBefore = velocity.z;
      // The response works on the mean speed of this sub-step, not on the speed at the end of the
      // frame; zBefore was read first and still holds the latter.
      if (remaining > 0.0f) velocity = d * (1.0f / remaining);
      accepted = lastSelected;
      const f32 moved = mth::Length(CurrentBlock()->position - OldBlock()->position);
      // SelectContact has already placed the object at the contact. With travel 0.2 and moved 0.05
      // a quarter of the time is spent. When the small-move test was left out, travel is 0 and the
      // time stays whole.
      if (moved != 0.0f && travel != 0.0f) remaining -= moved / travel * remaining;
      ApplyResponse(*r);
      if (NoWallClimb && velocity.z > 0.0f && velocity.z > zBefore && (r->flags & DynReport::kWall))
        velocity.z = zBefore;
      // A speed at right angles to the first move counts as a reversal too.
      if (stopOnReversal && mth::Dot(velocity, firstMove) <= 0.0f) {
        velocity = kZero;
        break;
      }
    }
    // 7.7 The next sub-step starts here.
    u = velocity;
    *OldBlock() = *CurrentBlock();
    if (!GroundThisStep) PlaceOwner(WithRotationOf(*CurrentBlock(), m0));
    // 7.8
    if (++pass >= MaxRec) break;
  }
  // 9. Every sub-step used.
  if (pass == MaxRec) {
    if (accepted < 0) {
      state |= kUnresolved;
      PlaceOwner(o0);
    } else if (lastSelected != accepted) {
      PlaceOwner(m_Reports[accepted].matrix);
    }
  }
  // 10. The old block as the world manager left it.
  *OldBlock() = o0;
}

// --- Choosing a contact ------------------------------------------------------------------------

DynReport* DynModifier::SelectContact(bool initial, u32 pass, bool* nothingResolvable, u32* detectionFlags) {
  *nothingResolvable = false;
  *detectionFlags = 0;
  GameObject* object = OwnerObject();
  if (!object || !object->transforms) return nullptr;
  const Vector3 s = OldBlock()->position;
  if (initial)
    ClearReports();
  else
    m_CandidateStart = static_cast<s32>(m_ReportCount);
  const u32 flags = DetectContacts(initial, pass);
  *detectionFlags = flags;
  const u32 first = static_cast<u32>(m_CandidateStart);
  // No candidate at all is a free path and leaves nothingResolvable false; candidates of which
  // none can be taken set it further down.
  if (m_ReportCount <= first) {
    if (initial) OldBlock()->position = s;
    return nullptr;
  }
  s32 choice = -1;
  // Here only reports with kOverlap compete, and the one whose block lies nearest to the start
  // wins; hitDistance plays no part.
  if (flags & kDetectOverlap) {
    f32 nearest = FLT_MAX;
    for (u32 i = first; i < m_ReportCount; ++i) {
      if (!(m_Reports[i].flags & DynReport::kOverlap)) continue;
      const f32 m = mth::Length(m_Reports[i].matrix.position - s);
      if (m < nearest) {
        nearest = m;
        choice = static_cast<s32>(i);
      }
    }
  } else {
    f32 g = FLT_MAX, b = FLT_MAX;
    for (u32 i = first; i < m_ReportCount; ++i) {
      const DynReport& candidate = m_Reports[i];
      const f32 l = candidate.hitDistance;
      const f32 m = mth::Length(candidate.matrix.position - s);
      // g and b are the hit distance and the block's distance from the start for the current
      // choice. Once a point contact is chosen, a candidate may be up to 0.001 farther but its
      // block must be nearer. A point contact displaces another kind only when it is more than
      // 0.001 nearer. The result can therefore depend on the order of the candidates.
      bool take;
      if (choice < 0)
        take = l < g;
      else if (m_Reports[choice].flags & DynReport::kPoint)
        take = l - kPointSlack < g && m < b;
      else if (candidate.flags & DynReport::kPoint)
        take = l < g - kPointSlack;
      else
        take = l < g;
      if (take) {
        choice = static_cast<s32>(i);
        g = l;
        b = m;
      }
    }
  }
  if (choice < 0) {
    *nothingResolvable = true;
    PlaceOwnerAt(s, true);
    return nullptr;
  }
  // Accept it.
  DynReport& r = m_Reports[choice];
  PlaceOwner(r.matrix);
  if (r.flags & DynReport::kGround) GroundThisStep = 1;
  r.chosen = 1;
  if (r.flags & DynReport::kWall) {
    m_ReportState |= kWallChosen;
    // The initial check takes a wall's sideways push but not its height; the old block still
    // receives the report's whole matrix below.
    if (initial) {
      Vector3 p = CurrentBlock()->position;
      p.z = s.z;
      PlaceOwnerAt(p, true);
    }
  }
  if (r.flags & DynReport::kGround) {
    m_ReportState |= kGroundChosen;
    state |= kOnGround;
    // Platforms: a map with the carry bit takes the object along.
    GameObject* platform = r.map ? r.map->OwnerObject() : nullptr;
    // A ground report on a map without the carry bit, or with no map, detaches the object; wall
    // reports leave the father alone.
    if (r.map && (r.map->flags & kMapCarries)) {
      if (platform && object->GetFather() != platform) object->SetFather(platform);
    } else if (object->link) {
      object->SetFather(nullptr);
    }
  }
  if (initial) *OldBlock() = r.matrix;
  // Pushed at the head, so the links run from newest to oldest and the tail is the first report
  // accepted.
  r.next = m_ChosenHead;
  m_ChosenHead = choice;
  if (m_ChosenTail < 0) m_ChosenTail = choice;
  ++m_ChosenCount;
  return &r;
}

// --- The speed response ------------------------------------------------------------------------

void DynModifier::ApplyResponse(const DynReport& report) {
  // Without a material the sliding speed is kept and an approaching object does not bounce.
  f32 t = 1.0f, b = 0.0f;
  if (report.material) {
    t = report.material->tangentialSpeedFactor;
    b = report.material->restitution;
  }
  const Vector3 n = (report.flags & DynReport::kPoint) ? report.surfaceNormal : report.contactNormal;
  // The ground stop model: a slow, undriven object on the ground loses its sliding speed over
  // TimeToStop.
  if ((report.flags & DynReport::kGround) && TimeToStop > 0.0f) {
    if (mth::Length(velocity) > MinSpeed || mth::Length(Traction) > MinTraction) {
      StopTimer = 0.0f;
    } else {
      // Capped at TimeToStop so that the factor below ends at 0 and cannot turn negative.
      StopTimer = std::fmin(StopTimer + FrameTimer::GetDeltaTime(), TimeToStop);
      t = t * (TimeToStop - StopTimer) / TimeToStop;
    }
  }
  // The speed into the surface, positive when the object approaches it.
  const f32 h = -mth::Dot(velocity, n);
  if (h < 0.0f) b = 1.0f;
  velocity = (velocity + n * h) * t + n * (h * b);
}

// --- Contact detection -------------------------------------------------------------------------

u32 DynModifier::DetectContacts(bool initial, u32 pass) {
  if (g_ContactSource) return g_ContactSource(*this, initial, pass);
  return DetectMapContacts(*this, initial, pass);
}

// --- The report list ---------------------------------------------------------------------------

DynReport* DynModifier::AppendReport(const DynReport& report) {
  // Growth can move the array, so report pointers held across an append become stale. When it
  // fails, the list stays as it was and null is returned.
  if (m_ReportCount == m_ReportCapacity) {
    const u64 capacity = static_cast<u64>(m_ReportCapacity) + kReportGrowth;
    const u64 bytes = capacity * sizeof(DynReport);
    if (bytes > 0xFFFFFFF0ull) return nullptr;
    auto* grown = static_cast<DynReport*>(mem::AllocatorRealloc(m_Reports, static_cast<u32>(bytes), 16));
    if (!grown) return nullptr;
    m_Reports = grown;
    m_ReportCapacity = static_cast<u32>(capacity);
  }
  DynReport& out = m_Reports[m_ReportCount++];
  out = report;
  // A report enters the list unlinked, whatever the caller's copy held.
  out.chosen = 0;
  out.next = -1;
  return &out;
}

void DynModifier::ClearReports() {
  // The entries are not erased, which is what lets RestoreReportState bring the list back.
  m_ReportCount = 0;
  m_CandidateStart = 0;
  m_ChosenHead = m_ChosenTail = -1;
  m_ChosenCount = 0;
  m_ReportState &= ~(kWallChosen | kGroundChosen);
}

void DynModifier::RestoreReportState(const ReportListState& s) {
  m_ReportCount = s.count;
  m_CandidateStart = s.candidateStart;
  m_ReportState = s.reportState;
  m_ChosenTail = s.tail;
  m_ChosenHead = s.head;
  m_ChosenCount = s.chosenCount;
}

void DynModifier::PurgeDyingReports() {
  // Walking down from the end means that closing a gap shifts only entries already examined.
  for (u32 i = m_ReportCount; i-- > 0;) {
    DynReport& r = m_Reports[i];
    if (!r.map || !MDF_IsDying(r.map)) continue;
    const s32 gone = static_cast<s32>(i);
    if (r.chosen) {
      // Unlink it: its newer neighbour (or the head) takes its link.
      s32 newer = -1;
      for (s32 at = m_ChosenHead; at >= 0 && at != gone; at = m_Reports[at].next) newer = at;
      if (newer >= 0)
        m_Reports[newer].next = r.next;
      else
        m_ChosenHead = r.next;
      if (m_ChosenTail == gone) m_ChosenTail = newer;
      if (m_ChosenCount) --m_ChosenCount;
    }
    // Close the gap; the indices past it move down by one.
    std::memmove(&m_Reports[i], &m_Reports[i + 1], (m_ReportCount - i - 1) * sizeof(DynReport));
    --m_ReportCount;
    // By now no link points at the removed entry, so indices above it drop by one and those below
    // it, and -1, stay.
    auto shift = [gone](s32& index) {
      if (index > gone) --index;
    };
    for (u32 k = 0; k < m_ReportCount; ++k) shift(m_Reports[k].next);
    shift(m_ChosenHead);
    shift(m_ChosenTail);
    if (m_CandidateStart > gone) --m_CandidateStart;
  }
}

DynReport* DynModifier::FindReport(u32 n, u32 mask) {
  for (s32 at = m_ChosenHead; at >= 0 && static_cast<u32>(at) < m_ReportCount; at = m_Reports[at].next) {
    if (!(m_Reports[at].flags & mask)) continue;
    // n counts only reports that meet the mask. A mask of 0 matches none.
    if (n-- == 0) return &m_Reports[at];
  }
  return nullptr;
}

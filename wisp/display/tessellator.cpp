/*
 * Turns a linked list of downward edges into strips of trapezoids by sweeping rows over an ordered
 * active-edge list. LinkEdgesForSweep comes first: Tessellate follows the `sweep` links and keeps
 * a stepper that is already set. Tessellate clips the edges, buckets them by start row and, at
 * event rows, hands the active list to EmitBand, which pairs edges and calls AddTrapezoid for each
 * pair. Strips pass from m_Band to m_Open to m_Finished as bands go by. ActiveEdge nodes carry the
 * sweep's own positions; the steppers supply step counts here and points through Seek and
 * NextPoint. Results last until the next Reset or Tessellate.
 */
#include "wisp/display/tessellator.h"

#include <algorithm>

#include "wisp/display/rendercontext.h"

namespace Wisp {
namespace {

// Within this range a coordinate still fits 32 bits after `<< 16`: 32767 * 65536 = 2147418112.
s32 Clamp(s64 v) { return static_cast<s32>(std::clamp<s64>(v, -kSweepLimit, kSweepLimit)); }

// a·b / c rounded to nearest, the product in 128 bits (c > 0), kept to 32 bits.
s32 ScaledRatio(s64 a, s64 b, s64 c) {
  const __int128 num = static_cast<__int128>(a) * b, half = c / 2;
  // Division truncates towards zero, so half is applied with the sign of num and ties round away
  // from zero: 3/2 gives 2, -3/2 gives -2.
  const __int128 q = num >= 0 ? (num + half) / c : (num - half) / c;
  return static_cast<s32>(std::clamp<__int128>(q, -0x7FFFFFFF - 1, 0x7FFFFFFF));
}

// x of the straight edge p-q at row y (p.y != q.y), rounded.
s32 LineXAt(s64 px, s64 py, s64 qx, s64 qy, s64 y) {
  // ScaledRatio needs a positive divisor, so q must lie below p, not merely on another row.
  return static_cast<s32>(std::clamp<s64>(px + ScaledRatio(qx - px, y - py, qy - py), -0x7FFFFFFF - 1, 0x7FFFFFFF));
}

// Keeps the edge inside the running positions' range; false when no height is left.
bool ClipEdge(Edge& e) {
  const s32 L = kSweepLimit;
  if (e.y0 >= e.y1 || e.y1 <= -L || e.y0 >= L) return false;
  // Only lines are cut at the limits, which keeps their slope up to rounding. A curve merely has
  // its three points clamped further down, which can change its shape.
  if (e.line) {
    if (e.y0 < -L) {
      e.x0 = LineXAt(e.x0, e.y0, e.x1, e.y1, -L);
      e.y0 = -L;
    }
    if (e.y1 > L) {
      // Runs after the top cut, so it measures from the start point that cut may have moved.
      e.x1 = LineXAt(e.x0, e.y0, e.x1, e.y1, L);
      e.y1 = L;
    }
  }
  e.x0 = Clamp(e.x0), e.cx = Clamp(e.cx), e.x1 = Clamp(e.x1);
  e.y0 = Clamp(e.y0), e.cy = Clamp(e.cy), e.y1 = Clamp(e.y1);
  return e.y0 < e.y1;
}

// Clears n's own links as well, so a loop that unlinks while walking must read n->next beforehand.
void Unlink(ActiveEdge*& head, ActiveEdge* n) {
  if (n->previous) {
    n->previous->next = n->next;
  } else {
    head = n->next;
  }
  if (n->next) n->next->previous = n->previous;
  n->next = n->previous = nullptr;
}

// n must not be linked anywhere, as its old links are overwritten; `at` must be in the list.
void InsertBefore(ActiveEdge*& head, ActiveEdge* at, ActiveEdge* n) {
  n->next = at;
  n->previous = at->previous;
  if (at->previous) {
    at->previous->next = n;
  } else {
    head = n;
  }
  at->previous = n;
}

void InsertAfter(ActiveEdge* at, ActiveEdge* n) {
  n->previous = at;
  n->next = at->next;
  if (at->next) at->next->previous = n;
  at->next = n;
}

// Moves n back past the nodes before it for which `before` holds.
template <typename Before>
void MoveBack(ActiveEdge*& head, ActiveEdge* n, Before before) {
  ActiveEdge* p = n->previous;
  // With a strict `before`, equal nodes keep their order. Called on each node from the head with a
  // plain x comparison, this amounts to a stable insertion sort, cheap when the list is nearly
  // ordered.
  if (!p || !before(n, p)) return;
  while (p->previous && before(n, p->previous)) p = p->previous;
  Unlink(head, n);
  InsertBefore(head, p, n);
}

}  // namespace

// ---- stepper ----

void EdgeStepper::Init(Edge* e, s32 tolerance) {
  edge = e;
  bucketNext = nullptr;
  minX = std::min(e->x0, e->x1);
  maxX = std::max(e->x0, e->x1);
  if (!e->line) {
    minX = std::min(minX, e->cx);
    maxX = std::max(maxX, e->cx);
  }
  x = e->x0 << 16;
  y = e->y0 << 16;
  index = 0;
  done = 0;
  if (e->line) {
    count = 1;
    shift = 0;
    dx = (s64(e->x1) - e->x0) << 16;
    dy = (s64(e->y1) - e->y0) << 16;
    ddx = ddy = 0;
  } else {
    // The second difference start - 2 * control + end, in 16.16; it is zero when the control point
    // is midway, and its larger component decides the step count.
    const s64 ax = (s64(e->x1) + e->x0 - 2 * s64(e->cx)) * 65536;
    const s64 ay = (s64(e->y1) + e->y0 - 2 * s64(e->cy)) * 65536;
    const s64 d = std::max(ax < 0 ? -ax : ax, ay < 0 ? -ay : ay);
    const s64 divisor = std::max<s64>(1, tolerance >> 14);
    const s64 q = (d >> 14) * 23171 / divisor;
    s32 n = 0;
    // Doubling the steps quarters the bend of each, hence t grows fourfold per n. With a
    // difference of 4 units and a divisor of 1, q = 16 * 23171 = 370736, so t passes 65536 and
    // 262144 and n ends at 2, giving 4 steps. n stops at 14.
    for (s64 t = 65536; t < q;) {
      if (++n == 14) break;
      t *= 4;
    }
    shift = static_cast<s16>(n);
    count = 1 << n;
    // Differences are kept multiplied by the step count, so users shift them right by `shift`. For
    // x0 = cx = 0, x1 = 4 and n = 2 the steps are 0.25, 0.75, 1.25 and 1.75, which add up to 4.
    dx = (s64(e->cx) - e->x0) * 131072 + (ax >> n);
    dy = (s64(e->cy) - e->y0) * 131072 + (ay >> n);
    ddx = 2 * (ax >> n);
    ddy = 2 * (ay >> n);
  }
  // Kept so that Seek can rewind without working out the differences again.
  initialDx = dx;
  initialDy = dy;
}

bool EdgeStepper::Seek(s32 from, s32 to, s32& outX, s32& outY, s32& xOffset) {
  if (from >= (edge->y1 << 16) || (edge->y0 << 16) >= to) return false;
  // Steps only run downwards, so a row above the current position means starting over. This also
  // covers a curve walked to its end: y is then the end row, which `from` lies above.
  if (from < y) {
    x = edge->x0 << 16;
    y = edge->y0 << 16;
    dx = initialDx;
    dy = initialDy;
    index = 0;
  }
  done = 0;
  // Stops at the last step at the latest, so index stays below count and NextPoint still has a
  // step to take. A line has one step and never moves here.
  while (index + 1 < u32(count) && y + (dy >> shift) <= from) {
    x = static_cast<s32>(x + (dx >> shift));
    y = static_cast<s32>(y + (dy >> shift));
    dx += ddx;
    dy += ddy;
    ++index;
  }
  outX = x;
  outY = y;
  const s64 sx = dx >> shift, sy = dy >> shift;
  // A step without height has no x per row to interpolate, so its offset is 0.
  xOffset = sy > 0 ? ScaledRatio(s64(from) - y, sx, sy) : 0;
  return true;
}

bool EdgeStepper::NextPoint(s32 target, s32& outX, s32& outY, s32& outDx, s32& outDy) {
  if (done) return false;
  s64 sx, sy;
  if (edge->line) {
    const s32 endY = edge->y1 << 16;
    if (target < endY) {
      // Worked out from the end points rather than from x and y, which a line leaves at its start;
      // no error builds up over calls.
      outX = LineXAt(s64(edge->x0) << 16, s64(edge->y0) << 16, s64(edge->x1) << 16, endY, target);
      outY = target;
    } else {
      outX = edge->x1 << 16;
      outY = endY;
    }
    sx = dx, sy = dy;
    done = 1;
  } else {
    sx = dx >> shift, sy = dy >> shift;
    if (index >= u32(count)) {
      done = 1;
      return false;
    }
    // When the target falls inside this step, x, y and index stay at the step's start, so a later
    // Seek further down can go on from here.
    if (sy > 0 && target <= y + sy) {
      outX = static_cast<s32>(std::clamp<s64>(x + s64(ScaledRatio(s64(target) - y, sx, sy)), -0x7FFFFFFF - 1, 0x7FFFFFFF));
      outY = target;
      done = 1;
    } else {
      x = static_cast<s32>(x + sx);
      y = static_cast<s32>(y + sy);
      dx += ddx;
      dy += ddy;
      ++index;
      if (index == u32(count)) {
        // The last step lands on the end point, whatever the differences rounded.
        x = edge->x1 << 16;
        y = edge->y1 << 16;
        done = 1;
      }
      outX = x;
      outY = y;
    }
  }
  // Steps are kept within 32 bits: the emitter only reads their direction.
  while (sx > 0x3FFFFFFF || sx < -0x3FFFFFFF || sy > 0x3FFFFFFF) {
    sx /= 2;
    sy /= 2;
  }
  // A flat or rising step is reported as pointing straight down, so the caller never gets a dy
  // below 1.
  if (sy <= 0) {
    sx = 0;
    sy = 1;
  }
  outDx = static_cast<s32>(sx);
  outDy = static_cast<s32>(sy);
  return true;
}

// ---- active edges ----

void ActiveEdge::Init(Edge* e, s32 row) {
  edge = e;
  endRow = e->y1;
  ddx = ddy = 0;
  dy = 0;
  curveY = e->y0 << 16;
  stepsLeft = 0;
  x = e->x0 << 16;
  if (e->line) {
    if (e->x1 == e->x0) {
      kind = kVertical;
      // The row skipping in Tessellate reads dx of vertical edges too, so it has to be 0 here.
      dx = 0;
    } else {
      kind = kSloped;
      const s64 height = s64(e->y1) - e->y0;
      // For a sloped edge dx is plain 16.16 per row; only curves carry the 8 extra fraction bits.
      dx = height == 1 ? (s64(e->x1) - e->x0) << 16 : ((s64(e->x1) - e->x0) << 16) / height;
      if (row != e->y0) x = static_cast<s32>(x + dx * (s64(row) - e->y0));
    }
  } else {
    kind = kCurve;
    // Two steps per row of height. The height must be above zero, which ClipEdge ensures for edges
    // that reach the sweep.
    const s32 steps = 2 * (e->y1 - e->y0);
    stepsLeft = steps;
    const s64 h = 16777216 / steps;
    const s64 hi = h >> 16, lo = h & 0xFFFF;
    // h squared with 24 fraction bits, rounded, built from 16-bit halves. For a height of 1: steps
    // = 2, h = 8388608, hi = 128, lo = 0 and m = 4194304, a quarter of 2^24.
    const s64 m = ((hi * 2 * lo + ((lo * lo) >> 16) + 128) >> 8) + hi * hi * 256;
    const s64 ax = s64(e->x1) + e->x0 - 2 * s64(e->cx), ay = s64(e->y1) + e->y0 - 2 * s64(e->cy);
    ddx = 2 * ax * m;
    ddy = 2 * ay * m;
    dx = 2 * h * (s64(e->cx) - e->x0) + (ddx >> 1);
    dy = 2 * h * (s64(e->cy) - e->y0) + (ddy >> 1);
    if (e->y0 < row) AdvanceTo(row << 16);
  }
}

void ActiveEdge::AdvanceTo(s32 target) {
  // x is left at the first step on or past the target row, not interpolated back to it. The step
  // count ends the loop if rounding keeps curveY short of the target.
  while (curveY < target && stepsLeft > 0) {
    --stepsLeft;
    curveY = static_cast<s32>(curveY + (dy >> 8));
    dy += ddy;
    x = static_cast<s32>(x + (dx >> 8));
    dx += ddx;
  }
}

// ---- tessellator ----

Tessellator::Tessellator(const RenderContext* context, ScratchArena* arena) : m_Context(context), m_Arena(arena) {}

s32 Tessellator::Cost(const Edge* edge, bool antialias) const {
  // Vertices per edge step. A curve of 4 steps costs 12, or 36 with antialias; a line counts as
  // one step.
  const s32 per = antialias ? 9 : 3;
  if (edge->line || !edge->stepper) return per;
  return edge->stepper->count * per;
}

void Tessellator::Reset() {
  // The links are cleared by walking the last edge list, so those edges must still exist when this
  // runs.
  if (m_Started) {
    ClearStepperLinks(m_Edges);
    m_Arena->Release(m_Start);
  }
  m_Started = false;
  m_Edges = nullptr;
  m_Open = m_Band = nullptr;
  m_Finished = {};
  // Spare pairs are arena memory too and must not be reused after the release.
  m_FreePairs = nullptr;
  m_Budget = 0;
}

void Tessellator::FinishOpenStrips() {
  // Takes from the front and appends at the tail, so left-to-right order survives.
  while (m_Open) {
    MeshStrip* s = m_Open;
    m_Open = s->next;
    s->next = nullptr;
    if (m_Finished.last) {
      m_Finished.last->next = s;
    } else {
      m_Finished.first = s;
    }
    m_Finished.last = s;
  }
}

void Tessellator::Fail() { Reset(); }

MeshStrip* Tessellator::Tessellate(Edge* edges, bool antialias) {
  Reset();
  m_Start = m_Arena->GetMark();
  // Set before the first allocation, so that Fail gives back whatever was taken up to that point.
  m_Started = true;
  m_Edges = edges;
  m_Budget = antialias ? 18 : 0;
  const s32 subpixel = m_Context && m_Context->subpixel ? m_Context->subpixel : 1;
  const s32 tolerance = subpixel * 16384;

  s32 top = 0x7FFFFFFF, bottom = -0x7FFFFFFF;
  for (Edge* e = edges; e; e = e->sweep) {
    if (!ClipEdge(*e)) continue;
    if (!e->stepper) {
      e->stepper = static_cast<EdgeStepper*>(m_Arena->Allocate(sizeof(EdgeStepper)));
      if (!e->stepper) {
        Fail();
        return nullptr;
      }
      e->stepper->Init(e, tolerance);
    }
    top = std::min(top, e->y0);
    bottom = std::max(bottom, e->y1);
  }
  // No edge survived clipping, so top still holds its starting value.
  if (top > bottom) return nullptr;
  // Clipping bounds this at 65535 rows, so the bucket array stays limited however tall the shape
  // is.
  const u32 rows = static_cast<u32>(bottom - top + 1);
  auto** buckets = static_cast<EdgeStepper**>(m_Arena->AllocateZeroed(rows * sizeof(EdgeStepper*)));
  if (!buckets) {
    Fail();
    return nullptr;
  }
  for (Edge* e = edges; e; e = e->sweep) {
    if (e->y0 >= e->y1 || !e->stepper) continue;
    EdgeStepper*& bucket = buckets[e->y0 - top];
    e->stepper->bucketNext = bucket;
    bucket = e->stepper;
  }

  ActiveEdge* head = nullptr;
  ActiveEdge* spare = nullptr;
  s32 bandTop = top;
  // Found while advancing to the next row: the smallest end row, and whether two
  // neighbours changed order (the events other than new edges).
  s32 firstEnd = 0x7FFFFFFF;
  bool unsorted = false;
  u32 curves = 0;  // active curve edges
  for (s32 row = top; row < bottom; ++row) {
    EdgeStepper* bucket = buckets[row - top];
    // On other rows the same edges stay paired in the same order, so the current band simply
    // grows.
    const bool event = bucket != nullptr || firstEnd <= row || unsorted;
    if (event && row > top) {
      // Edges leaving one point are ordered by where they go.
      for (ActiveEdge* n = head; n;) {
        ActiveEdge* next = n->next;
        // Edges that start at the same x are inserted in arbitrary order. Take two from (10, 0),
        // to (20, 10) and to (0, 10), listed in that order: after one row they stand at 11 and 9,
        // and must be swapped before EmitBand pairs them left to right.
        MoveBack(head, n, [](const ActiveEdge* a, const ActiveEdge* p) {
          return a->startColumn == p->startColumn && a->previousX == p->previousX && a->x < p->x;
        });
        n = next;
      }
      // Runs before ended edges are removed and crossed ones reordered, because the band being
      // closed lies above this row and needs the list as it was there.
      if (!EmitBand(head, bandTop, row, antialias)) {
        Fail();
        return nullptr;
      }
      bandTop = row;
    }
    if (firstEnd <= row) {
      for (ActiveEdge* n = head; n;) {
        ActiveEdge* next = n->next;
        if (n->endRow <= row) {
          curves -= n->kind == ActiveEdge::kCurve;
          Unlink(head, n);
          // Retired nodes are chained through `next` and reused for later edges, which saves arena
          // space.
          n->next = spare;
          spare = n;
        }
        n = next;
      }
    }
    if (unsorted) {
      for (ActiveEdge* n = head; n;) {
        ActiveEdge* next = n->next;
        // Puts the list back in x order for the rows below; the insertion of new edges relies on
        // it.
        MoveBack(head, n, [](const ActiveEdge* a, const ActiveEdge* p) { return a->x < p->x; });
        n = next;
      }
    }
    ActiveEdge* cursor = nullptr;
    for (EdgeStepper* s = bucket; s; s = s->bucketNext) {
      ActiveEdge* n = spare;
      if (n) {
        spare = n->next;
      } else {
        n = static_cast<ActiveEdge*>(m_Arena->Allocate(sizeof(ActiveEdge)));
        if (!n) {
          Fail();
          return nullptr;
        }
      }
      n->next = n->previous = nullptr;
      n->Init(s->edge, row);
      curves += n->kind == ActiveEdge::kCurve;
      n->startColumn = n->x >> 16;
      if (!head) {
        head = n;
      } else {
        // The search starts at the node inserted last, which is short when edges of one row lie
        // close together.
        ActiveEdge* p = cursor ? cursor : head;
        if (n->x < p->x) {
          while (p->previous && n->x < p->previous->x) p = p->previous;
          InsertBefore(head, p, n);
        } else {
          while (p->next && p->next->x < n->x) p = p->next;
          InsertAfter(p, n);
        }
      }
      cursor = n;
    }
    firstEnd = 0x7FFFFFFF;
    unsorted = false;
    s32 leftX = -0x7FFFFFFF - 1;
    for (ActiveEdge* n = head; n; n = n->next) {
      n->previousX = n->x;
      if (n->kind == ActiveEdge::kSloped) {
        n->x = static_cast<s32>(n->x + n->dx);
      } else if (n->kind == ActiveEdge::kCurve) {
        n->AdvanceTo((row + 1) << 16);
      }
      // Equal x does not count as a crossing; only a strict reversal makes the next row an event.
      unsorted |= leftX > n->x;
      leftX = n->x;
      firstEnd = std::min(firstEnd, n->endRow);
    }
    // Between events rows only advance. While every active edge is straight, the next
    // event row is known (an edge starts or ends, or two neighbours' x cross), and the
    // rows before it are skipped at once, leaving the same positions.
    const s32 held = row + 1;  // the row whose positions the nodes hold
    // Curves rule the skip out because their x per row is not constant.
    if (curves == 0 && !unsorted && firstEnd > held && held < bottom && !buckets[held - top]) {
      s64 next = std::min(firstEnd, bottom);
      for (s32 r = held + 1; r < next; ++r)
        if (buckets[r - top]) {
          next = r;
          break;
        }
      for (ActiveEdge* n = head; n && n->next && next > held + 1; n = n->next) {
        const s64 gap = s64(n->next->x) - n->x, closing = n->dx - n->next->dx;
        // First row where the order is strictly reversed. With a gap of 10 columns closing at 2
        // per row the edges meet after 5 rows and have crossed after 6, and 10 / 2 + 1 = 6.
        if (closing > 0) next = std::min<s64>(next, held + gap / closing + 1);
      }
      if (next > held + 1) {
        const s64 rows = next - held;
        leftX = -0x7FFFFFFF - 1;
        for (ActiveEdge* n = head; n; n = n->next) {
          // The tie ordering compares previousX, so it must be the position one row before `next`,
          // just as single-row stepping would leave it.
          n->previousX = static_cast<s32>(n->x + n->dx * (rows - 1));
          n->x = static_cast<s32>(n->x + n->dx * rows);
          unsorted |= leftX > n->x;
          leftX = n->x;
        }
        // The loop's increment then lands on `next`, the row the nodes now hold.
        row = static_cast<s32>(next) - 1;
      }
    }
  }
  if (bottom > top && !EmitBand(head, bandTop, bottom, antialias)) {
    Fail();
    return nullptr;
  }
  // Strips still open end with the shape.
  FinishOpenStrips();
  for (MeshStrip* s = m_Finished.first; s; s = s->next) {
    MeshTrapezoid* reversed = nullptr;
    // AddTrapezoid puts new trapezoids at the front, so each strip is bottom-up until it is turned
    // round here.
    for (MeshTrapezoid* t = s->first; t;) {
      MeshTrapezoid* next = t->next;
      t->next = reversed;
      reversed = t;
      t = next;
    }
    s->first = reversed;
    s->budget = 0;
  }
  if (!m_Finished.first) return nullptr;
  m_Finished.first->budget = static_cast<u32>(m_Budget);
  return m_Finished.first;
}

bool Tessellator::EmitBand(ActiveEdge* active, s32 top, s32 bottom, bool antialias) {
  Pair* pairs = nullptr;
  auto pair = [&](Edge* left, Edge* right) {
    Pair* p = m_FreePairs;
    if (p) {
      m_FreePairs = p->next;
    } else {
      p = static_cast<Pair*>(m_Arena->Allocate(sizeof(Pair)));
      if (!p) return false;
    }
    *p = {left, right, pairs};
    pairs = p;
    return true;
  };
  bool ok = true;
  if (active) {
    // The first active edge's kind decides for the whole band, so the edges of one sweep must
    // share it.
    const u8 kind = active->edge->kind;
    if (kind == 0 || kind == 1) {
      // An odd edge left over at the right end gets no pair.
      for (ActiveEdge* n = active; ok && n && n->next; n = n->next->next) ok = pair(n->edge, n->next->edge);
    } else if (kind == 2) {
      ActiveEdge* opener = active;
      s32 sum = static_cast<s8>(active->edge->direction);
      for (ActiveEdge* n = active->next; ok && n; n = n->next) {
        if (!opener) {
          opener = n;
          sum = static_cast<s8>(n->edge->direction);
          continue;
        }
        // Directions are read as signed bytes. For 1, 1, -1, -1 the sum runs 1, 2, 1, 0, so one
        // pair spans the first to the fourth edge, where even-odd would give two.
        sum += static_cast<s8>(n->edge->direction);
        if (sum == 0) {
          ok = pair(opener->edge, n->edge);
          opener = nullptr;
        }
      }
    }
  }
  // The open strips run left to right; the pairs come right to left, so the strips are
  // searched right to left too and a continued strip is found first.
  MeshStrip* reversed = nullptr;
  while (m_Open) {
    MeshStrip* next = m_Open->next;
    m_Open->next = reversed;
    reversed = m_Open;
    m_Open = next;
  }
  m_Open = reversed;
  for (Pair* p = pairs; ok && p; p = p->next) ok = AddTrapezoid(top << 16, bottom << 16, p->left, p->right, antialias);
  // The pairs go back for the next band.
  while (pairs) {
    Pair* next = pairs->next;
    pairs->next = m_FreePairs;
    m_FreePairs = pairs;
    pairs = next;
  }
  if (!ok) return false;
  // Strips no pair continued are finished; this band's strips stay open.
  FinishOpenStrips();
  // The band list was built by prepending right-to-left pairs: it runs left to right.
  m_Open = m_Band;
  m_Band = nullptr;
  return true;
}

bool Tessellator::AddTrapezoid(s32 top, s32 bottom, Edge* left, Edge* right, bool antialias) {
  MeshStrip* previous = nullptr;
  for (MeshStrip* s = m_Open; s; previous = s, s = s->next) {
    MeshTrapezoid* t = s->first;
    const bool leftSame = t->left == left, rightSame = t->right == right;
    // A side carries on if it is the same edge or if the old edge ends exactly where the new one
    // starts. Rows need no check: open strips all end at this band's top, since EmitBand finishes
    // the others.
    const bool leftOn = leftSame || (t->left->x1 == left->x0 && t->left->y1 == left->y0);
    const bool rightOn = rightSame || (t->right->x1 == right->x0 && t->right->y1 == right->y0);
    if (!leftOn || !rightOn) continue;
    if (leftSame && rightSame) {
      // Same two edges: the trapezoid just grows, with no allocation and nothing added to the
      // budget.
      t->bottom = bottom;
    } else {
      auto* n = static_cast<MeshTrapezoid*>(m_Arena->Allocate(sizeof(MeshTrapezoid)));
      if (!n) return false;
      *n = {bottom, left, right, t};
      s->first = n;
      m_Budget += Cost(left, antialias) + Cost(right, antialias);
    }
    // Moving the strip from the open list to the band list means no second pair of this band can
    // continue it.
    if (previous) {
      previous->next = s->next;
    } else {
      m_Open = s->next;
    }
    s->next = m_Band;
    m_Band = s;
    return true;
  }
  auto* s = static_cast<MeshStrip*>(m_Arena->Allocate(sizeof(MeshStrip)));
  auto* t = static_cast<MeshTrapezoid*>(m_Arena->Allocate(sizeof(MeshTrapezoid)));
  if (!s || !t) return false;
  *t = {bottom, left, right, nullptr};
  *s = {top, t, m_Band, 0};
  m_Band = s;
  m_Budget += Cost(left, antialias) + Cost(right, antialias);
  return true;
}

Edge* LinkEdgesForSweep(Edge* edges, const RenderContext* clip) {
  Edge* list = nullptr;
  for (Edge* e = edges; e; e = e->next) {
    // Done for skipped edges too, so none keeps a stepper from an earlier sweep.
    e->stepper = nullptr;
    e->copied = 0;
    // The bottom is inclusive and the top is not: with clipTop 10 and clipBottom 20 an edge over
    // rows 20 to 30 stays, while one over 5 to 10 is dropped.
    if (clip && !(e->y0 <= clip->clipBottom && e->y1 > clip->clipTop)) continue;
    e->sweep = list;
    list = e;
  }
  return list;
}

void ClearStepperLinks(Edge* sweep) {
  for (Edge* e = sweep; e; e = e->sweep) e->stepper = nullptr;
}

StripCounts CountStrips(const MeshStrip* strips) {
  // A null list gives zero for both counts.
  StripCounts c;
  for (const MeshStrip* s = strips; s; s = s->next) {
    ++c.strips;
    for (const MeshTrapezoid* t = s->first; t; t = t->next) ++c.trapezoids;
  }
  return c;
}

}  // namespace Wisp

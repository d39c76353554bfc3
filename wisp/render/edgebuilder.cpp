#include "wisp/render/edgebuilder.h"

#include <algorithm>
#include <utility>

#include "wisp/core/geometry.h"

namespace Wisp {
namespace {

s32 Lerp(s32 a, s32 b, s32 t) { return static_cast<s32>(a + ((s64(b) - a) * t >> 16)); }

}  // namespace

void EdgeBuilder::Split(const Curve& c, s32 t) {
  const s32 ax = Lerp(c.x0, c.cx, t), ay = Lerp(c.y0, c.cy, t);
  const s32 bx = Lerp(c.cx, c.x1, t), by = Lerp(c.cy, c.y1, t);
  const s32 mx = Lerp(ax, bx, t), my = Lerp(ay, by, t);
  ++depth;
  AddCurve({c.x0, c.y0, ax, ay, mx, my, false});
  AddCurve({mx, my, bx, by, c.x1, c.y1, false});
  --depth;
}

void EdgeBuilder::AddCurve(const Curve& given) {
  Curve k = given;
  u8 direction = 1;
  if (k.y1 < k.y0) {
    std::swap(k.x0, k.x1);
    std::swap(k.y0, k.y1);
    direction = 0xFF;
  }
  // A clipped curve wholly above or below the visible band is dropped before it splits: its
  // pieces lie within its points' range and would all be dropped, each after its own splits.
  if (clip && (std::max({k.y0, k.cy, k.y1}) < -kVisibleLimit || std::min({k.y0, k.cy, k.y1}) > kVisibleLimit))
    return;
  const bool canSplit = depth < kMaxDepth;
  if (!k.line) {
    if (s64(k.cy) < s64(k.y0) - 2 || s64(k.cy) > s64(k.y1) + 2) {
      if (canSplit) {
        // FixedDiv(y0 - cy, y0 - 2cy + y1), in 64 bits so far-out points cannot overflow.
        const s64 denominator = s64(given.y0) - 2 * s64(given.cy) + given.y1;
        const s64 t = denominator ? ((s64(given.y0) - given.cy) * kFixedOne) / denominator : 0;
        // An extremum outside the curve cannot happen for a real one; split in half instead.
        Split(given, t > 0 && t < kFixedOne ? static_cast<s32>(t) : kFixedOne / 2);
        return;
      }
      k.line = true;
    } else if (k.cy < k.y0) {
      k.cy = k.y0;
    } else if (k.cy > k.y1) {
      k.cy = k.y1;
    }
    if (!k.line && s64(k.y1) - k.y0 > kMaxHeight) {
      if (canSplit) {
        Split(given, kFixedOne / 2);
        return;
      }
      k.line = true;
    }
  }
  if (k.y0 == k.y1) return;
  if (clip) {
    const s32 xmin = std::min({k.x0, k.cx, k.x1}), xmax = std::max({k.x0, k.cx, k.x1});
    const s32 ymin = std::min({k.y0, k.cy, k.y1}), ymax = std::max({k.y0, k.cy, k.y1});
    if (ymax < -kVisibleLimit || ymin > kVisibleLimit) return;
    if (xmin < -kClipLimit || xmax > kClipLimit || ymin < -kClipLimit || ymax > kClipLimit) {
      s32 lineX = 0;
      bool replace = true;
      if (xmax < -kVisibleLimit) {
        lineX = -kClipLimit;
      } else if (xmin > kVisibleLimit) {
        lineX = kClipLimit;
      } else if (canSplit) {
        Split(given, kFixedOne / 2);
        return;
      } else {
        replace = false;
      }
      if (replace) {
        k.x0 = k.cx = k.x1 = lineX;
        k.y0 = std::max(k.y0, -kClipLimit);
        k.y1 = std::min(k.y1, kClipLimit);
        k.cy = static_cast<s32>((s64(k.y0) + k.y1) / 2);
        k.line = true;
      }
    }
  }
  if (k.line) {
    // A curve kept as a line stores its chord.
    k.cx = static_cast<s32>((s64(k.x0) + k.x1) / 2);
    k.cy = static_cast<s32>((s64(k.y0) + k.y1) / 2);
  }
  Store(k, direction);
}

void EdgeBuilder::AddLine(s32 x0, s32 y0, s32 x1, s32 y1) {
  if (y0 == y1) return;
  if (clip) {
    AddCurve({x0, y0, static_cast<s32>((s64(x0) + x1) / 2), static_cast<s32>((s64(y0) + y1) / 2), x1, y1, true});
    return;
  }
  Curve k{x0, y0, 0, 0, x1, y1, true};
  u8 direction = 1;
  if (y1 < y0) {
    std::swap(k.x0, k.x1);
    std::swap(k.y0, k.y1);
    direction = 0xFF;
  }
  k.cx = static_cast<s32>((s64(k.x0) + k.x1) / 2);
  k.cy = static_cast<s32>((s64(k.y0) + k.y1) / 2);
  Store(k, direction);
}

void EdgeBuilder::Store(const Curve& k, u8 direction) {
  auto* edge = static_cast<Edge*>(MemAlloc(&m_Owner, m_Pool, sizeof(Edge), 0, 0));
  if (!edge) {
    ++edgesFailed;
    return;
  }
  edge->x0 = k.x0;
  edge->y0 = k.y0;
  edge->cx = k.cx;
  edge->cy = k.cy;
  edge->x1 = k.x1;
  edge->y1 = k.y1;
  // Flat: given as a line, or the control point on the chord.
  const s64 cross = (s64(k.cx) - k.x0) * (s64(k.y1) - k.y0) - (s64(k.cy) - k.y0) * (s64(k.x1) - k.x0);
  edge->line = k.line || cross == 0 ? 1 : 0;
  edge->style = style;
  edge->direction = direction;
  edge->fill0 = fill0;
  edge->fill1 = fill1;
  edge->ownBlock = 1;
  edge->kind = kind;
  edge->copied = 0;
  edge->sweep = nullptr;
  edge->stepper = nullptr;
  edge->next = m_Head;
  m_Head = edge;
}

void EdgeBuilder::FreeEdges(Edge* list) {
  while (list) {
    Edge* next = list->next;
    if (list->ownBlock) MemFree(list);
    list = next;
  }
}

}  // namespace Wisp

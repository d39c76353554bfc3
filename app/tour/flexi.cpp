// The flexible objects of the sample world, reported in the effects-and-farms section: the
// grandchild's snake, whose segments trail behind its X axis as it turns, and the snapper,
// which its snap holds above the grandchild, turned as it is.
#include "app/tour/flexi.h"

#include <cmath>
#include <string>

#include "app/tour/report.h"
#include "app/tour/world.h"
#include "engine/types/flexi/fleximodifier.h"

namespace tour {

namespace {

constexpr f32 kDegrees = 57.2957795f;
constexpr u32 kMaxSnakeSegments = 8;

// Where the snake's segments stood when the load ended, to tell how far its steps moved them.
struct FlexiState {
  u32 snakeOwner = 0;
  u32 segments = 0;
  mth::Vector3 atLoad[kMaxSnakeSegments] = {};
};
FlexiState g_Flexi;

FlexiModifier* FirstOfKind(WorldManager& manager, u32 kind) {
  FlexiModifier* found = nullptr;
  ForEachWorldModifier(manager, FlexiModifier::kType, [&](Modifier* modifier) {
    auto* flexi = static_cast<FlexiModifier*>(modifier);
    if (!found && flexi->Kind() == kind) found = flexi;
  });
  return found;
}

mth::Vector3 PositionOf(GameObject* object) { return object->GetWorldTransform()->position; }

// The angle from a to b in the horizontal plane, in degrees (positive counter-clockwise).
f32 HorizontalAngle(const mth::Vector3& a, const mth::Vector3& b) {
  return std::atan2(a.x * b.y - a.y * b.x, a.x * b.x + a.y * b.y) * kDegrees;
}

f32 Heading(GameObject* object) {
  const mth::Vector3 x = object->GetWorldTransform()->rotation.GetRow(0);
  return std::atan2(x.y, x.x);
}

void AppendFigure(std::string& text, const char* format, double value) {
  char figure[32];
  std::snprintf(figure, sizeof(figure), format, value);
  if (!text.empty()) text += ", ";
  text += figure;
}

// The snake's segments: their lengths against the rest lengths its reset measured, how far
// each end moved since the load, and how far the first lags behind the axis it follows.
void ReportSnake(FlexiModifier& snake) {
  const FlexiSnakeData& data = *snake.Snake();
  GameObject* owner = snake.OwnerObject();
  if (!owner || snake.NodeCount() < 2) return;
  std::string lengths, rest, moved;
  for (u32 i = 1; i < snake.NodeCount(); ++i) {
    GameObject* previous = snake.Nodes()[i - 1].Object();
    GameObject* node = snake.Nodes()[i].Object();
    if (!previous || !node) return;
    AppendFigure(lengths, "%.2f", mth::Length(PositionOf(node) - PositionOf(previous)));
    AppendFigure(rest, "%.2f", data.restLengths ? data.restLengths[i] : 0.0f);
    if (g_Flexi.snakeOwner == owner->key && i < g_Flexi.segments + 1 && i <= kMaxSnakeSegments)
      AppendFigure(moved, "%.3f", mth::Length(PositionOf(node) - g_Flexi.atLoad[i - 1]));
  }
  const mth::Vector3 first = PositionOf(snake.Nodes()[1].Object()) - PositionOf(owner);
  const f32 behind = HorizontalAngle(first, owner->GetWorldTransform()->rotation.GetRow(0));
  ReportLine("snake on $k%08X: %u segment(s) of length %s (rest %s), their ends moved %s since the load; the first "
             "%.2f degree(s) behind its X axis",
             owner->key, snake.NodeCount() - 1, lengths.c_str(), rest.c_str(), moved.empty() ? "?" : moved.c_str(),
             behind);
}

// The snap's owner against what it snaps to: its distance from the target's position plus
// the offset, and the two headings.
void ReportSnap(FlexiModifier& snap) {
  GameObject* owner = snap.OwnerObject();
  GameObject* target = snap.NodeCount() ? snap.Nodes()[0].Object() : nullptr;
  if (!owner || !target) return;
  const mth::Vector3 offset = (snap.flags & FlexiModifier::kFlagSnapOffset) ? snap.Snap()->offset : mth::Vector3{};
  const f32 off = mth::Length(PositionOf(owner) - (PositionOf(target) + offset));
  ReportLine("snap of $k%08X onto $k%08X: %.3f from its position plus the offset (%.2f, %.2f, %.2f); heading %.4f, "
             "its %.4f",
             owner->key, target->key, off, offset.x, offset.y, offset.z, Heading(owner), Heading(target));
}

}  // namespace

void SampleFlexiAtLoad(WorldManager& manager) {
  g_Flexi = FlexiState{};
  FlexiModifier* snake = FirstOfKind(manager, FlexiModifier::kSnake);
  GameObject* owner = snake ? snake->OwnerObject() : nullptr;
  if (!owner) return;
  g_Flexi.snakeOwner = owner->key;
  for (u32 i = 1; i < snake->NodeCount() && i <= kMaxSnakeSegments; ++i) {
    GameObject* node = snake->Nodes()[i].Object();
    if (!node) break;
    g_Flexi.atLoad[g_Flexi.segments++] = PositionOf(node);
  }
}

void ReportFlexiLines(WorldManager& manager) {
  if (FlexiModifier* snake = FirstOfKind(manager, FlexiModifier::kSnake)) ReportSnake(*snake);
  if (FlexiModifier* snap = FirstOfKind(manager, FlexiModifier::kSnap)) ReportSnap(*snap);
}

}  // namespace tour

// The flexible objects of the sample world, reported in the effects-and-farms section: the
// grandchild's snake, whose segments trail behind its X axis as it turns; the snapper, which
// its snap holds above the grandchild, turned as it is; the lagger, a child of the grandchild
// that trails behind its rest pose; the aimer, whose X axis its aim keeps on the lagger; and the
// blender, placed and turned between their nodes by the weights of its blend.
#include "app/tour/flexi.h"

#include <cmath>
#include <cstdio>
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
    if (g_Flexi.snakeOwner == owner->key && i <= g_Flexi.segments)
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

// The lag's first node against its rest pose (its initial local place carried by its father):
// the angle it trails by about the vertical, its distance from its father and the rest distance.
void ReportLag(FlexiModifier& lag) {
  GameObject* node = lag.NodeCount() ? lag.Nodes()[0].Object() : nullptr;
  GameObject* father = node ? node->GetFather() : nullptr;
  const ObjectTransform* initial = node ? node->GetInitMatrix() : nullptr;
  if (!father || !initial) return;
  const ObjectTransform& f = *father->GetWorldTransform();
  const mth::Vector3 local = initial->position;
  const mth::Vector3 rest = f.rotation.GetRow(0) * local.x + f.rotation.GetRow(1) * local.y +
                            f.rotation.GetRow(2) * local.z;
  const mth::Vector3 offset = PositionOf(node) - f.position;
  ReportLine("lag of $k%08X under $k%08X: %.2f degree(s) behind its rest pose as its father turns, %.2f from its "
             "father (rest %.2f)",
             node->key, father->key, HorizontalAngle(offset, rest), mth::Length(offset), mth::Length(local));
}

// The aim's owner against its target: the angle between the axis it aims and the direction to
// the target, the axis it keeps and its heading.
void ReportAim(FlexiModifier& aim) {
  GameObject* owner = aim.OwnerObject();
  GameObject* target = aim.NodeCount() ? aim.Nodes()[0].Object() : nullptr;
  const FlexiAimData& data = *aim.Aim();
  if (!owner || !target || data.aimAxis > 5) return;
  const ObjectTransform& o = *owner->GetWorldTransform();
  const u32 axis = data.aimAxis % 3;
  mth::Vector3 aimed = o.rotation.GetRow(static_cast<int>(axis));
  if (data.aimAxis >= 3) aimed = -aimed;
  const mth::Vector3 toTarget = mth::Normalize(PositionOf(target) - o.position);
  const f32 cosine = std::fmin(1.0f, std::fmax(-1.0f, mth::Dot(aimed, toTarget)));
  const mth::Vector3 kept = o.rotation.GetRow(axis == 2 ? 1 : 2);
  static const char* const kAxes[] = {"X", "Y", "Z", "-X", "-Y", "-Z"};
  ReportLine("aim of $k%08X at $k%08X (mode %u): its %s axis %.2f degree(s) off the direction to it, its %s axis "
             "(%.2f, %.2f, %.2f) kept; heading %.4f",
             owner->key, target->key, static_cast<unsigned>(data.aimMode), kAxes[data.aimAxis],
             std::acos(cosine) * kDegrees, axis == 2 ? "Y" : "Z", kept.x, kept.y, kept.z, Heading(owner));
}

// The blend's owner against its nodes: where it stands on the line from the first node with the
// position bit to the second (the share of the way and its distance off that line), and its
// heading against those of the first two nodes with the rotation bit, with the weights.
void ReportBlend(FlexiModifier& blend) {
  GameObject* owner = blend.OwnerObject();
  const FlexiBlendData& data = *blend.Blend();
  GameObject* placed[2] = {};
  GameObject* turned[2] = {};
  f32 placedWeights[2] = {}, turnedWeights[2] = {};
  u32 placedCount = 0, turnedCount = 0;
  for (u32 i = 0; i < data.entryCount && i < blend.NodeCount(); ++i) {
    GameObject* node = blend.Nodes()[i].Object();
    if (!node) continue;
    if ((data.entries[i].mask & 0x1) && placedCount < 2) {
      placedWeights[placedCount] = data.entries[i].positionWeight;
      placed[placedCount++] = node;
    }
    if ((data.entries[i].mask & 0x2) && turnedCount < 2) {
      turnedWeights[turnedCount] = data.entries[i].rotationWeight;
      turned[turnedCount++] = node;
    }
  }
  if (!owner || placedCount < 2 || turnedCount < 2) return;
  const mth::Vector3 a = PositionOf(placed[0]);
  const mth::Vector3 line = PositionOf(placed[1]) - a;
  const f32 squared = mth::Dot(line, line);
  const f32 share = squared > 0.0f ? mth::Dot(PositionOf(owner) - a, line) / squared : 0.0f;
  const f32 off = mth::Length(PositionOf(owner) - (a + line * share));
  ReportLine("blend of $k%08X over %u node(s): %.3f of the way from $k%08X to $k%08X (position weights %.0f and %.0f), "
             "%.3f off the line; heading %.4f between $k%08X's %.4f and $k%08X's %.4f (rotation weights %.0f and %.0f)",
             owner->key, blend.NodeCount(), share, placed[0]->key, placed[1]->key, placedWeights[0], placedWeights[1],
             off, Heading(owner), turned[0]->key, Heading(turned[0]), turned[1]->key, Heading(turned[1]),
             turnedWeights[0], turnedWeights[1]);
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
  if (FlexiModifier* lag = FirstOfKind(manager, FlexiModifier::kLag)) ReportLag(*lag);
  if (FlexiModifier* aim = FirstOfKind(manager, FlexiModifier::kAim)) ReportAim(*aim);
  if (FlexiModifier* blend = FirstOfKind(manager, FlexiModifier::kBlend)) ReportBlend(*blend);
}

}  // namespace tour

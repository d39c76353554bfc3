#include "motion/world/bodycontroller.h"

#include "motion/world/body.h"

namespace Motion {

namespace {

u32 KeyOf(const Body* body) { return body->state->id; }

}  // namespace

BodyController* ControllerMap::Get(const Body* body) const {
  const s32 node = m_Map.Find(KeyOf(body));
  return node < 0 ? nullptr : static_cast<BodyController*>(m_Map.At(node).value);
}

void ControllerMap::RemoveNode(s32 node) {
  auto* controller = static_cast<BodyController*>(m_Map.At(node).value);
  m_Map.Erase(node);
  delete controller;
}

bool ControllerMap::Set(BodyController* controller) {
  Remove(controller->body);
  if (m_Map.Insert(KeyOf(controller->body), controller)) return true;
  delete controller;
  return false;
}

void ControllerMap::Remove(const Body* body) {
  const s32 node = m_Map.Find(KeyOf(body));
  if (node >= 0) RemoveNode(node);
}

void ControllerMap::Clear() {
  // Every smaller key is gone when a node is reached, so it has no left subtree and
  // its removal leaves the next node where it is.
  for (s32 node = m_Map.First(); node >= 0;) {
    const s32 next = m_Map.Successor(node);
    RemoveNode(node);
    node = next;
  }
}

void ControllerMap::StepAll(f32 dt, WakeCallback wake, void* context) {
  for (s32 node = m_Map.First(); node >= 0;) {
    const s32 next = m_Map.Successor(node);
    auto* controller = static_cast<BodyController*>(m_Map.At(node).value);
    controller->Update(dt);
    if (wake) wake(controller->body, context);
    if (controller->state == BodyController::kFinished) RemoveNode(node);
    node = next;
  }
}

}  // namespace Motion

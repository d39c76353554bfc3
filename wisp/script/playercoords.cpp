// Points and bounds between a display node's coordinates and the stage's: the product of
// the node's matrix and its ancestors' up to the display-list root, with the stage
// transform last when asked.
#include "wisp/core/displaylist.h"
#include "wisp/script/player.h"

namespace Wisp {

Matrix Player::NodeToStage(const DisplayObject* node, bool includeStage) const {
  Matrix product;
  for (const DisplayObject* o = node; o; o = o->parent) Matrix::Concat(product, o->transform.matrix, product);
  if (includeStage && m_Display) Matrix::Concat(product, m_Display->StageMatrix(), product);
  return product;
}

void Player::GlobalToLocal(const DisplayObject* node, Point& point, bool includeStage) const {
  if (!node) return;
  Matrix inverse;
  Matrix::Invert(NodeToStage(node, includeStage), inverse);
  const Point stage = point;
  Matrix::TransformPoint(inverse, stage, point);
}

void Player::LocalToGlobal(const DisplayObject* node, Point& point, bool includeStage) const {
  if (!node) return;
  const Point local = point;
  Matrix::TransformPoint(NodeToStage(node, includeStage), local, point);
}

bool Player::GlobalBounds(DisplayObject* node, Rect& out, bool includeStage) const {
  out = Rect();
  if (!node) return false;
  // The node's bounds with the whole product in place of its own matrix.
  const Matrix own = node->transform.matrix;
  node->transform.matrix = NodeToStage(node, includeStage);
  out = node->GetBounds();
  node->transform.matrix = own;
  return !out.IsEmpty();
}

}  // namespace Wisp

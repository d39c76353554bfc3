/*
 * Calls one function for each set of kinds, so the linker keeps the units that define them.
 */
#include "contrib/rx3/sources/rx3_templates.h"

void RX3_LinkMaterialKinds();
void RX3_LinkVisualKinds();

void RX3_LinkAnchor() {
  RX3_LinkMaterialKinds();
  RX3_LinkVisualKinds();
}

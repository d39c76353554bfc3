/*
 * Keeps a camera matrix and its inverse in step: both start as identity, and SetMatrix derives the
 * inverse from the copy it stored.
 */
#include "contrib/rx3/sources/rx3_view.h"

#include "contrib/rx3/sources/rx3_settings.h"

RX3_View::RX3_View()
    : m_Flags(kPerspective), m_FieldOfView(RX3_RenderSettings.defaultFieldOfView), m_Aspect(1.0f) {
  m_Matrix.SetIdentity();
  m_Inverse.SetIdentity();
}

void RX3_View::SetMatrix(const mth::Matrix44& matrix) {
  m_Matrix.Copy(matrix);
  m_Inverse.InvertRigid(m_Matrix);
}

void RX3_View::SetPerspective(bool perspective) {
  m_Flags = perspective ? (m_Flags | kPerspective) : (m_Flags & ~kPerspective);
}

/*
 * Holds one alias text of the form name=target, splits it in place and enters it in the device
 * manager's list. Name and target both point into the record's own buffer. Setting a new text
 * takes the record out of the list before the buffer changes.
 */
#include "keel/device/devicealias.h"

#include "keel/core/assert.h"
#include "keel/device/devicemanager.h"
#include "keel/string/str.h"

namespace Keel {

namespace {
constexpr const char* kDeviceAliasFile = "inc\\keel/device/devicealias";
}

DeviceAlias::~DeviceAlias() {
  // An alias can outlive the manager, so the list is touched only while the manager is live.
  if (m_Text[0] != 0 && KEEL_IS_LIVE(DeviceManager)) KEEL_GOBJ(DeviceManager)->UnregisterAlias(this);
  KEEL_ASSERT_TEXT(!IsLinked(), "!IsLinked()", "", kDeviceAliasFile);
}

void DeviceAlias::Set(const char* pAliasString) {
  if (!pAliasString) {
    AssertFailed("pAliasString", "", kDeviceAliasFile, __LINE__);
    return;
  }
  if (Str::Length(pAliasString) > KEEL_CFG_FILENAME_MAXLENGTH) {
    AssertFailed("Str::StringLength(pAliasString) <= KEEL_CFG_FILENAME_MAXLENGTH", "", kDeviceAliasFile, __LINE__);
    return;
  }
  // A record that was set leaves the manager's list before its text changes.
  if (m_Text[0] != 0) KEEL_GOBJ(DeviceManager)->UnregisterAlias(this);
  Str::Copy(m_Text, pAliasString, sizeof(m_Text));
  m_pAlias = m_Text;
  // Until an '=' is found the target is the empty text at the terminator; a text without '=' stays
  // that way and is not registered.
  m_pTarget = m_Text + Str::Length(m_Text);
  char* equal = m_Text;
  while (*equal && *equal != '=') ++equal;
  if (*equal == 0) return;
  const char before = equal > m_Text ? equal[-1] : 0;
  if (before != ':' && before != '\\' && before != '/')
    AssertFailed("*(pIndex-1) == ':' || *(pIndex-1) == '\\\\' || *(pIndex-1) == '/'",
                 "Make sure that your alias end with a valid separator!", kDeviceAliasFile, __LINE__);
  *equal = 0;
  // "data:=D:/Game" now reads as name "data:" and target "D:/Game".
  m_pTarget = equal + 1;
  KEEL_GOBJ(DeviceManager)->RegisterAlias(this);
}

}  // namespace Keel

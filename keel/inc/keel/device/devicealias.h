// An alias record: a name ending with its separator ("game:") and the text
// that replaces it. Setting the record registers it with the device manager.
#pragma once

#include "keel/core/types.h"
#include "keel/device/filemode.h"
#include "keel/device/listnode.h"

namespace Keel {

class DeviceAlias : public ListNode {
 public:
  DeviceAlias() = default;
  virtual ~DeviceAlias();

  // "name=target", for example "game:=" followed by a folder and a separator.
  // A string without '=' is stored but not registered.
  void Set(const char* pAliasString);
  const char* GetName() const { return m_pAlias; }
  const char* GetTarget() const { return m_pTarget; }

 private:
  const char* m_pAlias = m_Text;
  const char* m_pTarget = m_Text;
  char m_Text[KEEL_CFG_FILENAME_MAXLENGTH + 1] = {};
};

}  // namespace Keel

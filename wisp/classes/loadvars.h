// The loading natives shared by LoadVars and XML (set 301): load, send and sendAndLoad turn
// the call into a queued URL request whose end calls the target's "onData" with the text
// received (undefined on failure), and decode reads URL-encoded pairs into members.
#pragma once

#include <string>

#include "keel/core/types.h"
#include "wisp/core/value.h"

namespace Wisp {

class Player;

namespace LoadVarsClass {
void Natives(ScriptCore* core, ScriptObject* callee, ScriptObject* self, Value* arguments, u32 count, Value& result);
}

// The custom headers of a request, newest first: a name set again (in any case) keeps its
// node and takes the new value.
class HeaderList {
 public:
  struct Node {
    std::string name;
    std::string value;
    Node* next = nullptr;
  };

  HeaderList() = default;
  ~HeaderList();
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  // Both values as strings; stores nothing when either is missing, the value is empty or the
  // player refuses the name as a request header name. The stored value, or null.
  const char* Set(Player& p, const Value* name, const Value* value);
  const Node* Head() const { return m_Head; }

 private:
  Node* m_Head = nullptr;
};

// The header block of a posted request: the content type (the default one when the given
// is empty or holds a control character), then each custom header of the alternating
// name-value array as CR LF, name, ": ", value; a "Content-type" header replaces the
// content type instead. Names the player refuses and empty values are skipped; a name met
// again (any case) replaces the earlier value.
std::string BuildRequestHeaders(Player& p, const char* contentType, ScriptObject* customHeaders);

}  // namespace Wisp

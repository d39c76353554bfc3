// URL requests: what getURL, loadMovie, loadVariables and the loading classes ask for is
// copied into a request record and queued on the player; the frame routine serves the
// queue under per-frame limits (30 requests, 10 started loads, 35 active loaders). Serving
// calls a script function ("asfunction:"), drops a host command ("FSCommand:"), ignores a
// print request, hands a URL to the host for another window, or starts a load request into
// a level, a clip or an object. Also the URL-encoded variables that loads and query strings
// bring, and the request-header names scripts may not set. Used under the player's lock.
#pragma once

#include <string>
#include <vector>

#include "keel/core/types.h"

namespace Wisp {

class Player;
class ScriptObject;
class SecurityScope;
class StringBuffer;

// The input event being handled when a request was made: its kind, the counter raised for
// every new such event, and the URL it came with.
struct EventContext {
  u32 kind = 0;
  u32 counter = 0;
  std::string url;
};

// One queued URL request. The queue takes copies: the texts are its own, and it holds one
// count of the target object, of the requesting clip's script object and of the scope.
struct UrlRequestRecord {
  enum Flags : u32 {
    kNoEventContext = 0x20,  // served without an event context (a plain open of the URL)
    kTargetIsPath = 0x40,    // the target text is a clip path
    kDataLoad = 0x80,        // variables or data into an object
    kImportRoot = 0x100,     // a load into the root of an imported movie
    kReplace = 0x800,        // replaces a queued request for the same target object
  };
  enum Method : u32 { kMethodNone = 0, kMethodGet = 1, kMethodPost = 2 };

  UrlRequestRecord* next = nullptr;
  std::string url;
  std::string target;             // window name, clip path or level name
  std::string postData;           // the body of a POST (may hold NULs)
  std::string headers;            // extra request headers
  u32 flags = 0;
  ScriptObject* targetObject = nullptr;  // receives loaded data
  ScriptObject* requester = nullptr;     // the script object of the requesting clip
  ScriptObject* loader = nullptr;        // a clip loader whose listeners hear the load's events
  std::vector<std::string> strings;      // extra strings for the loader ("FSCommand:": the issuing clip's path)
  SecurityScope* scope = nullptr;        // the requesting code's scope
  EventContext event;
  u32 method = kMethodNone;
  u32 extra = 0;
  bool useCodepage = false;       // texts go to the host in its code page
};

// A data load into an object of a global holder, waiting for the system's policy check:
// the request, taken off the URL queue with its counts, and the holder that was examined
// (one count). The system has no policy files to read: it answers every check allowed
// when the player serves its URL queue.
struct PolicyCheck {
  PolicyCheck* next = nullptr;
  UrlRequestRecord* request = nullptr;
  SecurityScope* holder = nullptr;
};

// name=value pairs of the object's members other than hidden ones and those whose name
// starts with '$', each URL-encoded with '+' for spaces (through the code page when the
// player's System.useCodepage is true), joined by '&'; the first pair is introduced by
// '?' unless posting or the buffer already holds '&', '=' or '?'.
bool EncodeVariables(StringBuffer& buffer, Player* player, ScriptObject* object, bool post);

}  // namespace Wisp

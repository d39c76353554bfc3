// MovieClipLoader: the requests loadClip and unloadClip queue (URL, target text, the loader
// carried for its listeners), refused targets and URLs, getProgress, and _listeners.
#include <cmath>
#include <string>

#include "wisp/classes/cliploader.h"
#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/urlrequest.h"

namespace Wisp::Testing {
namespace {

// Scripts call MovieClipLoader's methods, and the tests compare the answers kept in variables with
// the records left in the player's URL request queue. Two tests leave the queue unserved and look
// at its count or tail. The last one serves it and drives the load request by hand, so that
// listeners written in action text leave counters behind.
class WispClipLoader : public ClassTest {
 protected:
  // Follows the next links to the tail, where the newest request is expected; null for an empty
  // queue.
  const UrlRequestRecord* Last() {
    const UrlRequestRecord* last = P().QueuedUrlRequests();
    while (last && last->next) last = last->next;
    return last;
  }
};

TEST_F(WispClipLoader, RequestsOfLoadClipAndUnloadClip) {
  const std::string box = Set("box", Method(This(), "createEmptyMovieClip", {S("box"), I(1)}));
  const std::string loader = Set("l", New("MovieClipLoader"));
  struct Case {
    const char* name;
    std::string call;
    const char* answer;
    const char* url;     // null: nothing queued
    const char* target;
  } cases[] = {
      {"number URL", Method(Get("l"), "loadClip", {I(5), S("_level1")}), "boolean false", nullptr, ""},
      {"level 3", Method(Get("l"), "loadClip", {S("a.swf"), I(3)}), "boolean true", "a.swf", "_level3"},
      {"path", Method(Get("l"), "loadClip", {S("b.swf"), S("box")}), "boolean true", "b.swf", "/box"},
      {"unknown path", Method(Get("l"), "loadClip", {S("b.swf"), S("nothing")}), "boolean false", nullptr, ""},
      {"NaN level", Method(Get("l"), "loadClip", {S("b.swf"), D(std::nan(""))}), "boolean false", nullptr, ""},
      {"negative level", Method(Get("l"), "loadClip", {S("b.swf"), I(-1)}), "boolean false", nullptr, ""},
      {"level past 2^31", Method(Get("l"), "loadClip", {S("b.swf"), D(4294967296.0)}), "boolean false", nullptr, ""},
      {"one argument", Method(Get("l"), "loadClip", {S("b.swf")}), "undefined undefined", nullptr, ""},
      {"unload a clip", Method(Get("l"), "unloadClip", {Get("box")}), "boolean true", "", "/box"},
      {"unload a boolean", Method(Get("l"), "unloadClip", {"Push b:5 b:1\n"}), "boolean false", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing here serves the queue, so requests of earlier cases can still be in it; the count is
    // compared with this reading and not with zero.
    const u32 before = P().QueuedUrlRequestCount();
    ASSERT_TRUE(Run(box + loader + Set("r", c.call)));
    EXPECT_EQ(Var("r"), c.answer);
    // An empty url is a non-null pointer and counts as one queued request, as for unloadClip; a
    // null url expects the count unchanged.
    EXPECT_EQ(P().QueuedUrlRequestCount(), before + (c.url ? 1 : 0));
    if (!c.url) continue;
    ASSERT_NE(Last(), nullptr);
    EXPECT_EQ(Last()->url, c.url);
    EXPECT_EQ(Last()->target, c.target);
    // An exact comparison: another flag set beside kTargetIsPath fails the case.
    EXPECT_EQ(Last()->flags, UrlRequestRecord::kTargetIsPath);
    ASSERT_NE(Last()->loader, nullptr) << "the loader's listeners hear the load";
    EXPECT_EQ(Last()->loader->KindCode(), MovieClipLoader::kObjectKind);
  }
}

TEST_F(WispClipLoader, ListenersProgressAndForeignReceivers) {
  const u32 before = P().QueuedUrlRequestCount();
  // A new loader is its own first listener, so _listeners[0] is strictly equal to l. Three kinds
  // of target then go to getProgress, and loadClip is copied from the prototype to a plain object,
  // to be called on a receiver that is no loader.
  ASSERT_TRUE(Run(Set("l", New("MovieClipLoader")) + Set("n", Field(Field(Get("l"), "_listeners"), "length")) +
                  Set("first", Field(Get("l"), "_listeners") + I(0) + "GetMember\n") +
                  Set("same", Get("first") + Get("l") + "StrictEquals\n") +
                  Set("p", Method(Get("l"), "getProgress", {S("nothing")})) +
                  Set("pl", Field(Get("p"), "bytesLoaded")) + Set("pt", Field(Get("p"), "bytesTotal")) +
                  Set("q", Method(Get("l"), "getProgress", {This()})) + Set("ql", Field(Get("q"), "bytesLoaded")) +
                  Set("b", Method(Get("l"), "getProgress", {"Push b:5 b:1\n"})) + Set("plain", Call("MovieClipLoader")) +
                  Set("o", New("Object")) + Get("o") + S("loadClip") +
                  Field(Field(Get("MovieClipLoader"), "prototype"), "loadClip") + "SetMember\n" +
                  Set("foreign", Method(Get("o"), "loadClip", {S("a.swf"), I(1)}))));
  EXPECT_EQ(Var("n"), "number 1");
  EXPECT_EQ(Var("same"), "boolean true");
  EXPECT_EQ(Var("p").substr(0, 7), "object ");
  // An unknown path still gets an object, with undefined byte counts; a boolean target, b below,
  // gets no object at all.
  EXPECT_EQ(Var("pl"), "undefined undefined");
  EXPECT_EQ(Var("pt"), "undefined undefined");
  EXPECT_EQ(Var("ql").substr(0, 7), "number ");
  EXPECT_EQ(Var("b"), "undefined undefined");
  EXPECT_EQ(Var("plain"), "undefined undefined");
  EXPECT_EQ(Var("foreign"), "undefined undefined") << "only a loader made with new loads";
  EXPECT_EQ(P().QueuedUrlRequestCount(), before);
}

TEST_F(WispClipLoader, AServedLoadClipBroadcastsItsLoadEventsToTheLoadersListeners) {
  m_Player->transferAnswer = 0;
  // Text that zeroes a counter, defines a one-argument function and stores it on o under the
  // event's name. The function adds 1 to the counter and keeps target._name in a second variable,
  // such as startsTarget. The label marks the end of the function's code, so it must stay right
  // behind the last body line.
  auto handler = [](const char* name, const char* count) {
    return Set(count, I(0)) + "DefineFunction s:" + name + " w:1 s:target w:@" + name + "End\n" +
           Set(count, Get(count) + I(1) + "Add2\n") + Set(std::string(count) + "Target", Field(Get("target"), "_name")) +
           name + "End:\n" + Get("o") + S(name) + Get(name) + "SetMember\n";
  };
  ASSERT_TRUE(Run(Set("box", Method(This(), "createEmptyMovieClip", {S("box"), I(1)})) +
                  Set("l", New("MovieClipLoader")) + Set("o", New("Object")) + handler("onLoadStart", "starts") +
                  handler("onLoadComplete", "completes") + Set("added", Method(Get("l"), "addListener", {Get("o")})) +
                  Set("r", Method(Get("l"), "loadClip", {S("b.swf"), Get("box")}))));
  ASSERT_EQ(Var("r"), "boolean true");
  // The queue has to be served first: the load request read next comes from the queued record.
  P().ServeUrlQueue(false);
  LoadRequest* request = P().LoadRequests().Head();
  ASSERT_NE(request, nullptr) << "the host started the transfer";
  ASSERT_NE(request->BindLoaderClip(), nullptr);
  request->SendLoaderEvent(LoadRequest::kEventStart);
  EXPECT_EQ(Var("starts"), "number 1");
  EXPECT_EQ(Var("startsTarget"), "string box") << "the target clip is the event's argument";
  request->SendLoaderEvent(LoadRequest::kEventComplete);
  EXPECT_EQ(Var("completes"), "number 1");
  EXPECT_EQ(Var("added"), "boolean true");
}

}  // namespace
}  // namespace Wisp::Testing

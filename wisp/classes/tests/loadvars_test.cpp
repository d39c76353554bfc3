// The loading natives of LoadVars and XML: queued requests with their URL, method, data and
// header block, targets marked as loading, refused arguments, and decode.
#include <string>
#include <utility>

#include "wisp/classes/loadvars.h"
#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/loadrequest.h"
#include "wisp/script/urlrequest.h"

namespace Wisp::Testing {
namespace {

// Runs small scripts that call the loading natives, then inspects the URL requests they left in
// the player's queue. Other tests call the header code directly, both the block builder and the
// list behind it. The last test takes one request the whole way, from the script's load call
// through the URL queue, a load request and the action queue to the script's onLoad. That path
// depends on order: the player must be started before the transfer completes, and the action queue
// has to be served before the script hears anything.
class WispLoadVars : public ClassTest {
 protected:
  const UrlRequestRecord* Last() {
    // New requests join at the tail, so the walk ends at the latest one; an empty queue gives
    // null, which the tests check before they read the fields.
    const UrlRequestRecord* last = P().QueuedUrlRequests();
    while (last && last->next) last = last->next;
    return last;
  }
};

TEST_F(WispLoadVars, RequestsOfLoadSendAndSendAndLoad) {
  ASSERT_TRUE(Run(Set("v", New("LoadVars")) + Get("v") + S("a") + S("1") + "SetMember\n" +
                  Set("sent", Method(Get("v"), "send", {S("http://h/s"), S("_blank"), S("get")}))));
  EXPECT_EQ(Var("sent"), "boolean true");
  ASSERT_NE(Last(), nullptr);
  // With "get" the object's members travel in the URL: a set to "1" becomes the query a=1.
  EXPECT_EQ(Last()->url, "http://h/s?a=1");
  EXPECT_EQ(Last()->method, UrlRequestRecord::kMethodGet);
  EXPECT_EQ(Last()->target, "_blank");

  // The string x in t.loaded is a marker. The refused call, with 3 in place of a target object,
  // must leave it alone, and the accepted call must replace it with false.
  ASSERT_TRUE(Run(Set("v", New("LoadVars")) + Set("t", New("LoadVars")) + Get("t") + S("loaded") + S("x") +
                  "SetMember\n" + Set("bad", Method(Get("v"), "sendAndLoad", {S("http://h/p"), I(3)})) +
                  Set("left", Field(Get("t"), "loaded")) +
                  Set("ok", Method(Get("v"), "sendAndLoad", {S("http://h/p"), Get("t")})) +
                  Set("now", Field(Get("t"), "loaded"))));
  EXPECT_EQ(Var("bad"), "boolean false");
  EXPECT_EQ(Var("left"), "string x");
  EXPECT_EQ(Var("ok"), "boolean true");
  EXPECT_EQ(Var("now"), "boolean false");
  ASSERT_NE(Last(), nullptr);
  // No method was passed this time, so the request falls back to POST.
  EXPECT_EQ(Last()->method, UrlRequestRecord::kMethodPost);
  EXPECT_NE(Last()->targetObject, nullptr);
  EXPECT_EQ(Last()->headers, "application/x-www-form-urlencoded");

  ASSERT_TRUE(Run(Set("v", New("XML", {S("<a/>")})) + Set("ok", Method(Get("v"), "load", {S("http://h/x")})) +
                  Set("d", Field(Get("v"), "decode"))));
  EXPECT_EQ(Var("ok"), "boolean true");
  EXPECT_EQ(Var("d"), "undefined undefined") << "XML has no decode";
  EXPECT_TRUE(Last()->flags & UrlRequestRecord::kDataLoad);
}

TEST_F(WispLoadVars, HeaderBlocks) {
  ASSERT_TRUE(Run(""));
  ScriptObject* headers = P().CreateArray();
  const char* elements[] = {"X-One", "1", "X-Two", "2", "Content-Type", "text/xml", "X-one", "3", "odd"};
  for (const char* e : elements) {
    Value v = Text(e);
    headers->PushElement(v, 0, 1);
  }
  // Completes the last pair: nine strings were pushed, so "odd" gets the number 5 as its value.
  Value number = Number(5);
  headers->PushElement(number, 0, 1);
  // The Content-Type pair supplies the first line, without its name, in place of the type passed
  // in. X-one replaces the value of X-One, which keeps its first spelling and its place behind the
  // newer X-Two. The pair holding a number leaves no line.
  EXPECT_EQ(BuildRequestHeaders(P(), "a/b\tc", headers), "text/xml\r\nX-Two: 2\r\nX-One: 3");
  EXPECT_EQ(BuildRequestHeaders(P(), "a/b", nullptr), "a/b");
  // A type containing a tab is not used; without headers to supply another, the form type takes
  // its place.
  EXPECT_EQ(BuildRequestHeaders(P(), "a/b\tc", nullptr), "application/x-www-form-urlencoded");
  headers->Release();

  ASSERT_TRUE(Run(Set("v", New("LoadVars")) + Method(Get("v"), "addRequestHeader", {S("K"), S("V")}) + "Pop\n" +
                  Method(Get("v"), "addRequestHeader", {I(1), S("V")}) + "Pop\n" +
                  Set("n", Field(Field(Get("v"), "_customHeaders"), "length")) +
                  Method(Get("v"), "decode", {S("p=1&q=two")}) + "Pop\n" + Set("p", Field(Get("v"), "p")) +
                  Set("q", Field(Get("v"), "q"))));
  // Two elements are one pair, K and V; the call whose name was the number 1 added nothing.
  EXPECT_EQ(Var("n"), "number 2");
  EXPECT_EQ(Var("p"), "string 1");
  EXPECT_EQ(Var("q"), "string two");
}

TEST_F(WispLoadVars, HeaderListKeepsOneNodePerNameInAnyCase) {
  ASSERT_TRUE(Run(""));
  HeaderList list;
  Value a = Text("X-Key"), one = Text("1"), b = Text("x-KEY"), two = Text("2"), empty = Text(""),
        colon = Text("X:Key"), number = Number(7), underscore = Text("X_Other");
  // Set returns the text now stored under the name, or null if it stored nothing.
  EXPECT_STREQ(list.Set(P(), &a, &one), "1");
  EXPECT_STREQ(list.Set(P(), &b, &two), "2");
  EXPECT_EQ(list.Set(P(), &a, &empty), nullptr) << "an empty value is not stored";
  EXPECT_EQ(list.Set(P(), &colon, &one), nullptr) << "a name with ':' is refused";
  EXPECT_EQ(list.Set(P(), &a, nullptr), nullptr);
  ASSERT_NE(list.Head(), nullptr);
  // The node keeps the spelling it was made with while its value follows the later store, and the
  // refused calls in between have not disturbed the "2".
  EXPECT_EQ(list.Head()->name, "X-Key");
  EXPECT_EQ(list.Head()->value, "2");
  EXPECT_EQ(list.Head()->next, nullptr);
  EXPECT_STREQ(list.Set(P(), &underscore, &number), "7") << "values are converted to strings";
  EXPECT_EQ(list.Head()->name, "X_Other") << "the newest first";
  // The values still belong to the test after Set, so it releases each one itself.
  for (Value* v : {&a, &one, &b, &two, &empty, &colon, &number, &underscore}) v->Release(C());
}

// A finished transfer reaches the target through the load queue: the loader's completion is
// queued, and serving the queue hands the text to the default onData, which decodes it
// into the object's members, marks it loaded and calls onLoad(true).
TEST_F(WispLoadVars, AFinishedTransferReachesOnLoadThroughTheLoadQueue) {
  m_Player->transferAnswer = 0;  // a host takes the transfer
  // The function stores its argument in heard, so that variable does not exist until onLoad has
  // been called. This is what the "missing" checks below rely on.
  ASSERT_TRUE(Run("DefineFunction s:loaded w:1 s:ok w:@end\n" + Set("heard", Get("ok")) + "end:\n" +
                  Set("v", New("LoadVars")) + Get("v") + S("onLoad") + Get("loaded") + "SetMember\n" +
                  Set("asked", Method(Get("v"), "load", {S("http://h/v.txt")}))));
  EXPECT_EQ(Var("asked"), "boolean true");
  // A started player queues what its loaders report.
  P().QueueStart(m_Root.get());
  P().Start();
  ASSERT_TRUE(P().Started());
  // Serving the URL queue turns the queued request into the load request read next.
  P().ServeUrlQueue(false);
  LoadRequest* request = P().LoadRequests().Head();
  ASSERT_NE(request, nullptr);
  const char text[] = "a=1&b=two+words";
  // The length leaves out the terminating zero, so 15 bytes are delivered.
  ASSERT_TRUE(request->DeliverBuffer(reinterpret_cast<const u8*>(text), sizeof text - 1, 0, false));
  EXPECT_EQ(Var("heard"), "missing") << "nothing is delivered before the transfer ends";
  request->Complete(200);
  EXPECT_EQ(Var("heard"), "missing") << "the completion waits in the queue";
  P().SetInUpdate(true);
  P().ProcessActionQueue(false);
  P().SetInUpdate(false);
  EXPECT_TRUE(request->IsFinished());
  EXPECT_EQ(Var("heard"), "boolean true");
  Value v;
  ASSERT_TRUE(P().GetVariableByName(m_Root.get(), "v", v, nullptr, 0));
  ScriptObject* object = v.AsObject();
  ASSERT_NE(object, nullptr);
  // Decoded members are strings, so a holds the text 1 and not a number, and the plus sign in b
  // has become a space. loaded is a real boolean.
  for (const auto& [name, expected] : {std::pair<const char*, const char*>{"a", "string 1"},
                                       {"b", "string two words"},
                                       {"loaded", "boolean true"}}) {
    Value member;
    P().GetMemberByName(object, name, member, 0);
    EXPECT_EQ(Describe(member), expected) << name;
    member.Release(C());
  }
  // The object was read through the reference held by v, so v is released after the last member
  // check.
  v.Release(C());
  P().LoadRequests().Purge();
}

}  // namespace
}  // namespace Wisp::Testing

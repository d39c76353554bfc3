// The XML and XMLNode classes: parse statuses, white text, escapes, CDATA, declarations,
// attribute order, moving nodes, refusing cycles, namespaces, and a deep tree that parses,
// writes and goes without native recursion.
#include <string>

#include "wisp/classes/tests/classfixture.h"
#include "wisp/script/xmlnode.h"

namespace Wisp::Testing {
namespace {

// Builds XML documents by calling the script-level XML constructor, then compares what script
// reads back with expected text and, in places, looks at the native nodes, reference counts and
// groups beneath. Make and Node turn script values into object pointers, Call invokes a method by
// name, and Show turns an answer into text and releases it, so many checks are a chain such as
// Show(Call(node, ...)). A document from Make is released by the test that made it, while a
// wrapper from Node is released in TearDown. The collection tests near the end assemble scripts
// into movies of several frames and collect between frames, so that script variables and the trees
// themselves hold the objects.
class WispXml : public ClassTest {
 protected:
  void SetUp() override {
    ClassTest::SetUp();
    // A fatal failure in SetUp keeps the test body from running, so no test goes on after the
    // empty script failed to run.
    ASSERT_TRUE(Run(""));
  }
  // A new XML object over the text (the caller releases it).
  ScriptObject* Make(const char* text) {
    Value made = CallObject(nullptr, Global("XML"), {Text(text)}, true);
    ScriptObject* object = made.AsObject();
    // The count is taken before made is released; in the other order the release could drop the
    // last count and leave a dangling pointer. A result that is not an object gives null.
    if (object) object->AddRef();
    made.Release(C());
    return object;
  }
  // The answer belongs to the caller, who must release it or hand it to Show. That is why calls
  // made just for their effect are still wrapped in Show.
  Value Call(ScriptObject* self, const char* method, std::vector<Value> arguments = {}) {
    Value function;
    P().GetMemberByName(self, method, function, 0);
    Value answer = CallObject(self, function.AsObject(), std::move(arguments));
    function.Release(C());
    return answer;
  }
  // A value as "type text".
  std::string Show(Value value) {
    std::string out;
    switch (value.GetType()) {
      case Value::kUndefined: out = "undefined"; break;
      case Value::kNull: out = "null"; break;
      default: {
        char* t = P().ValueToString(value);
        out = t ? t : "";
        // The text from ValueToString is a separate allocation that has to be freed here, after it
        // has been copied into out.
        MemFree(t);
        // The quotes tell a string from other values that read the same: the string null shows as
        // "null" in quotes, the null value without them.
        if (value.GetType() == Value::kString) out = "\"" + out + "\"";
      }
    }
    value.Release(C());
    return out;
  }
  std::string Read(ScriptObject* self, const char* name) {
    Value v;
    P().GetMemberByName(self, name, v, 0);
    return Show(v);
  }
  // A node's wrapper, held (as a script variable would) until the test ends.
  ScriptObject* Node(ScriptObject* self, const char* name) {
    Value v;
    P().GetMemberByName(self, name, v, 0);
    ScriptObject* object = v.AsObject();
    // The comma joins both steps under the one condition, so each entry in the list has exactly
    // one matching count. Reading the same wrapper twice adds two entries and two counts.
    if (object) m_Held.push_back(object), object->AddRef();
    v.Release(C());
    return object;
  }
  void TearDown() override {
    // The counts are given back before the base fixture tears down, while the objects can still be
    // released normally.
    for (ScriptObject* object : m_Held) object->Release();
    ClassTest::TearDown();
  }
  std::vector<ScriptObject*> m_Held;
  std::string Written(ScriptObject* self) { return Show(Call(self, "toString")); }
};

// Each row is parsed by the constructor, then its status is compared and, where a form is given,
// the text written back. Malformed rows leave the form null, so nothing is claimed about what a
// partial tree writes.
TEST_F(WispXml, ParseStatusesAndWrittenForms) {
  const struct {
    const char* text;
    s32 status;
    const char* written;  // null: not compared
  } cases[] = {
      {"<a><b></b></a>", 0, "<a><b /></a>"},
      {"<a><b>", -9, nullptr},
      {"</a>", -10, nullptr},
      {"<a><b></a>", -9, nullptr},
      {"<a>x &lt; y</a>", 0, "<a>x &lt; y</a>"},
      {"<a><![CDATA[1 < 2 &amp;]]></a>", 0, "<a>1 &lt; 2 &amp;amp;</a>"},
      {"<?xml version=\"1.0\"?><?xml second?><a/>", 0, "<?xml version=\"1.0\"?><?xml second?><a />"},
      {"<a b=\"1\" c=\"2\" />", 0, "<a b=\"1\" c=\"2\" />"},
      {"<a>\n <b/>\n</a>", 0, "<a>\n <b />\n</a>"},
      {"<a x=1>", -6, nullptr},
      {"<!-- open", -5, nullptr},
  };
  for (const auto& c : cases) {
    ScriptObject* xml = Make(c.text);
    ASSERT_NE(xml, nullptr);
    // Read gives numbers without quotes, so the status compares directly with to_string; the
    // written form below is a string and needs the quotes added.
    EXPECT_EQ(Read(xml, "status"), std::to_string(c.status)) << c.text;
    if (c.written) {
      EXPECT_EQ(Written(xml), std::string("\"") + c.written + "\"") << c.text;
    }
    xml->Release();
  }
}

TEST_F(WispXml, IgnoreWhiteOnTheObjectOrItsPrototype) {
  ScriptObject* xml = Make("");
  // The flag has to be set before parseXML runs, since white text is dropped during the parse. The
  // empty document made first gives an object to set it on.
  xml->SetBooleanMember("ignoreWhite", true);
  Show(Call(xml, "parseXML", {Text("<a>\n <b/>\n</a>")}));
  EXPECT_EQ(Written(xml), "\"<a><b /></a>\"");
  xml->Release();
  ScriptObject* prototype = Own(Global("XML"), "prototype");
  ASSERT_NE(prototype, nullptr);
  // The constructor parses its text at once, so the flag must already be on the prototype when
  // Make is called; setting it on the finished object would come too late for this text.
  prototype->SetBooleanMember("ignoreWhite", true);
  xml = Make("<a>\n <b/>\n</a>");
  EXPECT_EQ(Written(xml), "\"<a><b /></a>\"");
  EXPECT_EQ(Read(xml, "ignoreWhite"), "true");
  xml->Release();
}

TEST_F(WispXml, ValuesNamesAndAttributesSetByScript) {
  ScriptObject* xml = Make("<a>x &lt; y</a>");
  ScriptObject* a = Node(xml, "firstChild");
  ScriptObject* text = Node(a, "firstChild");
  EXPECT_EQ(Read(a, "nodeName"), "\"a\"");
  EXPECT_EQ(Read(a, "nodeValue"), "null");
  EXPECT_EQ(Read(text, "nodeValue"), "\"x < y\"");
  EXPECT_EQ(Read(text, "nodeName"), "null");
  EXPECT_EQ(Read(text, "nodeType"), "3");
  EXPECT_EQ(Show(Call(a, "hasChildNodes")), "true");
  // The new element has no parent, so the test owns it through this value alone and releases it at
  // the end, after its attributes have been written.
  Value element = Call(xml, "createElement", {Text("n")});
  ScriptObject* attributes = Node(element.AsObject(), "attributes");
  attributes->SetStringMember("a", "1");
  attributes->SetStringMember("b", "2");
  // Attributes set by script are written newest first, unlike parsed ones, which keep their source
  // order as the b and c row of the status table shows.
  EXPECT_EQ(Written(element.AsObject()), "\"<n b=\"2\" a=\"1\" />\"") << "set a then b: b first";
  element.Release(C());
  xml->Release();
}

TEST_F(WispXml, MovingNodesAndRefusingCycles) {
  ScriptObject* one = Make("<a><b/><c/></a>");
  ScriptObject* two = Make("<d><e/></d>");
  ScriptObject* a = Node(one, "firstChild");
  ScriptObject* c = Node(a, "lastChild");
  Show(Call(a, "appendChild", {Obj(c)}));
  EXPECT_EQ(Written(one), "\"<a><b /><c /></a>\"") << "the last child appended again";
  Show(Call(a, "appendChild", {Obj(Node(a, "firstChild"))}));
  EXPECT_EQ(Written(one), "\"<a><b /><c /></a>\"") << "a child appended again stays in place";
  ScriptObject* e = Node(Node(two, "firstChild"), "firstChild");
  Show(Call(a, "appendChild", {Obj(e)}));
  EXPECT_EQ(Written(one), "\"<a><b /><c /><e /></a>\"");
  EXPECT_EQ(Written(two), "\"<d />\"") << "the node left its old tree";
  // Three attempts to put an ancestor or the node itself below itself: a under its child c, a
  // under a, and the document under c. Each must leave the tree as it was; a cycle would make any
  // walk down the tree endless.
  Show(Call(c, "appendChild", {Obj(a)}));
  Show(Call(a, "appendChild", {Obj(a)}));
  Show(Call(c, "insertBefore", {Obj(one), Obj(c)}));
  EXPECT_EQ(Written(one), "\"<a><b /><c /><e /></a>\"") << "an ancestor never becomes a child";
  // Moves e, already a child of a, from last to first place. The reference child is read at the
  // time of the call and is b here.
  Show(Call(a, "insertBefore", {Obj(e), Obj(Node(a, "firstChild"))}));
  EXPECT_EQ(Written(one), "\"<a><e /><b /><c /></a>\"");
  // The deep copy is taken before c is removed, so the later check that it still holds all three
  // children proves the copy shares no child list with the original.
  Value copy = Call(a, "cloneNode", {Number(1)});
  Show(Call(c, "removeNode"));
  EXPECT_EQ(Written(one), "\"<a><e /><b /></a>\"");
  EXPECT_EQ(Written(copy.AsObject()), "\"<a><e /><b /><c /></a>\"");
  // The wrapper in m_Held keeps c alive after it leaves the tree, so its cleared parent can still
  // be read.
  EXPECT_EQ(Read(c, "parentNode"), "null");
  copy.Release(C());
  one->Release();
  two->Release();
}

TEST_F(WispXml, IdMapAndLoadedText) {
  ScriptObject* xml = Make("<a id='top'><b id=''/></a>");
  ScriptObject* map = Node(xml, "idMap");
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(Read(Node(map, "top"), "nodeName"), "\"a\"");
  EXPECT_EQ(map->MemberCount(), 1u) << "an empty id is not entered";
  // The class's onData parses the text received, then sets loaded and calls onLoad.
  Show(Call(xml, "onData", {Text("<z/>")}));
  EXPECT_EQ(Written(xml), "\"<z />\"");
  EXPECT_EQ(Read(xml, "loaded"), "true");
  xml->Release();
}

TEST_F(WispXml, Namespaces) {
  ScriptObject* xml = Make("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:c/></r>");
  // The child declares nothing itself, so the answers below must come from the declarations on its
  // parent r. An empty prefix finds the default namespace, and the undeclared q gives null.
  ScriptObject* child = Node(Node(xml, "firstChild"), "firstChild");
  EXPECT_EQ(Show(Call(child, "getNamespaceForPrefix", {Text("p")})), "\"urn:p\"");
  EXPECT_EQ(Show(Call(child, "getNamespaceForPrefix", {Text("")})), "\"urn:d\"");
  EXPECT_EQ(Show(Call(child, "getNamespaceForPrefix", {Text("q")})), "null");
  EXPECT_EQ(Show(Call(child, "getPrefixForNamespace", {Text("urn:p")})), "\"p\"");
  EXPECT_EQ(Read(child, "prefix"), "\"p\"");
  EXPECT_EQ(Read(child, "localName"), "\"c\"");
  EXPECT_EQ(Read(child, "namespaceURI"), "\"urn:p\"");
  xml->Release();
}

TEST_F(WispXml, NameCachesFollowTheName) {
  ScriptObject* xml = Make("<r xmlns:p=\"urn:p\" xmlns:q=\"urn:q\"><p:c/></r>");
  ScriptObject* child = Node(Node(xml, "firstChild"), "firstChild");
  // This read fills the cache with urn:p before the rename; without it the later reads would
  // compute fresh values and prove nothing about clearing.
  EXPECT_EQ(Read(child, "namespaceURI"), "\"urn:p\"");
  // A new name clears the three caches; a new declaration alone does not.
  Value held;
  held.InitObject(C(), child);
  // Publishes the node as a global variable so that the assembled script below can name it, and
  // the rename goes through the script's own SetMember.
  ASSERT_TRUE(P().GlobalObject()->SetMemberByName("child", held, false, 0, 0));
  held.Release(C());
  ASSERT_TRUE(Run(Get("child") + S("nodeName") + S("q:d") + "SetMember\n"));
  EXPECT_EQ(Read(child, "prefix"), "\"q\"");
  EXPECT_EQ(Read(child, "localName"), "\"d\"");
  EXPECT_EQ(Read(child, "namespaceURI"), "\"urn:q\"");
  ScriptObject* attributes = Node(Node(xml, "firstChild"), "attributes");
  attributes->SetStringMember("xmlns:q", "urn:changed");
  EXPECT_EQ(Read(child, "namespaceURI"), "\"urn:q\"") << "cached";
  // The method looks up the declarations afresh, so it sees the changed one while the namespaceURI
  // property still answers from its cache.
  EXPECT_EQ(Show(Call(child, "getNamespaceForPrefix", {Text("q")})), "\"urn:changed\"");
  xml->Release();
}

TEST_F(WispXml, NodePropertiesLiveOnThePrototypeAndDocumentOnesOnTheDocument) {
  ScriptObject* xml = Make("<a><b/></a>");
  ScriptObject* a = Node(xml, "firstChild");
  ScriptObject* b = Node(a, "firstChild");
  ScriptObject* prototype = Own(Global("XMLNode"), "prototype");
  ASSERT_NE(prototype, nullptr);
  // FindMemberByText looks at the object's own members, so null here together with a hit on the
  // prototype shows that nodeName is inherited.
  for (ScriptObject* o : {a, b}) EXPECT_EQ(o->FindMemberByText("nodeName"), nullptr) << "no own copy per wrapper";
  EXPECT_NE(prototype->FindMemberByText("nodeName"), nullptr);
  EXPECT_EQ(Read(b, "nodeName"), "\"b\"");
  EXPECT_NE(xml->FindMemberByText("ignoreWhite"), nullptr) << "the document's own";
  xml->Release();
}

TEST_F(WispXml, ParsedNodesReadTheirTextsFromOneCopyOfTheSource) {
  ScriptObject* xml = Make("<a>x &lt; y</a><b><![CDATA[&lt;]]></b><c>plain</c>");
  // Gives the native node behind a wrapper. The pointer is borrowed: the temporary value is
  // released before returning, so the wrapper must be held elsewhere, as m_Held does for those
  // from Node.
  const auto nodeOf = [this](ScriptObject* wrapper) {
    Value v;
    v.InitObject(C(), wrapper);
    XmlNode* node = XmlNode::FromValue(v);
    v.Release(C());
    return node;
  };
  ScriptObject* a = Node(xml, "firstChild");
  ScriptObject* escaped = Node(a, "firstChild");
  ScriptObject* cdata = Node(Node(a, "nextSibling"), "firstChild");
  ScriptObject* plain = Node(Node(Node(a, "nextSibling"), "nextSibling"), "firstChild");
  XmlSource* source = nodeOf(a)->Source();
  ASSERT_NE(source, nullptr);
  for (ScriptObject* o : {escaped, cdata, plain}) EXPECT_EQ(nodeOf(o)->Source(), source) << "one copy";
  // One count each for the document, the elements a, b and c, and their three text nodes: 1 + 3 +
  // 3 = 7. Reading the escaped text below drops one, which leaves 6.
  EXPECT_EQ(source->RefCount(), 7u) << "the document and its six nodes";
  EXPECT_EQ(Read(escaped, "nodeValue"), "\"x < y\"");
  EXPECT_EQ(nodeOf(escaped)->Source(), nullptr) << "decoded once: the node keeps its own text";
  EXPECT_EQ(Read(cdata, "nodeValue"), "\"&lt;\"") << "CDATA is never decoded";
  EXPECT_EQ(Read(plain, "nodeValue"), "\"plain\"");
  EXPECT_EQ(nodeOf(plain)->Source(), source) << "nothing to decode: the extent stays";
  EXPECT_EQ(source->RefCount(), 6u);
  // The CDATA text is the four characters &lt; and its ampersand is escaped on writing, while the
  // decoded x < y gets its escape back.
  EXPECT_EQ(Written(xml), "\"<a>x &lt; y</a><b>&amp;lt;</b><c>plain</c>\"");
  // A failed parse drops the document's count; what it made keeps its own.
  Show(Call(xml, "parseXML", {Text("<d><e>")}));
  EXPECT_EQ(Read(xml, "status"), "-9");
  ScriptObject* d = Node(xml, "firstChild");
  // The elements d and e were made before the missing end tags were found, and each keeps one
  // count on the new source. With the document's count gone that makes 2.
  EXPECT_EQ(nodeOf(d)->Source()->RefCount(), 2u) << "the two elements made";
  EXPECT_EQ(Read(d, "nodeName"), "\"d\"");
  xml->Release();
}

TEST_F(WispXml, DeepTreeParsesWritesAndGoes) {
  constexpr int kDepth = 10000;
  std::string text;
  for (int i = 0; i < kDepth; ++i) text += "<e>";
  for (int i = 0; i < kDepth; ++i) text += "</e>";
  ScriptObject* xml = Make(text.c_str());
  EXPECT_EQ(Read(xml, "status"), "0");
  std::string written;
  // The innermost element is empty and is written as one self-closed tag, so 9999 start tags and
  // 9999 end tags surround it.
  for (int i = 0; i < kDepth - 1; ++i) written += "<e>";
  written += "<e />";
  for (int i = 0; i < kDepth - 1; ++i) written += "</e>";
  EXPECT_EQ(Written(xml), "\"" + written + "\"");
  Value copy = Call(xml, "cloneNode", {Number(1)});
  EXPECT_EQ(copy.GetType(), Value::kObject);
  copy.Release(C());
  xml->Release();
  // A collection after both the copy and the original were released, so that whatever is left of
  // the deep trees is also taken through the collector.
  P().CollectIfDue(true);
}

}  // namespace
}  // namespace Wisp::Testing

namespace Wisp::Testing {
namespace {

// Trees whose wrappers, attributes and child arrays only the script reached, dropped and
// collected between the two frames of one movie (a grandchild's wrapper still held, read
// after the collection); one tree left for the player's teardown.
TEST_F(WispXml, CollectedTreesAndTeardown) {
  // The self member makes a wrapper refer to itself, and l holds a grandchild of a document whose
  // variable is then cleared. Reading keep's first child and popping it makes a wrapper that no
  // variable holds, and keep itself is left set for the teardown.
  const std::string first =
      Set("x", New("XML", {S("<a><b/><d/></a>")})) +
      Field(Field(Field(Get("x"), "firstChild"), "firstChild"), "attributes") + S("c") + I(2) + "SetMember\n" +
      Set("n", Field(Field(Field(Get("x"), "firstChild"), "childNodes"), "length")) +
      Set("c", Field(Field(Field(Field(Get("x"), "firstChild"), "firstChild"), "attributes"), "c")) +
      Field(Get("x"), "firstChild") + S("self") + Field(Get("x"), "firstChild") + "SetMember\n" +
      Set("y", New("XML", {S("<k><l/></k>")})) + Set("l", Field(Field(Get("y"), "firstChild"), "lastChild")) +
      Set("keep", New("XML", {S("<m><o/></m>")})) + Field(Get("keep"), "firstChild") + "Pop\n" +
      Set("x", Undefined()) + Set("y", Undefined());
  const std::string second =
      Set("p", Field(Field(Get("l"), "parentNode"), "nodeName")) + Set("name", Field(Get("l"), "nodeName")) +
      Set("whole", Method(Field(Field(Get("l"), "parentNode"), "parentNode"), "toString"));
  Load({{Assemble(first), ""}, {Assemble(second), ""}});
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("n"), "number 2");
  EXPECT_EQ(Var("c"), "number 2");
  ASSERT_TRUE(P().CollectIfDue(true));
  // Frames count from 0, so this goes to the second one; the RunFirstFrame call after it runs the
  // second script, which sets name, p and whole.
  ASSERT_EQ(m_Root->GotoFrame(1, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("name"), "string l");
  // The document went from the script's variables, but the grandchild's wrapper keeps the
  // whole tree: its parent and the document above it are still there.
  EXPECT_EQ(Var("p"), "string k");
  EXPECT_EQ(Var("whole"), "string <k><l /></k>");
}

// Trees that only reference themselves (a child's member holding the document, an attribute
// holding a node, the document's id map holding a node) go at a collection, with every
// object they made; a tree held through one attributes object stays.
TEST_F(WispXml, TreesOnlyReferencingThemselvesGoAtACollection) {
  // Document a gets an attributes object and a childNodes array, b gets a child pointing back at
  // the document and an attribute pointing at its own parent node, c is reachable just through
  // held, and d has its id map filled.
  const std::string first =
      Set("a", New("XML", {S("<r><s/></r>")})) +
      Field(Field(Field(Get("a"), "firstChild"), "firstChild"), "attributes") + S("v") + I(1) + "SetMember\n" +
      Field(Field(Field(Get("a"), "firstChild"), "childNodes"), "length") + "Pop\n" +
      Set("b", New("XML", {S("<p><q/></p>")})) + Field(Field(Get("b"), "firstChild"), "firstChild") + S("x") +
      Get("b") + "SetMember\n" + Field(Field(Get("b"), "firstChild"), "attributes") + S("back") +
      Field(Get("b"), "firstChild") + "SetMember\n" + Set("c", New("XML", {S("<t><u/></t>")})) +
      Set("held", Field(Field(Field(Get("c"), "firstChild"), "firstChild"), "attributes")) +
      Set("c", Undefined()) +
      // The assembler splits operands at white space: the script makes the space.
      Set("d", New("XML", {S("<w") + I(32) + "AsciiToChar\nStringAdd\n" + S("id=\"k\"/>") + "StringAdd\n"})) +
      Set("mapped", Field(Field(Field(Get("d"), "idMap"), "k"), "nodeName"));
  const std::string second = Set("a", Undefined()) + Set("b", Undefined()) + Set("d", Undefined());
  const std::string third = Set("held", Undefined());
  Load({{Assemble(first), ""}, {Assemble(second), ""}, {Assemble(third), ""}});
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("mapped"), "string w");
  // Collects garbage left by the first script before the counts are taken, so the differences
  // below come from the variables cleared later.
  ASSERT_TRUE(P().CollectIfDue(true));
  const u32 roots = P().XmlRoots().RootCount();
  const u32 objects = P().Objects().Count();
  ASSERT_EQ(m_Root->GotoFrame(1, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  ASSERT_TRUE(P().CollectIfDue(true));
  // The trees of a, b and d go. The fourth, c, stays because held still refers to the attributes
  // object of its element u.
  EXPECT_EQ(P().XmlRoots().RootCount(), roots - 3);
  // The wrappers of both documents and their four elements, s's and p's attributes objects
  // and r's childNodes array: all swept.
  EXPECT_LE(P().Objects().Count() + 9, objects);
  ASSERT_EQ(m_Root->GotoFrame(2, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  ASSERT_TRUE(P().CollectIfDue(true));
  // Clearing held removes the last outside reference to c's tree, so now all four roots counted at
  // the start are gone.
  EXPECT_EQ(P().XmlRoots().RootCount(), roots - 4);
}

}  // namespace
}  // namespace Wisp::Testing

namespace Wisp::Testing {
namespace {

// A document's group holds the wrappers of its tree's nodes: a node taken out leaves it, a
// node appended into another document joins that one's.
TEST_F(WispXml, ADocumentsGroupIsTheWrappersOfItsTree) {
  const auto nodeOf = [this](ScriptObject* wrapper) {
    Value v = Obj(wrapper);
    XmlNode* node = XmlNode::FromValue(v);
    v.Release(C());
    return node;
  };
  ScriptObject* xml = Make("<a><b/><c/></a>");
  ScriptObject* other = Make("<d/>");
  XmlGroup* group = nodeOf(xml)->Group();
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->Document(), nodeOf(xml));
  ScriptObject* a = Node(xml, "firstChild");
  ScriptObject* c = Node(a, "lastChild");
  EXPECT_EQ(nodeOf(c)->Group(), group);
  // The element b is in the tree but was not read through Node, so it has no wrapper and does not
  // count.
  EXPECT_EQ(group->WrapperCount(), 3u) << "the document, a and c";
  Show(Call(c, "removeNode"));
  // The node is detached but alive through m_Held; belonging to no document, it has no group until
  // it is appended again.
  EXPECT_EQ(nodeOf(c)->Group(), nullptr);
  EXPECT_EQ(group->WrapperCount(), 2u);
  Show(Call(Node(other, "firstChild"), "appendChild", {Obj(c)}));
  EXPECT_EQ(nodeOf(c)->Group(), nodeOf(other)->Group());
  EXPECT_NE(nodeOf(c)->Group(), group);
  Show(Call(a, "appendChild", {Obj(Node(other, "firstChild"))}));
  EXPECT_EQ(nodeOf(c)->Group(), group) << "d moved with its child into the first tree";
  // The document and a were left after the removal; d and its child c arrive together, so 2 + 2 =
  // 4.
  EXPECT_EQ(group->WrapperCount(), 4u);
  xml->Release();
  other->Release();
}

// At a collection a group holds its document while a wrapper of the tree, or a childNodes
// array holding wrappers, is held from outside; a group whose wrappers only the tree holds
// (counts the tree accounts for, or objects the walk did not reach) lets it go.
TEST_F(WispXml, AGroupHoldsItsDocumentWhileAWrapperIsHeldFromOutside) {
  // Three cases: x's tree is held through the array in kids, y's child has a wrapper that was
  // popped and is held by no variable, and z's child holds its own document in a cycle.
  const std::string first = Set("x", New("XML", {S("<a><b/></a>")})) +
                            Set("kids", Field(Field(Get("x"), "firstChild"), "childNodes")) +
                            Set("y", New("XML", {S("<e><f/></e>")})) + Field(Get("y"), "firstChild") + "Pop\n" +
                            Set("z", New("XML", {S("<g/>")})) + Field(Get("z"), "firstChild") + S("up") +
                            Get("z") + "SetMember\n" + Set("x", Undefined()) + Set("y", Undefined()) +
                            Set("z", Undefined());
  const std::string second =
      Set("whole", Method(Field(Field(Field(Get("kids"), "0"), "parentNode"), "parentNode"), "toString"));
  Load({{Assemble(first), ""}, {Assemble(second), ""}});
  ASSERT_TRUE(RunFirstFrame());
  // Counted before the collection, while all three groups still exist, so that the drop of two can
  // be seen.
  const u32 groups = P().XmlRoots().GroupCount();
  const u32 roots = P().XmlRoots().RootCount();
  ASSERT_TRUE(P().CollectIfDue(true));
  EXPECT_EQ(P().XmlRoots().GroupCount(), groups - 2) << "y's and z's groups went, x's stays";
  EXPECT_EQ(P().XmlRoots().RootCount(), roots - 2) << "y's and z's trees went";
  ASSERT_EQ(m_Root->GotoFrame(1, false), 0);
  ASSERT_TRUE(RunFirstFrame());
  EXPECT_EQ(Var("whole"), "string <a><b /></a>");
}

}  // namespace
}  // namespace Wisp::Testing

// The UI tour's reports of the classes and calls the UI movie's player used: script, host and
// text classes, tweens, elements, text rendering, geometry, holders, the sandbox, markup, URL and
// clip requests, the porting layer's calls, the host font and atlas.
#include "app/tour/uiclasses.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "engine/base/stream/refusedfile.h"
#include "keel/core/time.h"
#include "wisp/api/elementhandle.h"
#include "wisp/api/hostfiles.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/api/valuehandle.h"
#include "wisp/display/drawinglist.h"
#include "wisp/display/hittest.h"
#include "wisp/player/coreplayer.h"
#include "wisp/port/hostapi.h"
#include "wisp/port/hostglyphruns.h"
#include "wisp/port/hostgradient.h"
#include "wisp/script/hostbridge.h"
#include "wisp/script/xmlnode.h"
#include "wisp/text/fieldtextrenderer.h"
#include "wisp/text/textimage.h"
#include "wisp/text/xmltokenizer.h"

namespace tour {

// The class library's String and Array natives on the UI movie's player, called as a movie
// calls them: a text split at commas into an Array, sorted case-insensitively and joined.
void ReportUiScriptClasses(Wisp::Player& player) {
  Wisp::Context* heap = player.GetContext();
  // object.name(arguments); the answer into out.
  auto call = [&](const Wisp::Value& self, const char* name, std::vector<Wisp::Value> arguments, Wisp::Value& out) {
    Wisp::ScriptObject* object = player.ToObject(self);
    Wisp::Value method;
    if (object && player.GetMemberByName(object, name, method, 0))
      player.CallValue(object, method, arguments.data(), static_cast<u32>(arguments.size()), out);
    method.Release(heap);
    for (Wisp::Value& v : arguments) v.Release(heap);
    if (object) object->Release();
  };
  auto text = [&](const char* t) {
    Wisp::Value v;
    v.SetString(heap, t);
    return v;
  };
  Wisp::Value fruit = text("pear,Fig,apple,10,9");
  Wisp::Value parts, sorted, joined;
  call(fruit, "split", {text(",")}, parts);
  Wisp::ScriptObject* array = parts.AsObject();
  const s32 count = array && array->IsArray() ? array->GetLength() : -1;
  Wisp::Value flags;
  flags.SetNumber(heap, 1);  // CASEINSENSITIVE
  call(parts, "sort", {flags}, sorted);
  call(sorted, "join", {text("+")}, joined);
  ReportLine("UI movie's player runs the String and Array natives: \"pear,Fig,apple,10,9\".split(\",\") gives an "
             "Array of %d element(s), sort(Array.CASEINSENSITIVE) then join(\"+\") gives \"%s\"",
             static_cast<int>(count), joined.GetStringText());
  for (Wisp::Value* v : {&fruit, &parts, &sorted, &joined}) v->Release(heap);
}

// The host bridge classes, Date and XML as the UI movie's script used them: the day its Dates
// read (UTC arithmetic, and the local forms and the current time over the porting layer's
// time service, which answers nothing), its ExtendedEvents listener hearing a host event, the
// tween its WispTween started in the movie's tween manager (cleared here, so that the tweens
// reported next start alone), and the status and root's child count of the menu document its
// XML object parsed, with the wrappers its document's group holds (the document's, the root's
// and those its childNodes array made).
void ReportUiHostClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  double febDay = 0, localDay = 0, now = -1;
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiFebDay", febDay, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLocalDay", localDay, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiNow", now, nullptr);
  double xmlItems = -1, xmlStatus = 1;
  const s32 xmlCode = Wisp::Core::GetVariableNumber(movie.Core(), u"uiXmlItems", xmlItems, nullptr) |
                      Wisp::Core::GetVariableNumber(movie.Core(), u"uiXmlStatus", xmlStatus, nullptr);
  u32 groupWrappers = 0;
  {
    Wisp::Value xml;
    if (player.GetVariableByName(&player.Level0(), "uiXml", xml, nullptr, 0))
      if (const Wisp::XmlNode* document = Wisp::XmlNode::FromValue(xml); document && document->Group())
        groupWrappers = document->Group()->WrapperCount();
    xml.Release(player.GetContext());
  }
  Wisp::ExtendedEvents* events = player.Events(false);
  const u32 eventCount = events ? events->EventCount() : 0;
  const u32 listenerCount = events ? events->ListenerCount() : 0;
  const char* const menu[] = {"onMenu", "open"};
  // The tweens the movie's TweenEx keeps in the manager are not the WispTween's.
  const u32 held = movie.Tweens().RunningCount() + movie.Tweens().PendingCount();
  const s32 queued = player.CallRegisteredCallbacks(2, menu);
  // The queued call runs as a frame update runs it.
  player.SetInUpdate(true);
  player.ProcessActionQueue(false);
  player.SetInUpdate(false);
  char* heard = player.GetVariableText(&player.Level0(), "uiEvent");
  const u32 tweens = movie.Tweens().RunningCount() + movie.Tweens().PendingCount() - held;
  movie.Tweens().Clear();
  ReportLine("UI movie's script uses Date and the host bridge classes: new Date(Date.UTC(2000, 0, 31)) after "
             "setUTCMonth(1) reads day %g; on the time service stub new Date() reads %g and new Date(2000, 0, 31) "
             "after setMonth(1) reads day %g; ExtendedEvents holds %u event(s) with %u listener(s), the host's "
             "\"onMenu\" call queued %d and onEvent received \"%s\"; WispTween started %u tween(s) in the movie's "
             "tween manager; new XML of its menu document parsed with status %g, the root's childNodes hold %g "
             "node(s) (answered %d) and its document's group holds %u wrapper(s)",
             febDay, now, localDay, eventCount, listenerCount, static_cast<int>(queued), heard ? heard : "",
             tweens, xmlStatus, xmlItems, static_cast<int>(xmlCode), groupWrappers);
  Wisp::MemFree(heard);
}

// The TextField and TextFormat classes as the UI movie's script used them: a field it made by
// createTextField, its text set and a new TextFormat in the title's font applied to it; the
// field's textWidth measured in the font's glyphs (a made field draws embedded fonts), its
// format read back, and the format's text extent (a font the movie does not export is
// measured by the host, which answers nothing here).
void ReportUiTextClasses(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  double width = -1, size = -1, extent = -1;
  const s32 code = Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelWidth", width, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelSize", size, nullptr);
  Wisp::Core::GetVariableNumber(movie.Core(), u"uiLabelExtent", extent, nullptr);
  char* bold = player.GetVariableText(&player.Level0(), "uiLabelBold");
  char* text = player.GetVariableText(&player.Level0(), "uiLabel.text");
  ReportLine("UI movie's script uses the TextField and TextFormat classes: createTextField made \"uiLabel\" "
             "showing \"%s\"; after setTextFormat(new TextFormat(\"Sans\", 18, 0xFFFFFF, true)) its textWidth "
             "reads %g (answered %d), getTextFormat() size %g, getTextFormat(0, 2) bold %s; the format's "
             "getTextExtent(\"Menu\") textFieldWidth %g",
             text ? text : "", width, static_cast<int>(code), size, bold ? bold : "", extent);
  Wisp::MemFree(bold);
  Wisp::MemFree(text);
}

// The UI movie the UI integration loaded into the UI service's player at registration and the
// engine frame ticked and drew since: its header, the frames its ticks advanced, the display
// objects its tree holds and the actions its interpreter ran since the load.
u32 CountDisplayObjects(const Wisp::DisplayObject* parent) {
  u32 count = 0;
  for (const Wisp::DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->next)
    count += 1 + CountDisplayObjects(c);
  return count;
}

// An engine tween on level 0's x, 40 pixels over 1 s after a 0.25 s delay, run by the movie's
// own timed ticks; level 0 is put back where it was afterwards.
void ReportUiTween(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::MovieClip* root = &player.Level0();
  // Tweens reach level 0 through its host wrapper, which each tween holds while it runs.
  Wisp::ElementHandle level0(handle, u"_level0");
  const double x0 = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX);
  const Wisp::Tween tween = Wisp::TweenManager::FromTweenEx(level0.Wrapper(), {1.0f, 0.25f, 0, 0}, {x0, x0 + 40, 0, 0, 1, nullptr},
                                                            nullptr);
  const u32 id = movie.Tweens().Add(tween);
  movie.TimedTick(125000, false, 1);
  const bool waiting = movie.Tweens().PendingCount() == 1;
  movie.TimedTick(625000, false, 1);
  const double middle = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX) - x0;
  movie.TimedTick(1000000, false, 1);
  const double end = player.GetClipPropertyAsNumber(root, Wisp::Player::kPropX) - x0;
  ReportLine("UI tween %s on level 0's x: %s after 0.125 s, +%.1f at 0.75 s, +%.1f and %s at 1.75 s", id ? "added" : "refused",
             waiting ? "waiting" : "not waiting", middle, end,
             movie.Tweens().RunningCount() == 0 && movie.Tweens().PendingCount() == 0 ? "finished" : "still running");
  player.SetClipProperty(root, Wisp::Player::kPropX, x0, 0.0);
  // A colour tween on level 0's alpha multiplier (property kind 8, start known), 1 to 0.5
  // over 0.5 s, written into the clip's own colour transform.
  Wisp::DisplayObject* object = root->Object();
  if (!object) return;
  const s16 before = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  const Wisp::Tween fade = Wisp::TweenManager::FromTweenEx(level0.Wrapper(), {0.5f, 0.0f, 0, 0}, {1.0, 0.5, 0, 0, 1 | (8 << 2), nullptr},
                                                           nullptr);
  const u32 fadeId = movie.Tweens().Add(fade);
  movie.TimedTick(250000, false, 1);
  const s16 halfway = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  movie.TimedTick(500000, false, 1);
  const s16 after = object->transform.color.channels[Wisp::ColorTransform::kAlpha].multiplier;
  ReportLine("UI colour tween %s on level 0's alpha multiplier: %d before, %d at 0.25 s, %d at the end",
             fadeId ? "added" : "refused", before, halfway, after);
  object->SetColorChannel(Wisp::ColorTransform::kAlpha, false, before);
  // The core player answers the scripts' date commands from the host's local clock.
  Wisp::Player::FsCommand2 year;
  year.name = "getdateyear";
  const double answered = player.RunFsCommand2(&year);
  Keel::LocalTime local{};
  const bool clock = Keel::GetLocalTime(&local);
  ReportLine("UI movie's FSCommand2 \"getdateyear\" answered %s",
             clock && answered == static_cast<double>(local.year) ? "the host's local year" : "something else");
}

// The engine's grip on the UI movie's contents: an element handle on the title field by its
// target path (its wrapper found by the path's CRC), one on level 0 that sets a variable (queued,
// run by the zero-time tick that follows), and a value handle over a copy of level 0's uiPi.
void ReportUiElements(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::ResultCode r;
  Wisp::ElementHandle title(handle, u"_level0.instance1");
  double x = 0, y = 0, width = 0, height = 0;
  const Wisp::ResultCode positioned = title.GetPosition(r, x, y);
  title.GetSize(r, width, height);
  Wisp::ElementHandle root(handle, u"_level0");
  const Wisp::ResultCode set = root.SetVariableNumber(r, u"uiElementSet", 7, 0);
  double readBack = 0;
  const s32 readCode = Wisp::Core::GetVariableNumber(movie.Core(), u"uiElementSet", readBack, nullptr);
  double pi = 0;
  Wisp::ResultCode piCode = Wisp::kResultFailed;
  u32 holders = 0;
  if (Wisp::ValueHolder* copy =
          Wisp::Core::GetMemberHolder(movie.Core(), player.ClipObjectOf(&player.Level0()), "uiPi")) {
    Wisp::ValueHandle value(*copy, handle);
    Wisp::Core::FreeHolder(copy);
    value.GetNumber(piCode, pi);
    holders = movie.HolderCount();
  }
  ReportLine("UI element handles: \"_level0.instance1\" %s (position answered %d: %.0f, %.0f; %.0f x %.0f); "
             "\"_level0\" set uiElementSet (answered %d), read back %.0f (answered %d); %u named wrapper "
             "entr%s; a value handle over uiPi reads %.5f (answered %d), %u holder(s) registered",
             title.IsValid() ? "valid" : "not valid", static_cast<int>(positioned), x, y, width, height,
             static_cast<int>(set), readBack, static_cast<int>(readCode), handle->Impl()->wrappers.EntryCount(),
             handle->Impl()->wrappers.EntryCount() == 1 ? "y" : "ies", pi, static_cast<int>(piCode), holders);
}

// The clip the UI movie's script made empty and drew a rounded box into: its place and
// commands, the bounds its getBounds gave the script, how the render walk drew it and
// whether a hit test at its centre finds it.
void ReportUiDrawnClip(Wisp::CorePlayer& player, const Wisp::DisplayList* list, Wisp::CoreHandle* core) {
  Wisp::DisplayObject* root = list ? const_cast<Wisp::DisplayList*>(list)->Root() : nullptr;
  Wisp::DisplayObject* level = root ? root->firstChild : nullptr;
  Wisp::DisplayObject* box = level ? Wisp::DisplayList::FindChild(level, 0x4000 + 1) : nullptr;
  double bounds[4] = {};
  const char16_t* names[4] = {u"uiBoxLeft", u"uiBoxRight", u"uiBoxTop", u"uiBoxBottom"};
  s32 codes = 0;
  for (u32 i = 0; i < 4; ++i) codes |= Wisp::Core::GetVariableNumber(core, names[i], bounds[i], nullptr);
  if (!box || !box->drawing) {
    ReportLine("UI movie's drawn clip missing");
    return;
  }
  const Wisp::Rect& w = box->worldBounds;
  const Wisp::Point centre{w.xmin + (w.xmax - w.xmin) / 2, w.ymin + (w.ymax - w.ymin) / 2};
  const bool hit = !w.IsEmpty() && Wisp::FindHitObject(*root, centre) == box;
  const Wisp::TraversalCounts& walk = player.Traversal().Counts();
  ReportLine("UI movie's drawn clip: \"%s\" at depth %d made by createEmptyMovieClip holds %u drawing command(s); "
             "its getBounds read by the script: xMin %g, xMax %g, yMin %g, yMax %g (answered %d); the render walk "
             "drew sprites from their drawings %u time(s) in %u frame(s) with %u fill mesh(es); a hit test at its "
             "centre finds it: %s",
             box->name ? box->name->GetText() : "", box->depth, box->drawing->Count(), bounds[0], bounds[1],
             bounds[2], bounds[3], static_cast<int>(codes), walk.drawnSprites, walk.frames, walk.drawnFills,
             hit ? "yes" : "no");
}

// The UI movie's text font through a field's text renderer: the title field's font "Sans"
// bold is looked up in the movie's font table, its tables checked against its tag, and the
// title measured in glyph mode (embedFonts) and in host mode.
void ReportUiTextRenderer(Wisp::CorePlayer& player) {
  Wisp::MovieClip& root = player.Level0();
  const Wisp::Character* font = root.FindFont("Sans", Wisp::CharFormat::kBold);
  Wisp::FontTables tables;
  const bool inside = tables.Read(font);
  std::vector<Wisp::TextCell> cells;
  for (const char* c = "Main menu"; *c; ++c) cells.push_back({static_cast<u16>(*c), 0, 0, 0});
  s32 widths[2] = {-1, -1};
  const Wisp::Character* resolved = nullptr;
  for (u32 mode = 0; mode < 2; ++mode) {
    Wisp::FieldTextRenderer renderer(player.GetContext());
    Wisp::FieldBinding field;
    field.movie = &root;
    field.embedFonts = mode == 0;
    renderer.SetField(field);
    Wisp::BitmapSurface* surface = nullptr;
    renderer.Begin(&surface);
    renderer.Format().Reset("Sans", -360, Wisp::CharFormat::kBold, 0xFF000000u);
    renderer.ApplyFormat();
    u32 offset = 0;
    if (mode == 0) resolved = renderer.ResolveCurrentFont(offset);
    renderer.MeasureRun(cells.data(), static_cast<u32>(cells.size()), 0, widths[mode]);
    renderer.HostEnd();
  }
  ReportLine("UI text renderer: the title's font \"Sans\" bold %s (%u glyph(s), tables %s its tag, %s); "
             "\"Main menu\" at 18 px measures %d twips in glyph mode and %d through the host (no line feeds)",
             font ? "found in the movie's font table" : "not found", font ? unsigned{font->glyphCount} : 0u,
             inside ? "inside" : "not inside", resolved ? "resolved" : "not resolved without layout or a host font",
             static_cast<int>(widths[0]), static_cast<int>(widths[1]));
}

// The UI movie's library classes of flash.geom, made by the movie's own player: a point's
// length, a matrix mapping it, and two rectangles' intersection, each as its toString.
void ReportUiGeom(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  auto member = [&](Wisp::ScriptObject* object, const char* name, Wisp::Value& out) {
    return object && player.GetMemberByName(object, name, out, Wisp::Player::kAllowResolve) && out.AsObject();
  };
  Wisp::Value flash, geom;
  if (!member(player.GetGlobalObject(true), "flash", flash) || !member(flash.AsObject(), "geom", geom)) {
    flash.Release(heap);
    ReportLine("UI movie's flash.geom package missing");
    return;
  }
  auto make = [&](const char* className, std::initializer_list<double> numbers, Wisp::Value& out) {
    Wisp::Value constructor;
    Wisp::Value arguments[6];
    u32 n = 0;
    for (double number : numbers) arguments[n++].SetNumber(heap, number);
    if (member(geom.AsObject(), className, constructor)) player.CallValue(nullptr, constructor, arguments, n, out, true);
    for (u32 i = 0; i < n; ++i) arguments[i].Release(heap);
    constructor.Release(heap);
  };
  auto call = [&](const Wisp::Value& self, const char* name, const Wisp::Value* argument, Wisp::Value& out) {
    Wisp::Value function;
    if (member(self.AsObject(), name, function))
      player.CallValue(self.AsObject(), function, argument, argument ? 1 : 0, out);
    function.Release(heap);
  };
  auto text = [&](const Wisp::Value& value) {
    char* t = player.ValueToString(value);
    std::string out = t ? t : "";
    Wisp::MemFree(t);
    return out;
  };
  Wisp::Value point, length, matrix, mapped, mappedText, a, b, meet, meetText;
  make("Point", {3, 4}, point);
  player.GetMemberByName(point.AsObject(), "length", length, 0);
  make("Matrix", {2, 0, 0, 4, 10, 20}, matrix);
  call(matrix, "transformPoint", &point, mapped);
  call(mapped, "toString", nullptr, mappedText);
  make("Rectangle", {0, 0, 10, 10}, a);
  make("Rectangle", {5, 5, 10, 10}, b);
  call(a, "intersection", &b, meet);
  call(meet, "toString", nullptr, meetText);
  ReportLine("UI movie's flash.geom classes: Point(3, 4) has length %s; Matrix(2, 0, 0, 4, 10, 20) maps it to %s; "
             "Rectangle(0, 0, 10, 10) meets Rectangle(5, 5, 10, 10) in %s",
             text(length).c_str(), text(mappedText).c_str(), text(meetText).c_str());
  for (Wisp::Value* v : {&flash, &geom, &point, &length, &matrix, &mapped, &mappedText, &a, &b, &meet, &meetText})
    v->Release(heap);
}

// The UI movie's player with code of a second security domain: inside a holder of that
// domain (the scope guard switches it) the global object is the domain's own, made with its
// class library on first use; a global variable set there is not one of the movie's; objects
// made there keep that holder; leaving the guard makes the movie's holder current again.
// Both global objects go with the player's teardown.
void ReportUiHolders(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  Wisp::SecurityManager* security = player.Security();
  Wisp::ScriptObject* own = player.GetGlobalObject(true);
  Wisp::SecurityScope* movieHolder = player.CurrentScope();
  Wisp::SecurityScope* other = security ? security->GetScope("http://menus.example/hud.uef", 1, 1) : nullptr;
  if (!own || !movieHolder || !other) {
    ReportLine("UI movie's second security domain: no holder");
    return;
  }
  Wisp::ScriptObject* second = nullptr;
  bool hasMath = false, keepsHolder = false;
  {
    Wisp::ScopeGuard guard(&player);
    guard.Enter(other);
    second = player.GetGlobalObject(true);
    Wisp::Value math, flag;
    hasMath = second && player.GetMemberByName(second, "Math", math, Wisp::Player::kAllowResolve) && math.AsObject();
    flag.SetString(heap, "hud");
    if (second) second->SetMemberByName("hudOwner", flag, false, 0, 0);
    if (Wisp::ScriptObject* made = player.CreateObject()) {
      keepsHolder = made->Holder() == other;
      made->Release();
    }
    math.Release(heap);
    flag.Release(heap);
  }
  Wisp::ScriptObject* globals[4] = {};
  const u32 globalCount = security->GlobalObjects(globals, 4);
  Wisp::Value seen;
  const bool leaked = player.GetMemberByName(player.GetGlobalObject(false), "hudOwner", seen, 0) &&
                      seen.GetType() != Wisp::Value::kUndefined;
  seen.Release(heap);
  ReportLine("UI movie's second security domain: its holder has a global object of its own (%s, Math %s), "
             "%u global object(s) over %u domain(s); its \"hudOwner\" is %s the movie's global object; an object "
             "made there %s its holder; the movie's holder current again: %s",
             second && second != own ? "another" : "the same", hasMath ? "made on its first read" : "missing",
             globalCount, security->DomainCount(), leaked ? "also in" : "absent from",
             keepsHolder ? "keeps" : "lost", player.CurrentScope() == movieHolder ? "yes" : "no");
}

// The sandbox the UI movie's level 0 was given at its load (a local file without network
// use): its object runs inside the holder of its URL for that sandbox. Remote code (a
// holder of another origin) asking to load a local file into an object of the movie is
// refused when the next tick serves it: the host is asked for nothing.
void ReportUiSandbox(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::MovieClip* level0 = player.FindLevel(0);
  Wisp::ScriptObject* object = level0 ? level0->GetScriptObject() : nullptr;
  const Wisp::SecurityScope* holder = object ? object->Holder() : nullptr;
  Wisp::SecurityManager* security = player.Security();
  Wisp::SecurityScope* remote = security ? security->GetScope("http://menus.example/hud.uef", 3, 1) : nullptr;
  if (!holder || !remote || !level0->GetUrl()) {
    ReportLine("UI movie's sandbox: no holder");
    return;
  }
  remote->AddRef();
  Wisp::HeldScope held(remote);
  Wisp::UrlRequestRecord data;
  data.url = "menu_strings.txt";
  data.flags = Wisp::UrlRequestRecord::kDataLoad;
  data.targetObject = player.CreateObject();
  data.scope = remote;
  const u32 askedBefore = player.TransfersAsked();
  const bool queued = data.targetObject && player.QueueUrlRequest(data);
  if (data.targetObject) data.targetObject->Release();
  movie.TimedTick(0, false, 1);
  const u32 asked = player.TransfersAsked() - askedBefore;
  const char* sandbox = Wisp::SecuritySandboxType(holder);
  ReportLine("UI movie's sandbox chosen at its load: type %u; level 0's object runs inside the holder of its URL "
             "(\"%s\", %s%s); remote code's load of \"menu_strings.txt\" into an object of the movie %s: the host "
             "was asked for %u load(s)",
             level0->SandboxType(), level0->GetUrl()->Text(), sandbox ? sandbox : "no sandbox",
             holder->Domain() == (player.CurrentScope() ? player.CurrentScope()->Domain() : nullptr)
                 ? ", the movie's own domain"
                 : ", a domain of its own",
             !queued ? "was not queued" : asked ? "was carried out" : "was refused", asked);
}

// The UI movie's player reading markup as a movie's script would: TextField.StyleSheet's
// parseCSS over a small style sheet (its parseCSSInternal native reading the rules), a
// style read back through getStyle and parseColor, and the markup tokenizer (native 300,0)
// over a small menu document with white space between its markup dropped.
void ReportUiMarkup(Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  auto member = [&](Wisp::ScriptObject* object, const char* name, Wisp::Value& out) {
    return object && player.GetMemberByName(object, name, out, Wisp::Player::kAllowResolve) && out.AsObject();
  };
  auto text = [&](const Wisp::Value& value) {
    char* t = player.ValueToString(value);
    std::string out = t ? t : "";
    Wisp::MemFree(t);
    return out;
  };
  auto call = [&](const Wisp::Value& self, const char* name, const char* argument, Wisp::Value& out) {
    Wisp::Value function, value;
    if (argument) value.SetString(heap, argument);
    if (member(self.AsObject(), name, function))
      player.CallValue(self.AsObject(), function, &value, argument ? 1 : 0, out);
    function.Release(heap);
    value.Release(heap);
  };
  Wisp::Value textField, constructor, sheet, parsed, names, joined, style, size, colour;
  if (member(player.GetGlobalObject(true), "TextField", textField) &&
      member(textField.AsObject(), "StyleSheet", constructor))
    player.CallValue(nullptr, constructor, nullptr, 0, sheet, true);
  call(sheet, "parseCSS", "/* menu */ h1, p { font-size: 12px; color: #FF0000; }", parsed);
  call(sheet, "getStyleNames", nullptr, names);
  call(names, "join", "+", joined);
  call(sheet, "getStyle", "p", style);
  if (style.AsObject()) player.GetMemberByName(style.AsObject(), "fontSize", size, 0);
  call(sheet, "parseColor", "#00ff7F", colour);
  Wisp::Value tokenize, answer;
  Wisp::Value arguments[3];
  Wisp::ScriptObject* tokens = player.CreateObject();
  static const char kMenu[] =
      "<menu state=\"shown\">\n  <title>Main &amp; options</title>\n  <img src='play.png' width='24' alt='Play'/>\n</menu>";
  arguments[0].SetString(heap, kMenu);
  if (tokens) arguments[1].InitObject(heap, tokens);
  arguments[2].SetBoolean(heap, true);
  if (tokens && player.MakeNativeFunction(300, 0, false, tokenize))
    player.CallValue(nullptr, tokenize, arguments, 3, answer);
  std::string kinds;
  Wisp::Value title;
  for (u32 i = 0; tokens && i < tokens->MemberCount(); ++i) {
    Wisp::Value type;
    Wisp::ScriptObject* token = tokens->MemberAt(i)->value.AsObject();
    if (token && player.GetMemberByName(token, "type", type, 0)) kinds += (kinds.empty() ? "" : ",") + text(type);
    if (i == 2 && token) player.GetMemberByName(token, "value", title, 0);
    type.Release(heap);
  }
  // The img tag as a text field's HTML import keeps it: an image record and the tag rebuilt.
  std::string rebuilt = "none";
  const char* imageKind = "no image";
  {
    Wisp::XmlTokenizer tokenizer(heap);
    tokenizer.Init(kMenu, false, false, true);
    Wisp::XmlToken token(heap);
    while (tokenizer.Next(&player, token) == Wisp::kXmlOk) {
      if (token.Kind() != Wisp::kXmlElement || !Wisp::StrEqualNoCase(token.Text(), "img")) continue;
      Wisp::StringBuffer tag(heap, 5);
      if (Wisp::TextImage* image = Wisp::TextImage::FromTag(heap, token, 0, nullptr, nullptr, &tag)) {
        rebuilt = tag.CStr();
        imageKind = image->IsFile() ? (image->IsInline() ? "an inline file image" : "a floating file image")
                                    : (image->IsInline() ? "an inline symbol" : "a floating symbol");
        Wisp::TextImage::Destroy(image);
      }
    }
  }
  ReportLine("UI movie's markup: TextField.StyleSheet parseCSS answered %s, styles %s with p's fontSize %s, "
             "parseColor(\"#00ff7F\") %s; native 300,0 answered %s with %u token(s) of kinds %s, the title's text "
             "\"%s\"; its img tag kept as %s, %s",
             text(parsed).c_str(), text(joined).c_str(), text(size).c_str(), text(colour).c_str(), text(answer).c_str(),
             tokens ? tokens->MemberCount() : 0, kinds.c_str(), text(title).c_str(), imageKind, rebuilt.c_str());
  for (Wisp::Value* v : {&textField, &constructor, &sheet, &parsed, &names, &joined, &style, &size, &colour, &tokenize,
                         &answer, &title, &arguments[0], &arguments[1], &arguments[2]})
    v->Release(heap);
  if (tokens) tokens->Release();
}

// Requests a movie makes of URLs, queued here as the movie's own would be: a print request
// and a data load into an object, served by the movie's next timed tick. The load reaches
// the handle's load manager, whose data-source resource fails (the engine's platform object
// creates no sources), so the load never starts.
void ReportUiUrlRequests(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::UrlRequestRecord print;
  print.url = "Print:";
  print.target = "_blank";
  Wisp::UrlRequestRecord data;
  data.url = "menu_strings.txt";
  data.flags = Wisp::UrlRequestRecord::kDataLoad;
  data.targetObject = player.CreateObject();
  const u32 servedBefore = player.UrlRequestsServed();
  const u32 askedBefore = player.TransfersAsked();
  const u32 startedBefore = player.LoadsStarted();
  const bool queued = player.QueueUrlRequest(print) && data.targetObject && player.QueueUrlRequest(data);
  const u32 waiting = player.QueuedUrlRequestCount();
  if (data.targetObject) data.targetObject->Release();
  movie.TimedTick(0, false, 1);
  Wisp::IntrusivePtr<Wisp::HostResource> registered;
  u32 registry = 0;
  const bool found = Wisp::Core::FindInRegistries(data.url.c_str(), registered, registry);
  ReportLine("UI movie's URL requests: %u queued (%s), %u served by the next tick; the host was asked for %u "
             "load(s), %u started, %u data-source resource(s) left registered (the registries %s), load requests "
             "active %u",
             waiting, queued ? "a print request and a data load of \"menu_strings.txt\" into an object" : "refused",
             player.UrlRequestsServed() - servedBefore, player.TransfersAsked() - askedBefore,
             player.LoadsStarted() - startedBefore, Wisp::RegisteredResourceCount(Wisp::HostResource::kDataSource),
             found ? "still hold its name" : "hold nothing of its name", player.LoadRequests().CountActive());
}

// Level 0 calls its own MovieClip method loadVariables as the movie's script would: the
// method makes GetURL2's request from the clip (its target path "/" becomes "_level0").
void ReportUiClipRequest(Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::Context* heap = player.GetContext();
  Wisp::ScriptObject* root = player.ClipObjectOf(const_cast<Wisp::MovieClip*>(&player.Level0()));
  Wisp::Value method;
  Wisp::Value url;
  Wisp::Value ignored;
  url.SetString(heap, "menu_strings.txt");
  const u32 servedBefore = player.UrlRequestsServed();
  const u32 askedBefore = player.TransfersAsked();
  const bool called = root && player.GetMemberByName(root, "loadVariables", method, Wisp::Player::kAllowResolve) &&
                      method.AsObject() && player.CallValue(root, method, &url, 1, ignored);
  for (Wisp::Value* v : {&method, &url, &ignored}) v->Release(heap);
  const Wisp::UrlRequestRecord* queued = player.QueuedUrlRequests();
  const std::string text = queued ? "\"" + queued->url + "\" into \"" + queued->target + "\"" : std::string("nothing");
  char flags[8];
  std::snprintf(flags, sizeof flags, "0x%02X", queued ? static_cast<unsigned>(queued->flags) : 0u);
  movie.TimedTick(0, false, 1);
  if (!called) {
    ReportLine("UI movie's level 0 could not call its loadVariables method");
    return;
  }
  ReportLine("UI movie's level 0 called its loadVariables(\"menu_strings.txt\"): queued %s with flags %s, %u served by "
             "the next tick; the host was asked for %u load(s)",
             text.c_str(), flags, player.UrlRequestsServed() - servedBefore, player.TransfersAsked() - askedBefore);
}

// The porting layer's host-element, named-event and code-page calls over the UI movie: a
// host element bound to level 0 (displacing a wrapper level 0 had in that role), retained,
// detached and released; one named event acquired twice; a code-page text converted to
// 16-bit text and back.
void ReportUiPortingCalls(Wisp::PlayerHandle* handle, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  Wisp::PlayerHandleImpl* impl = handle->Impl();
  Wisp::MovieHost* host = &movie.Host();
  Wisp::MovieClip& root = player.Level0();
  const u32 hash = Wisp::HostWrapperTable::Hash(u"uiHostElement", 13);
  Wisp::HostApi::BindHostElement(host, &root, u"uiHostElement");
  Wisp::HostObjectWrapper* element = impl->wrappers.FindHash(hash);
  const bool bound = element && root.Object() && element->Object() == root.Object();
  Wisp::HostApi::RetainWrapper(element);
  Wisp::HostApi::DetachHostElement(element);
  const bool kept = element && !element->Object() && impl->wrappers.FindHash(hash) == element;
  Wisp::HostApi::ReleaseWrapper(element);
  const bool freed = impl->wrappers.FindHash(hash) == nullptr;

  Wisp::NamedToken* first = Wisp::HostApi::AcquireNamedEvent(host, "onPause");
  Wisp::NamedToken* second = Wisp::HostApi::AcquireNamedEvent(host, "onPause");
  const int counts = first ? static_cast<int>(first->RefCount()) : 0;
  const bool shared = first && first == second;
  if (first) first->Release();
  if (second) second->Release();

  struct Texts {
    Wisp::HostApi::HostTextCallbacks callbacks;
    std::u16string wide;
    std::string narrow;
  } texts{{[](Wisp::HostApi::HostTextCallbacks* r, const char* t) {
             static_cast<Texts*>(r->sink)->narrow = t;
             return 1;
           },
           [](Wisp::HostApi::HostTextCallbacks* r, const char16_t* t) {
             static_cast<Texts*>(r->sink)->wide = t;
             return 1;
           },
           nullptr},
          {},
          {}};
  texts.callbacks.sink = &texts;
  const char* original = "caf\xE9 \x80";
  Wisp::HostApi::CodepageToWide(host, original, texts.callbacks);
  Wisp::HostApi::WideToCodepage(host, texts.wide.c_str(), texts.callbacks);
  ReportLine("UI movie's porting layer: host element \"uiHostElement\" %s level 0, detached while retained (%s) and "
             "%s at its last release; named event \"onPause\" acquired twice as %s (%d counts); a code-page text of "
             "6 bytes (e acute, space, euro sign last) as 16-bit text of %u characters ending U+%04X, back %s",
             bound ? "bound to" : "not bound to", kept ? "kept in the table" : "not kept",
             freed ? "freed" : "not freed", shared ? "one record" : "two records", counts,
             static_cast<unsigned>(texts.wide.size()), texts.wide.empty() ? 0u : unsigned(texts.wide.back()),
             texts.narrow == original ? "unchanged" : "changed");
}

namespace {

// The sample host font and image atlas (written by the pack tool) read by key and parsed as
// the host's font file and atlas index; then the porting layer's opening calls over the UI
// movie's host, which the engine's platform object answers without loaders.

// A glyph run of the sample host font over the UI movie's host: "ABC" at 16 px (its nominal
// size) laid out with the left limit 100, clipped. The engine makes no page textures, so the
// font's page is given a bitmap record of its own; the run is laid out but not drawn (drawing
// belongs inside the movie's frame).
void ReportUiGlyphRun(Wisp::MovieHost* host, Wisp::HostFont* font) {
  auto* glyphs = font ? dynamic_cast<Wisp::AtlasFont*>(font->Source()) : nullptr;
  Wisp::Bitmap page{nullptr};
  if (!glyphs || !glyphs->SetPageTexture(0, &page)) {
    ReportLine("UI host glyph run: the sample host font has no glyph page");
    return;
  }
  Wisp::HostTextRenderer* renderer = Wisp::HostApi::CreateTextRenderer(host, 1.0f);
  Wisp::HostTextRun* run = Wisp::HostApi::CreateTextRun(host, renderer, font, 320, 255, 255, 255, 255, 3);
  const char* text = "ABC";
  for (u32 i = 0; run && text[i]; ++i) Wisp::HostApi::AddGlyph(host, run, static_cast<u8>(text[i]), s32(i) * 800, 0);
  Wisp::HostApi::LayoutTextRun(host, run, 100, 100000, true);
  const Wisp::HostTextRun::Vertex* quads = run ? run->Quads() : nullptr;
  const u32 vertices = run ? run->WrittenVertices() : 0;
  ReportLine("UI host glyph run: \"%s\" in the sample host font at 320 twips, left limit 100: %u glyph(s) on %u page "
             "texture(s) as %u vertices; A spans %.0f..%.0f from u %.4f (cut at 96), B %.0f..%.0f, C not in the font",
             text, run ? run->GlyphCount() : 0u, run ? run->PageCount() : 0u, vertices,
             vertices >= 6 ? quads[0].x : 0.0, vertices >= 6 ? quads[4].x : 0.0, vertices >= 6 ? quads[0].u : 0.0,
             vertices >= 12 ? quads[6].x : 0.0, vertices >= 12 ? quads[10].x : 0.0);
  Wisp::HostApi::DestroyTextRenderer(host, renderer);
  glyphs->SetPageTexture(0, nullptr);
}

}  // namespace

void ReportUiHostFiles(Wisp::LoadedMovie& movie) {
  Wisp::MovieHost* host = &movie.Host();
  const std::vector<u8> fontBytes = ReadSampleFile("host font", kSampleHostFont);
  const std::vector<u8> atlasBytes = ReadSampleFile("image atlas", kSampleAtlasIndex);
  Wisp::IntrusivePtr<Wisp::HostFont> font(Wisp::NewCounted<Wisp::HostFont>());
  Wisp::IntrusivePtr<Wisp::ImageAtlas> atlas(Wisp::NewCounted<Wisp::ImageAtlas>(Wisp::HostResource::Key()));
  if (!font || !atlas) return;
  const s32 fontStatus = font->Parse(fontBytes.data(), static_cast<u32>(fontBytes.size()), nullptr);
  const s32 atlasStatus = atlas->Parse(atlasBytes.data(), static_cast<u32>(atlasBytes.size()));
  if (fontStatus < 0 && !fontBytes.empty())
    SayRefusedFile("host font", kSampleHostFont,
                   fontStatus == Wisp::HostFont::kBadVersion ? "it is of an unknown version" : "it is damaged or cut short");
  if (atlasStatus < 0 && !atlasBytes.empty())
    SayRefusedFile("image atlas", kSampleAtlasIndex,
                   atlasStatus == Wisp::ImageAtlas::kBadVersion ? "it is not of version 1" : "its index is cut short");
  const auto* glyphs = dynamic_cast<const Wisp::AtlasFont*>(font->Source());
  u16 replacement = 0;
  const bool declared = Wisp::HostApi::GetFontReplacementCode(font.Get(), replacement);
  const Wisp::AtlasEntry* icon = Wisp::FindNamedEntry("ICON", atlas->Entries());

  Wisp::HostFont* opened = Wisp::HostApi::OpenFont(host, "menu.hfnt", nullptr);
  Wisp::GradientDescription gradient{};
  gradient.stopCount = 2;
  gradient.ratios[1] = 255;
  Wisp::HostGradientTexture* texture = Wisp::HostApi::GetGradientTexture(host, gradient, nullptr);
  ReportLine("UI host files: host font $k%08X (%u bytes) parsed %d: version %u, %u px, %u page(s), %u glyph(s) "
             "sorted %s, replacement code %s %u, flag %u; image atlas $k%08X (%u bytes) parsed %d: %u entries, "
             "\"ICON\" %s (tx %d); OpenFont(\"menu.hfnt\") answered %s (no host font file is served under that "
             "path) and GetGradientTexture %s, %u font(s) and %u gradient texture(s) cached",
             kSampleHostFont, static_cast<unsigned>(fontBytes.size()), static_cast<int>(fontStatus),
             unsigned{font->Version()}, glyphs ? unsigned{glyphs->NominalSize()} : 0u, glyphs ? unsigned{glyphs->PageCount()} : 0u,
             glyphs ? glyphs->GlyphCount() : 0u,
             glyphs && glyphs->GlyphCount() == 2 && glyphs->GlyphAt(0).code == 65 ? "65, 66" : "otherwise",
             declared ? "declared" : "not declared", unsigned{replacement}, unsigned{font->Flag()}, kSampleAtlasIndex,
             static_cast<unsigned>(atlasBytes.size()), static_cast<int>(atlasStatus), atlas->Entries().Count(),
             icon ? "found" : "not found", icon ? static_cast<int>(icon->matrix[4]) : 0,
             opened ? "a font" : "none", texture ? "a texture" : "none",
             Wisp::RegisteredResourceCount(Wisp::HostResource::kHostFont), Wisp::CachedGradientCount());
  if (opened) opened->Release();
  if (texture) texture->Release();
  ReportUiGlyphRun(host, font.Get());
}

}  // namespace tour

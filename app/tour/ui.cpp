// The UI tour: the sample UI movie read and played from outside, the movie the world's movie list
// shows (the engine frame's hook moves the virtual mouse for the clip its script drags, then
// presses its button and Tab on the virtual mouse and keyboard), its draws in the last frame's
// call log, its sounds, the object movies, the text list and the languages switched at run
// time; the movie's class reports are in uiclasses.cpp.
#include "app/tour/ui.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "app/tour/report.h"
#include "app/tour/sample.h"
#include "app/tour/tour.h"
#include "app/tour/uiclasses.h"
#include "app/tour/uimovie.h"
#include "app/tour/world.h"
#include "contrib/rx3/sources/core/rx3_screenlayout.h"
#include "contrib/rx3/sources/core/rx3_settings.h"
#include "contrib/rx3/sources/pipeline/rx3_wisprenderhost.h"
#include "engine/app/engineframe.h"
#include "engine/base/stream/refusedfile.h"
#include "engine/grd/grd_buffers.h"
#include "engine/grd/grd_vertexdecl.h"
#include "engine/script/scriptmodel.h"
#include "engine/script/trackrunner.h"
#include "engine/ui/languages.h"
#include "engine/ui/text/dialogsdk.h"
#include "engine/ui/text/textlist.h"
#include "engine/ui/uiintegration.h"
#include "engine/ui/wispinputforwarder.h"
#include "engine/ui/wispmoduledata.h"
#include "engine/ui/wispscripthost.h"
#include "engine/ui/wispsoundhost.h"
#include "engine/ui/wisptextlookup.h"
#include "engine/ui/wsplibrary.h"
#include "engine/ui/wspmodifier.h"
#include "platform/input/virtualkeys.h"
#include "slib/data/sounddata.h"
#include "slib/services/ai.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/display/bitmap.h"
#include "wisp/display/hittest.h"
#include "wisp/display/shapecontour.h"
#include "wisp/display/treemeshes.h"
#include "wisp/player/coreplayer.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/listplayer.h"
#include "wisp/text/textchangehooks.h"
#include "wisp/text/textimage.h"
#include "wisp/text/textrenderer.h"

namespace tour {

namespace {

// The UI movie's draws in the device's call log of the last frame. The renderer's UI host
// draws with vertex declarations of its own: a run of draws under them, unbroken by any other
// draw, is one drawing of the movie, and the last run is the one its render walk counted last.
// Of that run: the draws from the movie's vertex heap (the stream source set last) and from
// memory, their vertices, and those made while the stencil was written with colour writes off
// (a mask's definition) or tested (masked content).
struct UiLoggedDraws {
  bool read = false;  // the log was on and the UI host has its declarations
  u32 runs = 0, draws = 0, heapDraws = 0, vertices = 0, maskDraws = 0, maskedDraws = 0;
  std::string calls;  // the last drawing's draws, one entry each (HostDrawText)
};

// The program presses the movie's button as a person would: it moves the virtual mouse's
// cursor over the button's centre (viewport pixels scaled to the window's client pixels) and
// presses and releases its left button on two frames one after the other from the second after
// the load, once the movie has its text source (or kTextWaitFrames frames after the load
// without one); then it presses and releases Tab on the virtual keyboard. The engine's input
// layer reads the devices in its frame step and the UI module data's input forwarder hands
// what changed to the player in the next UI advance. The frame after Tab's release was
// forwarded the host asks the movie for the focus (the object nearest the stage's origin takes
// it), and the movie's call to its host that the release made is kept. Before the press the
// mouse moves twice, each move forwarded before the next step: to a point inside the bounds
// of the clip the movie's script drags, then to one beyond them; where the clip was left is
// read before the press (which the dragged clip follows too).
struct ButtonPress {
  static constexpr u32 kTextWaitFrames = 240;
  static constexpr u8 kTabScanCode = 0x0F;
  // The drag's pointer moves in viewport pixels: inside the clip's bounds, then beyond them.
  static constexpr s32 kDragInside[2] = {60, 50}, kDragBeyond[2] = {230, 200};
  enum Step : u32 { kWaiting, kInsideMoved, kInsideForwarded, kBeyondMoved, kBeyondForwarded, kPressed, kReleased,
                    kTabDown, kTabUp, kDone };
  u32 step = kWaiting;
  s32 buttonX = -1, buttonY = -1;  // viewport pixels
  s32 cursorX = -1, cursorY = -1;  // client pixels, of the press
  s32 pointerX = -1, pointerY = -1;  // client pixels, where the cursor is
  u32 framesSinceLoad = 0;
  std::string call;                    // the movie's call after the release: name and arguments
  UiDraggedClip dragged;               // the dragged clip after the moves
};

// The program switches the languages at run time, as a menu's language choice would: text and
// voice to French (the sample texts' second column) and back to English, each switch through
// the UI module data's language switch (the players and the render thread kept out). What the
// sample text list's item 1 read after each switch: its text and its voice sound's key in
// the voice language, with the entries each switch read again.
struct LanguageSwitch {
  static constexpr u32 kSteps = 3;  // English at first, French, English again
  bool done = false;
  u32 textLanguage[kSteps] = {}, voiceLanguage[kSteps] = {};
  std::string text[kSteps];
  u32 voice[kSteps] = {};
  u32 reread[kSteps] = {};
  bool voiceData[kSteps] = {};  // the voice's data was there after the switch
};

// The UI tour's state: what its samples took and hold until the report.
struct UiState {
  // The sample UI movie as read in the frame the load ended.
  SampleMovieSummary sampleMovie;
  UiLoggedDraws uiLoggedDraws;
  ButtonPress press;
  LanguageSwitch languages;
};
UiState g_Ui;

// The interpreter hook of the sample movie's display list: counts the blocks it is handed
// and the bytes each may read.
class SampleMoviePlayer : public Wisp::PlayerServices {
 public:
  bool InterpretActions(const Wisp::FrameQueueItem& item) override {
    ++blocks;
    bytes += item.remaining;
    return true;
  }
  u32 blocks = 0, bytes = 0;
};

// The sample movie's player for the tick: counts the action blocks its interpreter hook is
// handed and the frames it renders; its input side records the keys it handles.
class SampleTickPlayer : public Wisp::Player {
 public:
  using Wisp::Player::Player;
  bool InterpretActions(const Wisp::FrameQueueItem& item) override {
    ++blocks;
    return Wisp::Player::InterpretActions(item);
  }
  void Render() override { ++renders; }
  u32 blocks = 0, renders = 0;
};

class SampleTickInput : public Wisp::InputHandler {
 public:
  void Dispatch(Wisp::Player&, Wisp::ActionRecord& record) override {
    keys += (keys.empty() ? "" : ", ") + std::string(1, static_cast<char>(record.key));
  }
  std::string keys;
};

// The functions the ticked movie defined point into the bytes its root (the display list's,
// which the player keeps no level record of) plays from; a reset takes the list down and the
// root unloads, after which they run on from copies of their bodies.
void ResetSampleTickPlayer(Wisp::Player& player, Wisp::MovieClip& root, const std::vector<u8>& bytes,
                           SampleMovieSummary& out) {
  std::vector<std::pair<Wisp::ScriptFunction*, size_t>> functions;  // with the body's offset
  for (const char* name : {"ready", "twiceLarger"}) {
    Wisp::Value value;
    if (player.GetVariableByName(&root, name, value, nullptr, 0) && value.AsObject())
      if (Wisp::ScriptFunction* function = value.AsObject()->AsScriptFunction(); function && function->Body()) {
        function->AddRef();
        const bool inPlace = function->Body() >= bytes.data() && function->Body() < bytes.data() + bytes.size() &&
                             function->BodyLength() <= static_cast<size_t>(bytes.data() + bytes.size() - function->Body());
        out.resetInPlace += inPlace;
        functions.push_back({function, inPlace ? static_cast<size_t>(function->Body() - bytes.data()) : bytes.size()});
      }
    value.Release(player.GetContext());
  }
  out.resetFunctions = static_cast<u32>(functions.size());
  Wisp::DisplayList* list = player.AttachedDisplayList();
  player.UnloadAll();
  out.resetRootDown = !root.Data() && !root.Object() && list && !list->Root()->firstChild;
  for (auto [function, offset] : functions) {
    out.resetCopies += function->IsPrivateCopy() && offset < bytes.size() &&
                       std::memcmp(function->Body(), bytes.data() + offset, function->BodyLength()) == 0;
    function->Release();
  }
}

// Plays the sample movie through the player's tick: the start, two host key records and two
// stage-size changes posted, then timed ticks with the host clock moved on by a fixed step.
void TickSampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  SampleTickInput input;  // outlives the player, which offers it records until its end
  SampleTickPlayer player(&context);
  if (player.Aborted()) return;
  player.SetInputManager(&input);
  Wisp::DisplayList list(&context, &player, &player);
  player.AttachDisplayList(&list);
  // The player lets go of the list before the list goes.
  struct Detach {
    Wisp::Player& player;
    ~Detach() { player.AttachDisplayList(nullptr); }
  } detach{player};
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  player.QueueStart(&root);
  constexpr u32 kStepMs = 33;
  out.step = kStepMs;
  player.Advance(true, false, 0);
  out.framesAtStart = player.FramesAdvanced();
  out.interval = player.FrameInterval();
  player.QueueAction(new Wisp::ActionRecord(64, 'A', nullptr, 0), false);
  player.QueueAction(new Wisp::ActionRecord(64, 'B', nullptr, 0), false);
  player.PostStageResize(0);
  player.PostStageResize(0);
  out.resizeRecords = player.PendingCount() - 2;
  for (out.ticks = 1; out.ticks < 12; ++out.ticks) {
    player.AddHostTime(u64(kStepMs) * 1000);
    out.status = player.Advance(true, false, 0);
  }
  out.tickFrames = player.FramesAdvanced();
  out.keys = input.keys;
  out.tickBlocks = player.blocks;
  out.renders = player.renders;
  out.collections = player.CollectionsRun();
  out.threshold = player.CollectionThreshold();
  out.state = player.PlayerState();
  if (char* value = player.GetVariableText(&root, "menuState")) {
    out.tickVariable = value;
    Wisp::MemFree(value);
  }
  if (char* value = player.GetVariableText(&root, "menuReady")) {
    out.tickReady = value;
    Wisp::MemFree(value);
  }
  if (Wisp::IntervalTimers* timers = player.Timers()) {
    out.nextTimer = timers->NextIdentifier();
    out.timersLeft = timers->Count();
  }
  if (char* value = player.GetVariableText(&root, "System.security.sandboxType")) {
    out.sandbox = value;
    Wisp::MemFree(value);
  }
  if (Wisp::SecurityManager* security = player.Security()) out.domains = security->DomainCount();
  for (auto [name, text] : {std::pair{"uiVersion", &out.uiVersion}, std::pair{"uiPi", &out.uiPi},
                            std::pair{"System.capabilities.version", &out.capsVersion}})
    if (char* value = player.GetVariableText(&root, name)) {
      *text = value;
      Wisp::MemFree(value);
    }
  const char* escapeArguments[] = {"a b", "escaped"};
  Wisp::Player::FsCommand2 escape;
  escape.name = "ESCAPE";
  escape.arguments = escapeArguments;
  escape.count = 2;
  escape.clip = &root;
  if (player.RunFsCommand2(&escape) == 1)
    if (char* value = player.GetVariableText(&root, "escaped")) {
      out.escaped = value;
      Wisp::MemFree(value);
    }
  out.tickFrame = root.CurrentFrame();
  out.tickPlaying = (root.PlayFlags() & Wisp::MovieClip::kPlaying) != 0;
  out.ticked = !player.Aborted();
  ResetSampleTickPlayer(player, root, bytes, out);
}

std::string ChildDepths(const Wisp::DisplayObject* parent) {
  std::string out;
  for (const Wisp::DisplayObject* c = parent ? parent->firstChild : nullptr; c; c = c->next)
    out += (out.empty() ? "" : ", ") + std::to_string(c->depth);
  return out.empty() ? "none" : out;
}

// Plays the sample movie as level 0 of a display list: frame 0, frame 1, and the loop back.
void PlaySampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  SampleMoviePlayer player;
  Wisp::DisplayList list(nullptr, nullptr, &player);
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  if (root.GotoFrame(0, false) != 0) return;
  list.DoActions();
  out.depths[0] = ChildDepths(root.Object());
  for (const Wisp::DisplayObject* c = root.Object()->firstChild; c; c = c->next)
    if (c->textField && out.fieldVariable.empty()) {
      out.fieldVariable = c->textField->Variable();
      out.fieldText = c->textField->Text();
    }
  root.AdvanceFrame(1, false);
  list.DoActions();
  out.depths[1] = ChildDepths(root.Object());
  root.AdvanceFrame(1, false);
  list.DoActions();
  out.depths[2] = ChildDepths(root.Object());
  out.instances = list.InstanceCounter();
  out.blocksRun = player.blocks;
  out.blockBytes = player.bytes;
  out.background = list.BackgroundColor();
  list.SetStageTransform(root.FrameRect(), Wisp::Rect{0, 640, 0, 480}, 0, 0);
  out.stage = list.StageMatrix();
  out.played = true;
}

// A native function for the served movie's call: counts its arguments, answers 42.
void SampleNativeFunction(Wisp::ScriptCore* core, Wisp::ScriptObject*, Wisp::ScriptObject*, Wisp::Value*, u32 count,
                          Wisp::Value& result) {
  g_Ui.sampleMovie.callArguments = count;
  result.SetNumber(core->GetContext(), 42);
}

// The sample movie's notice field (depth 10), an HTML edit text: its initial text was read
// as HTML when it was placed and written into its variable as the HTML it exports.
void ReadSampleNoticeField(Wisp::Player& player, Wisp::MovieClip& root, SampleMovieSummary& out) {
  Wisp::DisplayObject* notice = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!notice || !notice->textField) return;
  const Wisp::TextField& field = *notice->textField;
  out.noticeText = field.GetPlainText(0, -1, "|");
  out.noticeHtml = field.GetText();
  out.noticeFormats = field.CharFormatCount();
  if (char* value = player.GetVariableText(&root, field.Variable().c_str())) {
    out.noticeVariable = value;
    Wisp::MemFree(value);
  }
  out.noticeRead = true;
}

// The sample movie's notice field (depth 10) shown with a picture: HTML with an img tag of
// the exported button face goes into its bound variable, and the field's refresh reads it;
// the tag made a clip of the symbol under the field's node, placed at its placeholder cell.
void ShowSampleNoticePicture(Wisp::Player& player, Wisp::DisplayList& list, Wisp::MovieClip& root,
                             SampleMovieSummary& out) {
  Wisp::DisplayObject* node = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!node || !node->textField) return;
  Wisp::TextField& field = *node->textField;
  const char* html = "<p>Main <img src=\"uiFace\" id=\"uiFaceImage\" width=\"30\" height=\"10\" hspace=\"2\">menu</p>";
  if (!player.SetVariableText(&root, field.Variable().c_str(), html, 0)) return;
  list.RefreshTextFields(list.Root());
  field.UpdateTransform();
  out.pictureImages = 0;
  for (const Wisp::TextImage* image = field.Images(); image; image = image->next) ++out.pictureImages;
  const Wisp::TextImage* image = field.Images();
  if (!image || !image->clip) return;
  out.pictureClip = image->id ? image->id : "";
  out.pictureDepth = image->clip->depth;
  out.pictureX = image->clip->transform.matrix.tx / 20;
  out.pictureY = image->clip->transform.matrix.ty / 20;
  out.pictureAfter = field.GetCharX(0, image->anchor + 1) / 20;
}

// The sample movie's notice field (depth 10) set right to left and given Arabic HTML: its
// line is drawn shaped (lam-alef joined, the behs in their contextual forms) with the Latin
// word reversed, from the right edge, and the stored text reads back as typed.
void ShowSampleNoticeRightToLeft(Wisp::Player& player, Wisp::DisplayList& list, Wisp::MovieClip& root,
                                 SampleMovieSummary& out) {
  Wisp::DisplayObject* node = Wisp::DisplayList::FindChild(root.Object(), 10);
  if (!node || !node->textField) return;
  Wisp::TextField& field = *node->textField;
  field.SetDirection(1);
  const char* typed = "\u0644\u0627 \u0628\u0628\u0628 ok";
  const std::string html = std::string("<p>") + typed + "</p>";
  if (!player.SetVariableText(&root, field.Variable().c_str(), html.c_str(), 0)) return;
  list.RefreshTextFields(list.Root());
  field.UpdateTransform();
  const std::vector<Wisp::TextCell>* drawn = field.DrawnCells(0);
  if (!drawn) return;
  for (const Wisp::TextCell& cell : *drawn) {
    if (cell.code == 10) continue;
    char code[16];
    std::snprintf(code, sizeof code, "%sU+%04X", out.rtlDrawn.empty() ? "" : " ", cell.code);
    out.rtlDrawn += code;
  }
  out.rtlLogical = field.GetPlainText(0, -1, "") == typed;
}

// The sample movie served by the player itself as level 0: its button found by target
// path, the variable the frame action sets read back by name and by key, the text field
// bound to its variable following an assignment, and a native function called.
void ServeSampleMenuMovie(const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  Wisp::ListPlayer served(&context);
  Wisp::Player& player = served.player;
  Wisp::DisplayList& list = served.list;
  if (player.Aborted()) return;
  Wisp::MovieClip root;
  if (!root.LoadFromMemory(bytes.data(), static_cast<u32>(bytes.size()), 0)) return;
  root.AttachRoot(&list, 0);
  if (root.GotoFrame(0, false) != 0) return;
  player.DoActions(true, 0);
  Wisp::ScriptObject* level0 = player.ClipObjectOf(&root);
  Wisp::DisplayObject* button = Wisp::DisplayList::FindChild(root.Object(), 3);
  Wisp::DisplayObject* field = Wisp::DisplayList::FindChild(root.Object(), 2);
  if (!level0 || !button || !button->name || !field || !field->textField) return;
  ReadSampleNoticeField(player, root, out);
  auto text = [&](const Wisp::Value& value) {
    char* s = player.ValueToString(value);
    std::string t = s ? s : "";
    Wisp::MemFree(s);
    return t;
  };
  const std::string name = button->name->GetText();
  if (Wisp::ScriptObject* found = player.ResolvePath(level0, ("_level0." + name).c_str(), 0)) {
    Wisp::StringBuffer path(&context, 5);
    if (player.AppendTargetPath(button, path)) out.buttonPath = path.CStr();
    Wisp::ScriptObject* again = player.ResolvePath(level0, ("/" + name).c_str(), 0);
    out.slashMatch = again == found ? "the same clip" : "another clip";
    if (again) again->Release();
    Wisp::Value x, y;
    if (player.GetMemberByName(found, "_x", x, 0)) out.buttonX = static_cast<s32>(player.ToNumber(x));
    if (player.GetMemberByName(found, "_y", y, 0)) out.buttonY = static_cast<s32>(player.ToNumber(y));
    x.Release(&context);
    y.Release(&context);
    found->Release();
  }
  // The frame action's assignment, made as the interpreter makes it.
  player.SetVariableText(&root, "menuState", "shown", 0);
  if (char* value = player.GetVariableText(nullptr, "menuState")) {
    out.variable = value;
    Wisp::MemFree(value);
  }
  if (char* value = player.GetVariableText(nullptr, "_level0:menuState")) {
    out.keyedVariable = value;
    Wisp::MemFree(value);
  }
  Wisp::Value parent;
  if (player.GetMemberByName(level0, "_parent", parent, 0)) out.parentOfRoot = text(parent);
  parent.Release(&context);
  // A host's creation hook on the stage hears of the fields that exist at once.
  {
    Wisp::TextChangeHooks hooks(player);
    static s32 calls;
    calls = 0;
    if (Wisp::ScriptObject* hook = player.CreateObject()) {
      hook->SetNativeHandler(
          [](Wisp::ScriptCore*, Wisp::ScriptObject*, Wisp::ScriptObject*, Wisp::Value*, u32, Wisp::Value&) { ++calls; });
      if (hooks.Add(Wisp::TextChangeHooks::kCreated, root.Object(), hook, 0)) out.hookCalls = calls;
      hook->Release();
    }
  }
  // The text field bound under its variable's key follows an assignment.
  Wisp::StringBuffer key(&context, 5);
  // The field entered the variable watch itself when it was placed.
  out.fieldWatched = field->textField->Watched();
  if (player.AbsoluteVariableName(&root, field->textField->Variable().c_str(), key) && out.fieldWatched) {
    out.boundKey = key.CStr();
    player.SetVariableText(&root, field->textField->Variable().c_str(), "Play", 0);
    player.UpdateAllBoundTextFields();
    out.boundText = field->textField->Text();
    out.fieldCells = field->textField->Length();
    out.fieldLines = field->textField->LineCount();
    out.fieldCharFormats = field->textField->CharFormatCount();
    out.fieldParaFormats = field->textField->ParaFormatCount();
    // The stamp the field remembers keeps the text it shows while the variable is not
    // assigned again, whatever the field now holds.
    field->textField->RememberVariableStamp(&player);
    out.fieldStamp = field->textField->RememberedVariableStamp();
    field->textField->SetText("typed");
    field->textField->SyncFromVariable(&player);
    out.syncedText = field->textField->Text();
    field->textField->SetText(out.boundText.c_str());
    // A member written straight on level 0's object, then deleted, reaches the field too.
    const char* variable = field->textField->Variable().c_str();
    if (level0->SetStringMember(variable, "Options")) {
      player.UpdateAllBoundTextFields();
      out.memberText = field->textField->Text();
      Wisp::InternedName* member = player.InternName(variable);
      if (member && level0->DeleteMember(member)) {
        player.UpdateAllBoundTextFields();
        out.deletedText = field->textField->Text();
        out.membersNoted = true;
      }
      Wisp::InternedName::Release(member);
    }
  }
  // A number wrapped by the global constructor is an instance of Number, not of String.
  Wisp::Value five;
  five.SetNumber(&context, 5);
  if (Wisp::ScriptObject* wrapped = player.ToObject(five)) {
    Wisp::Value object, number, string;
    object.InitObject(&context, wrapped);
    wrapped->Release();
    player.GetVariableByName(&root, "Number", number, nullptr, 0);
    player.GetVariableByName(&root, "String", string, nullptr, 0);
    out.wrappedNumber = player.InstanceOf(object, number) ? 1 : 0;
    out.wrappedString = player.InstanceOf(object, string) ? 1 : 0;
    for (Wisp::Value* v : {&object, &number, &string}) v->Release(&context);
  }
  // A native function on the level's object, called by name with two arguments.
  player.AddNativeFunction(level0, "sampleCall", &SampleNativeFunction, nullptr);
  player.PushNumber(2);
  player.PushNumber(1);
  if (player.CallMethodByName(level0, &root, "sampleCall", 2, false, nullptr, 0, false))
    out.callResult = player.PopNumber();
  ShowSampleNoticePicture(player, list, root, out);
  ShowSampleNoticeRightToLeft(player, list, root, out);
  out.served = true;
}

}  // namespace

void NoteUiMovieDraws(const std::vector<pd3d9::control::LoggedCall>& log) {
  RX3_WispRenderHost* host = RX3_GetWispRenderHost();
  if (!host) return;
  std::vector<s64> declarations, kinds;
  for (u32 i = 0; i < 2 * RX3_WispRenderHost::kFormatKinds; ++i)
    if (const GRD_VertexDeclaration* d = host->GetDeclaration(i))
      if (d->Declaration()) {
        declarations.push_back(pd3d9::control::ObjectId(d->Declaration()));
        kinds.push_back(i % RX3_WispRenderHost::kFormatKinds);
      }
  if (declarations.empty()) return;
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  WispModuleData* data = WispModuleData::GetIfCreated();
  WispPlayer* handle = data && load.slot >= 0 ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  const RX3_WispVertexHeap* heap = handle ? handle->vertexHeap : nullptr;
  const GRD_VertexBuffer* buffer = heap ? heap->GetBuffer() : nullptr;
  const s64 heapId = buffer && buffer->m_Object ? pd3d9::control::ObjectId(buffer->m_Object) : -1;
  UiLoggedDraws seen, run;
  seen.read = true;
  bool inRun = false;
  s64 stream = 0, declaration = 0;
  s64 stencil = 0, func = 8, pass = 1, colours = 0xF;  // the device's defaults until the log sets them
  constexpr s64 kStencilEnable = 52, kStencilPass = 55, kStencilFunc = 56, kColourWrites = 168;
  for (const pd3d9::control::LoggedCall& call : log) {
    if (call.name == "SetStreamSource" && call.args.size() >= 2 && call.args[0] == 0) {
      stream = call.args[1];
    } else if (call.name == "SetVertexDeclaration" && !call.args.empty()) {
      declaration = call.args[0];
    } else if (call.name == "SetRenderState" && call.args.size() == 2) {
      const s64 state = call.args[0], value = call.args[1];
      if (state == kStencilEnable) stencil = value;
      else if (state == kStencilPass) pass = value;
      else if (state == kStencilFunc) func = value;
      else if (state == kColourWrites) colours = value;
    } else if ((call.name == "DrawPrimitive" || call.name == "DrawPrimitiveUP") && call.args.size() == 3) {
      const auto known = std::find(declarations.begin(), declarations.end(), declaration);
      if (known == declarations.end()) {
        inRun = false;
        continue;
      }
      if (!inRun) {
        inRun = true;
        run = UiLoggedDraws();
        ++seen.runs;
      }
      // Triangle lists (4) and strips (5); the primitive count is the last argument of the
      // buffer form and the second of the memory form.
      const bool memory = call.name == "DrawPrimitiveUP";
      const s64 type = call.args[0], count = memory ? call.args[1] : call.args[2];
      ++run.draws;
      run.heapDraws += !memory && stream == heapId;
      const u32 drawn = static_cast<u32>(type == 5 ? count + 2 : 3 * count);
      run.vertices += drawn;
      const char mask = stencil && pass == 3 && !colours ? 'M' : stencil && func != 8 ? 'm' : ' ';
      if (mask == 'M') ++run.maskDraws;
      else if (mask == 'm') ++run.maskedDraws;
      AppendHostDrawText(run.calls, static_cast<u32>(kinds[known - declarations.begin()]), !memory && stream == heapId,
                         type == 5, drawn, mask);
      seen.draws = run.draws;
      seen.heapDraws = run.heapDraws;
      seen.vertices = run.vertices;
      seen.maskDraws = run.maskDraws;
      seen.maskedDraws = run.maskedDraws;
      seen.calls = run.calls;
    }
  }
  g_Ui.uiLoggedDraws = seen;
}

namespace {

// The sample movie's TweenEx moves its button's _x from 10 to 110 over one second, through the
// engine's extension classes that the UI module data gives its players.
void ReportUiTweenEx(WispModuleData& data, Wisp::LoadedMovie& movie, Wisp::DisplayList* list) {
  const Wisp::DisplayObject* button = nullptr;
  std::vector<const Wisp::DisplayObject*> open;
  if (list) open.push_back(list->Root());
  while (!open.empty() && !button) {
    const Wisp::DisplayObject* o = open.back();
    open.pop_back();
    if (o->Kind() == Wisp::Character::kButton) button = o;
    for (const Wisp::DisplayObject* c = o->firstChild; c; c = c->next) open.push_back(c);
  }
  double x = -1;
  if (Wisp::MovieClip* clip = button ? const_cast<Wisp::DisplayObject*>(button)->OwnClip() : nullptr)
    Wisp::Core::GetClipProperty(movie.Core(), clip, 0, x);
  ReportLine("tweens: %u made, button _x at %.1f", data.ExtensionClasses().Made(ExtensionClassRegistry::kTweenEx), x);
}

// The sample movie's TextFieldManagerPrivate hooked its function on the title field's creation
// (kind 0, which runs it at once for the field); DataProvider has nothing to serve in the
// engine, whose platform object makes no data source; the movie's VideoPlayer gets its host
// video from the platform object, played by the engine's video module.
void ReportUiFieldManager(WispModuleData& data, Wisp::LoadedMovie& movie, Wisp::CorePlayer& player) {
  const ExtensionClassRegistry& classes = data.ExtensionClasses();
  double calls = -1;
  const s32 answered = Wisp::Core::GetVariableNumber(movie.Core(), u"uiFieldHooks", calls, nullptr);
  const Wisp::TextChangeHooks* hooks = player.TextHooks(false);
  ReportLine("TextFieldManagerPrivate: %u made, its setCallback(0, title, false, onFieldMade) left %u creation hook(s) "
             "and ran it %g time(s) (answered %d); DataProvider %u made: not reached, the engine's platform object "
             "makes no data source for it; VideoPlayer %u made, its host video played by the engine's video module",
             classes.Made(ExtensionClassRegistry::kTextFieldManager),
             hooks ? hooks->Count(Wisp::TextChangeHooks::kCreated, 0) : 0u, calls, static_cast<int>(answered),
             classes.Made(ExtensionClassRegistry::kDataProvider), classes.Made(ExtensionClassRegistry::kVideoPlayer));
}

// The object movies of the UI type: each bound at every UI advance to a player of its
// definition's pool, whose movie the renderer's UI pass draws on the object's quad.
void ReportUiObjectMovies() {
  WispModuleData* data = WispModuleData::GetIfCreated();
  if (!data || !data->ObjectMovieCount()) {
    ReportLine("UI object movies: none");
    return;
  }
  u32 bound = 0, drawn = 0, advanced = 0;
  s32 lastDraw = -1;
  for (u32 i = 0; i < data->ObjectMovieCount(); ++i) {
    WspModifier* movie = data->ObjectMovie(i);
    WispPlayer* player = movie ? movie->BoundPlayer() : nullptr;
    if (!player) continue;
    ++bound;
    advanced += player->AdvanceCount();
    lastDraw = player->LastRender();
    if (movie->RenderObject()) drawn += movie->RenderObject()->Draws();
  }
  ReportLine("UI object movies: %u, %u bound to a pooled player; the UI pass drew their quads %u time(s), the "
             "players advanced %u time(s) and the last draw answered %d",
             data->ObjectMovieCount(), bound, drawn, advanced, static_cast<int>(lastDraw));
}

// The movie's calls to its host, as the UI integration's listener of the UI module service
// heard them (the button's release calls "clicked" with 12 and 20), the calls that reached the
// holding objects' scripts instead (none while the service exists), and the title the same
// release filled from the host's text lookup.
void ReportUiMovieCalls(Wisp::CorePlayer& player) {
  const ui::UiMovieCalls& calls = ui::UiIntegration::MovieCalls();
  char* title = player.GetVariableText(&player.Level0(), "title");
  // The UI menu object's script called the movie's "onScore" through WSP_EventCall_1Int.
  char* score = player.GetVariableText(&player.Level0(), "uiScore");
  ReportLine("movie calls: %u to the UI service's listeners, the last \"%s\" with %u argument(s) %s, %s from player "
             "%u; %u to the object's script (it hears them only without the UI service, which start-up always "
             "publishes), %u queued by WSP_ and run (uiScore %s); text field reads %s",
             calls.calls, calls.name.c_str(), calls.count, calls.arguments[0].c_str(), calls.arguments[1].c_str(),
             calls.player, WispScriptHost::HoldingObjectCalls(), WspQueuedMovieCalls(), score ? score : "unset",
             title ? title : "nothing");
  Wisp::MemFree(score);
  Wisp::MemFree(title);
}

// The dialogs the UI menu object's script selected through the DIAL_ functions: the one-shot
// greeting spent (its cooldown -1), the remark cooling down, and the farewell, whose text came
// from the variant its rules picked; the movie's "onDialog" kept that text in "uiDialog", to
// which the movie's dialog line (the text field at depth 16) is bound.
std::string Utf8Of(const char16_t* text);
void ReportUiDialogs(Wisp::CorePlayer& player) {
  constexpr u32 kOneShot = 5, kCooling = 6, kFarewell = 7;
  const DialogItem* farewell = nullptr;
  for (u32 i = 0; !farewell && i < TextListModule::ListedCount(); ++i)
    if (TextListModifier* list = TextListModule::Listed(i)) farewell = list->FindItem(kFarewell);
  constexpr u32 kDialogLineDepth = 16;
  const Wisp::DisplayObject* line = Wisp::DisplayList::FindChild(player.Level0().Object(), kDialogLineDepth);
  std::string shown = line && line->textField ? line->textField->GetPlainText(0, -1, "|") : std::string();
  char* kept = player.GetVariableText(&player.Level0(), "uiDialog");
  // The variant whose first text the dialog line shows.
  s32 variant = -1;
  u32 variantId = 0;
  for (u32 i = 0; farewell && i < farewell->Count(DialogItem::kVariants); ++i) {
    const DialogItem* v = farewell->Link(DialogItem::kVariants, i);
    const char16_t* text = v ? GetLocalizedText(v->textKeys[0]) : nullptr;
    if (text && Utf8Of(text) == shown) {
      variant = static_cast<s32>(i);
      variantId = v->id;
    }
  }
  const TextListModule::DialogState* spent = TextListModule::State(kOneShot, false);
  const TextListModule::DialogState* cooling = TextListModule::State(kCooling, false);
  if (variant < 0) {
    ReportLine("dialogs selected by the UI menu object's script: none shown (the dialog line reads \"%s\", "
               "uiDialog %s)",
               shown.c_str(), kept ? kept : "unset");
  } else {
    ReportLine("dialogs selected by the UI menu object's script: one-shot item %u (cooldown %g), item %u cooling down "
               "(%.0f s left), item %u's variant %d (item %u) picked; the movie's dialog line shows \"%s\"",
               kOneShot, spent ? spent->cooldown : 0.0f, kCooling, cooling ? cooling->cooldown : 0.0f, kFarewell,
               variant, variantId, shown.c_str());
  }
  Wisp::MemFree(kept);
}

// The press and the focus key as the program fed them to the virtual mouse and keyboard: the
// engine's input layer read them and the input forwarder handed them to the screen player.
void ReportUiDeviceInput(const char* focus) {
  const ButtonPress& press = g_Ui.press;
  if (press.step != ButtonPress::kDone) {
    ReportLine("button press from the virtual mouse through the input service: not made (step %u)", press.step);
    return;
  }
  const WispInputForwarder* forwarder = WispInputForwarder::GetIfCreated();
  ReportLine("button press from the virtual mouse through the input service: %s; Tab from the virtual keyboard: "
             "focus on %s; the cursor at %d, %d in the window for the button's centre %d, %d in the viewport; the "
             "input forwarder handed on %u mouse event(s) and %u key event(s)",
             press.call.empty() ? "no call" : press.call.c_str(), focus, press.cursorX, press.cursorY, press.buttonX,
             press.buttonY, forwarder ? forwarder->MouseEventsSent() : 0u, forwarder ? forwarder->KeyEventsSent() : 0u);
}

// The script callbacks for event 0x1CFFFF, what a movie's call to its host becomes when no UI
// service takes it, on the script modifiers of the objects that hold the screen player's
// movie list; the UI menu object's script registered its OnUiEvent there at its start.
void ReportUiObjectCallbacks(WispPlayer* handle) {
  WispModuleData* data = WispModuleData::GetIfCreated();
  PointerArray* holders = data ? data->GetModifierList(handle) : nullptr;
  u32 callbacks = 0;
  std::string functions;
  for (u32 i = 0; holders && i < holders->Count(); ++i) {
    auto* holder = static_cast<Modifier*>((*holders)[i]);
    GameObject* object = holder ? holder->OwnerObject() : nullptr;
    for (u32 n = 0; object; ++n) {
      Modifier* script = object->GetModifierUncached(WispScriptHost::kScriptType, n);
      if (!script) break;
      for (const ModifierCallback* c = script->Callbacks(); c; c = c->next) {
        if (c->event != UiEventRecord::kEvent || (c->nodeFlags & ModifierCallback::kDeleted)) continue;
        ++callbacks;
        const bool bySignal = c->function == &TrackRunner::HandleCallback;
        const auto* signal = bySignal ? static_cast<const ScriptSignal*>(c->buffers[1]) : nullptr;
        functions += std::string(functions.empty() ? "" : ", ") + (signal && signal->name[0] ? signal->name : "?");
      }
    }
  }
  ReportLine("the object's script holds %u callback(s) for 0x1CFFFF (%s), the way back of movie calls without the "
             "UI service",
             callbacks, functions.empty() ? "none" : functions.c_str());
}

void ReportUiSection() {
  ReportSection("ui");
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  WispModuleData* data = WispModuleData::GetIfCreated();
  WispPlayer* handle = data && load.slot >= 0 ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  if (!load.read || !handle) {
    ReportLine("UI movie $k%08X %s", load.key, load.read ? "read, but no screen player was made" : "not read");
    return;
  }
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = handle->LockRecord();
  if (!lock) return;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = handle->Impl() ? handle->Impl()->movie : nullptr;
  Wisp::CorePlayer* player = movie ? movie->Player() : nullptr;
  if (!player) {
    ReportLine("UI movie $k%08X not loaded: LoadMovie answered %d", load.key, static_cast<int>(load.load));
    return;
  }
  const Wisp::MovieClip& root = player->Level0();
  const Wisp::DisplayList* list = player->AttachedDisplayList();
  // The program pressed and released the movie's button through the handle's mouse entry; its
  // condition action counts the releases in uiPresses.
  double presses = 0;
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiPresses", presses, nullptr);
  // Then it pressed Tab and asked the movie for the focus: the listed object nearest the
  // stage's origin holds controller 0's focus.
  char focus[64] = "nothing";
  if (const Wisp::DisplayObject* o = player->Input().FocusObject(0)) {
    const Wisp::InternedName* name = o->name;
    const bool button = o->Kind() == Wisp::Character::kButton;
    if (name && !name->IsInteger() && name->text)
      std::snprintf(focus, sizeof focus, "%s", static_cast<const char*>(name->text));
    else
      std::snprintf(focus, sizeof focus, "the %s at depth %d", button ? "button" : "object", o->depth);
  }
  ReportLine("UI movie $k%08X: UEF %u, %d x %d at %u fps, %u frames; frames advanced %u, display objects %u, script "
             "actions run %llu, button presses %g, focus on %s after %u key record(s), text fields %u, text lines %u",
             load.key, Wisp::GetContainerVersion(root.Data(), 4), root.FrameRect().xmax / 20,
             root.FrameRect().ymax / 20, root.FrameRate() >> 16, root.FrameCount(), player->FramesAdvanced(),
             list ? CountDisplayObjects(const_cast<Wisp::DisplayList*>(list)->Root()) : 0u,
             static_cast<unsigned long long>(player->ActionsRun()), presses, focus, player->Input().KeysDispatched(),
             player->Traversal().Counts().lastTextFields, player->Traversal().Counts().lastTextLines);
  const Wisp::ShapeFillCounts& fills = player->ShapeFills();
  ReportLine("UI movie drawn through the span renderer: frames %u, shapes %u (solid fills %u, gradient fills %u, "
             "textured %u: set up %u, gradient textures asked %u, not given %u), draw-state flushes %u, constant "
             "colours sent %u",
             fills.frames, fills.shapes, fills.solids, fills.gradients, fills.textured, fills.texturedSet,
             fills.texturesAsked, fills.texturesFailed, fills.flushes, fills.colorsSent);
  const Wisp::TraversalCounts& walk = player->Traversal().Counts();
  ReportLine("UI movie's render traversal: frames %u, objects drawn %u, transparent subtrees %u, shapes as meshes %u "
             "(edge path %u: vertex sets built %u, drawn moved %u), mask layers %u; meshes built %u, drawn %u "
             "(failed %u), host draws %u sending %u vertices; last frame: draw calls %u, vertices %u",
             walk.frames, walk.objects, walk.transparent, walk.meshShapes, walk.edgeShapes, walk.edgeMeshes,
             walk.edgeShifted, walk.masks, walk.meshes.built, walk.meshes.meshesDrawn, walk.meshes.failed,
             walk.meshes.draws, walk.meshes.vertices, walk.lastDraws, walk.lastVertices);
  if (g_Ui.uiLoggedDraws.read)
    ReportLine("UI movie's last frame in the device's call log: %u drawing(s) by the UI host, the last with draws %u "
               "(%u from its vertex heap) sending %u vertices, mask definitions %u, masked draws %u",
               g_Ui.uiLoggedDraws.runs, g_Ui.uiLoggedDraws.draws, g_Ui.uiLoggedDraws.heapDraws, g_Ui.uiLoggedDraws.vertices,
               g_Ui.uiLoggedDraws.maskDraws, g_Ui.uiLoggedDraws.maskedDraws);
  else
    ReportLine("UI movie's last frame in the device's call log: not logged");
  if (g_Ui.uiLoggedDraws.read) ReportLine("UI movie's last drawing's host draws: %s", g_Ui.uiLoggedDraws.calls.c_str());
  {
    double iconWidth = 0;
    const s32 answered = Wisp::Core::GetVariableNumber(movie->Core(), u"uiIconWidth", iconWidth, nullptr);
    ReportLine("UI movie's BitmapData.loadBitmap(\"uiIcon\") of its exported host bitmap: width %g (answered %d)",
               iconWidth, static_cast<int>(answered));
  }
  ReportLine("UI movie's static text: the render walk drew it from its glyphs %u time(s) in %u frame(s) with %u fill "
             "mesh(es)",
             walk.staticTexts, walk.frames, walk.textFills);
  ReportLine("UI movie's text fields with outlines: the render walk drew %u from their glyphs' render lists in %u "
             "frame(s) with %u fill mesh(es)",
             walk.outlineFields, walk.frames, walk.outlineFills);
  ReportLine("UI movie's mask layers: %u begun in %u frame(s), objects masked %u, not drawn wholly outside their "
             "mask %u, left unmasked %u",
             walk.masks, walk.frames, walk.masked, walk.culled, walk.unmasked);
  ReportLine("UI movie's visible area: objects not drawn wholly outside it %u in %u frame(s)", walk.offStage,
             walk.frames);
  {
    // The icon's shape fills with the exported host bitmap: its pixel store made when the
    // shape's styles were read, its fills set through the bitmap's fill state.
    const Wisp::Character* icon = root.FindExport("uiIcon");
    const Wisp::BitmapStore* store = icon ? icon->store.get() : nullptr;
    ReportLine("UI movie's bitmap fills: %u drawn through their bitmaps' fill states in %u frame(s), %u with a host "
               "texture; the host bitmap \"uiIcon\" holds a pixel store of %u x %u",
               fills.bitmaps, walk.frames, fills.bitmapTextures, store ? store->width : 0u, store ? store->height : 0u);
  }
  // The first frame's StartSound of the host sound: the player's sound slot plays it through
  // the player's sound host, when one is set.
  ReportLine("UI movie's sounds: StartSound tags started %u sound(s), the sound slot answered %d the last time",
             player->SoundsStartedByTags(), static_cast<int>(player->LastTagSoundAnswer()));
  // The players' sound host turned the host sound's name into its key and, on the main thread,
  // played it through the sound service once it had loaded.
  if (const WispSoundHost* sounds = data->SoundHost()) {
    slib::ai* service = slib::ai::Get();
    const u32 handle = sounds->LastHandle();
    ReportLine("UI movie's sound host: \"ui_click\" is $k%08X; %u play(s) asked, %u started through the sound service "
               "(slib::ai::PlaySound), the last $k%08X as handle %s: state code %u, a voice %s",
               WispSoundHost::KeyOfName("ui_click"), sounds->PlaysAsked(), sounds->PlaysStarted(), sounds->LastKey(),
               handle ? "given" : "none", service && handle ? service->InstanceState(handle) : 0u,
               service && handle && service->InstanceHasVoice(handle) ? "playing" : "not playing");
  }
  if (list) {
    const Wisp::RenderDataCounts& data = list->RenderData();
    const Wisp::Rect& eb = data.edgeBounds;
    Wisp::ContourCounts contours;
    Wisp::CountShapeContours(*const_cast<Wisp::DisplayList*>(list)->Root(), contours);
    const Wisp::Rect& cb = contours.bounds;
    ReportLine("UI movie's render data: frames %u, shapes built %u (kept %u, shifted %u, failed %u), edges %u within "
               "%d x %d device units; as contours: shapes %u (failed %u), styles %u, contours %u (closed %u), "
               "segments %u lines and %u curves within %d x %d; morph shapes built %u with %u edges",
               data.frames, data.built, data.kept, data.shifted, data.failed, data.edges,
               eb.IsEmpty() ? 0 : eb.xmax - eb.xmin, eb.IsEmpty() ? 0 : eb.ymax - eb.ymin, contours.shapes,
               contours.failed, contours.styles, contours.contours, contours.closed, contours.lines, contours.curves,
               cb.IsEmpty() ? 0 : cb.xmax - cb.xmin, cb.IsEmpty() ? 0 : cb.ymax - cb.ymin, data.morphs,
               data.morphEdges);
    // Hit tests at the centre of each visible shape's world bounds: what is found is the
    // shape or an object drawn over it; a point far outside the stage finds nothing.
    u32 tested = 0, found = 0, itself = 0, fields = 0;
    Wisp::DisplayObject& top = *const_cast<Wisp::DisplayList*>(list)->Root();
    for (Wisp::DisplayObject* o = top.firstChild; o;) {
      if (o->IsVisibleInTree() && o->character && o->character->kind == Wisp::Character::kShape &&
          !o->worldBounds.IsEmpty()) {
        ++tested;
        const Wisp::Point centre{o->worldBounds.xmin + (o->worldBounds.xmax - o->worldBounds.xmin) / 2,
                                 o->worldBounds.ymin + (o->worldBounds.ymax - o->worldBounds.ymin) / 2};
        Wisp::DisplayObject* hit = Wisp::FindHitObject(top, centre);
        found += hit != nullptr;
        itself += hit == o;
        fields += hit && hit->character && hit->character->kind == Wisp::Character::kEditText;
      }
      if (o->firstChild) {
        o = o->firstChild;
        continue;
      }
      while (o && o != &top && !o->next) o = o->parent;
      o = (!o || o == &top) ? nullptr : o->next;
    }
    const bool outside = Wisp::FindHitObject(top, Wisp::Point{-0x10000000, -0x10000000}) == nullptr;
    ReportLine("UI movie's hit tests: %u shape(s) tested at their centres, %u found an object (%u the shape itself, "
               "%u a text field over it); a point far outside the stage finds %s",
               tested, found, itself, fields, outside ? "nothing" : "an object");
    // The render data swept into meshes, and the shapes' contours as the mesh cache's edge sets.
    auto reportMeshes = [list](const char* what, auto count) {
      Wisp::MeshCounts m;
      count(*const_cast<Wisp::DisplayList*>(list)->Root(), list->SubpixelFactor(), m);
      ReportLine("UI movie's %s: shapes %u, fills %u (line styles stroked %u, outline edges %u), strips %u, "
                 "trapezoids %u, vertices %u within a budget of %u, failed %u",
                 what, m.shapes, m.fills, m.strokes, m.strokeEdges, m.strips, m.trapezoids, m.vertices, m.budget,
                 m.failed);
    };
    reportMeshes("render data tessellated", &Wisp::CountTreeMeshes);
    reportMeshes("shapes as scale meshes", &Wisp::CountTreeScaleMeshes);
  }
  ReportUiScriptClasses(*player);
  ReportUiHostClasses(*movie, *player);
  ReportUiTextClasses(*movie, *player);
  ReportUiMovieCalls(*player);
  ReportUiDialogs(*player);
  ReportUiDeviceInput(focus);
  ReportUiObjectCallbacks(handle);
  ReportLine("UI movie's screen player %d of the UI module data, locale \"%s\" (answered %d), LoadMovie answered %d; "
             "the engine frame advanced it %u time(s), the last advance answered %d and the last draw %d",
             load.slot, load.localeName, static_cast<int>(load.locale), static_cast<int>(load.load),
             handle->AdvanceCount(), static_cast<int>(handle->LastAdvance()), static_cast<int>(handle->LastRender()));
  double pi = 0, state = 0, missing = 0, best = 0;
  const s32 piCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiPi", pi, nullptr);
  const s32 bestCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiBest", best, nullptr);
  const s32 stateCode = Wisp::Core::GetVariableNumber(movie->Core(), u"menuState", state, nullptr);
  const s32 missingCode = Wisp::Core::GetVariableNumber(movie->Core(), u"noSuchVariable", missing, nullptr);
  ReportLine("UI movie's variables read by the engine: uiPi %.5f (answered %d), uiBest %g as its call of Math.max "
             "left it (answered %d), menuState answered %d, a missing variable answered %d",
             pi, static_cast<int>(piCode), best, static_cast<int>(bestCode), static_cast<int>(stateCode),
             static_cast<int>(missingCode));
  ReportUiDrawnClip(*player, list, movie->Core());
  // The BitmapData the frame action made: a translucent rectangle filled in, a flood fill
  // from the corner, a pixel and the rectangle's colour bounds, the bitmap drawn into another,
  // level 0 drawn into a third, and a clip filled with the bitmap drawn into a fourth.
  double bitmapPixel = 0, bitmapDrawn = 0, bitmapBounds = 0, bitmapFill = 0, bitmapScene = -1, bitmapTile = 0;
  const s32 bitmapCode = Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapPixel", bitmapPixel, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapDrawn", bitmapDrawn, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapBounds", bitmapBounds, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapFill", bitmapFill, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapScene", bitmapScene, nullptr);
  Wisp::Core::GetVariableNumber(movie->Core(), u"uiBitmapTilePixel", bitmapTile, nullptr);
  ReportLine("UI movie's BitmapData: a filled pixel reads 0x%08X (answered %d), drawn into a second bitmap 0x%08X, "
             "the fill's colour bounds %g wide, the flood fill answered %g; level 0 drawn into an opaque "
             "bitmap shows 0x%06X at its pixel (8, 8); a clip filled with it through beginBitmapFill, drawn "
             "into a fourth, 0x%08X",
             static_cast<u32>(static_cast<s64>(bitmapPixel)), static_cast<int>(bitmapCode),
             static_cast<u32>(static_cast<s64>(bitmapDrawn)), bitmapBounds, bitmapFill,
             static_cast<u32>(static_cast<s64>(bitmapScene)), static_cast<u32>(static_cast<s64>(bitmapTile)));
  ReportUiTweenEx(*data, *movie, const_cast<Wisp::DisplayList*>(list));
  ReportUiFieldManager(*data, *movie, *player);
  ReportUiElements(handle, *movie, *player);
  ReportUiGeom(*player);
  ReportUiMarkup(*player);
  ReportUiTextRenderer(*player);
  ReportUiTween(handle, *movie, *player);
  ReportUiUrlRequests(*movie, *player);
  ReportUiClipRequest(*movie, *player);
  ReportUiPortingCalls(handle, *movie, *player);
  ReportUiHostFiles(*movie);
  ReportUiHolders(*player);
  ReportUiSandbox(*movie, *player);
  ReportUiObjectMovies();
  ReportUiClipLoader(*player);
  ReportUiDraggedClip(g_Ui.press.dragged);
}

// A text of the query service as UTF-8 ("nothing" for none).
std::string Utf8Of(const char16_t* text) {
  if (!text) return "nothing";
  std::string out;
  for (const char16_t* c = text; *c; ++c) {
    const u32 code = *c;
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// The sample text list ($k00610000, on the logic object) and the text query service.
TextListModifier* SampleTextList(WorldManager& manager) {
  TextListModifier* list = nullptr;
  ForEachWorldModifier(manager, TextListModifier::kType, [&](Modifier* modifier) {
    GameObject* object = modifier->OwnerObject();
    if (!list && object && object->key == kLogicObject) list = dynamic_cast<TextListModifier*>(modifier);
  });
  return list;
}
TeXTs::DialogSDK_Implementation* TextQueries() {
  return static_cast<TeXTs::DialogSDK_Implementation*>(TeXTs::DialogSDK_Implementation::s_ClassRecord.singleton);
}

// The first item of the list's first dialog list through the query service: its walk, its first
// text key (0 for none).
u32 FirstItemText(TeXTs::DialogSDK_Implementation& texts, TextListModifier* list, DialogIterator& it,
                  bool* walked = nullptr) {
  Array<u32> keys;
  const bool found = texts.BeginItems(list, 0, &it);
  if (walked) *walked = found;
  if (!found || texts.GetItemTexts(&it, &keys) == 0) return 0;
  return keys[0];
}

// One step of the language sample: item 1's text and voice as the languages now stand.
void NoteLanguageStep(TeXTs::DialogSDK_Implementation& texts, TextListModifier* list, u32 step, u32 reread) {
  LanguageSwitch& out = g_Ui.languages;
  DialogIterator it;
  const u32 key = FirstItemText(texts, list, it);
  out.textLanguage[step] = texts.GetTextLanguage();
  out.voiceLanguage[step] = texts.GetAudioLanguage();
  out.text[step] = key ? Utf8Of(texts.GetText(key)) : "nothing";
  const auto* voice = key ? static_cast<const SLib::SoundData*>(Keel::FromRef32(texts.GetTextSound(key))) : nullptr;
  out.voice[step] = voice ? voice->key : 0;
  out.voiceData[step] = voice && voice->key != 0;
  out.reread[step] = reread;
}

// The switch itself, run by the UI module data's language switch under its locks.
struct LanguageChoice {
  u32 code;
  u32 reread;
};
void ApplyLanguage(void* context) {
  auto* choice = static_cast<LanguageChoice*>(context);
  choice->reread = TextListModule::SwitchTextLanguage(choice->code);
  ui::SetAudioLanguage(choice->code);
  TextListModule::SwitchVoiceLanguage();
}

// English, French, English again (see LanguageSwitch).
void SwitchSampleLanguages(WorldManager& manager) {
  LanguageSwitch& out = g_Ui.languages;
  TeXTs::DialogSDK_Implementation* texts = TextQueries();
  TextListModifier* list = SampleTextList(manager);
  if (out.done || !texts || !list) return;
  out.done = true;
  NoteLanguageStep(*texts, list, 0, 0);
  const u32 start = texts->GetTextLanguage();
  const u32 codes[2] = {ui::kFrench, start};
  for (u32 i = 0; i < 2; ++i) {
    LanguageChoice choice{codes[i], 0};
    WispModuleData::SwitchLanguage(&ApplyLanguage, &choice);
    NoteLanguageStep(*texts, list, i + 1, choice.reread);
  }
}

void ReportLanguageSwitch() {
  const LanguageSwitch& l = g_Ui.languages;
  if (!l.done) {
    ReportLine("languages switched at run time: not tried (no text query service or sample text list)");
    return;
  }
  ReportLine("languages switched at run time: item 1 reads \"%s\" in text language %u, \"%s\" in %u and \"%s\" in %u "
             "again (each switch read %u and %u text entries again); voice language %u, %u, %u: item 1's voice "
             "$k%08X, $k%08X, $k%08X (%s)",
             l.text[0].c_str(), l.textLanguage[0], l.text[1].c_str(), l.textLanguage[1], l.text[2].c_str(),
             l.textLanguage[2], l.reread[1], l.reread[2], l.voiceLanguage[0], l.voiceLanguage[1], l.voiceLanguage[2],
             l.voice[0], l.voice[1], l.voice[2],
             l.voiceData[0] && l.voiceData[1] && l.voiceData[2] ? "each loaded" : "not all loaded");
}

// The sample text list as the text query service answers it: its lists, the first list's
// selectable items, the languages, and the first item's text.
void ReportTexts(WorldManager& manager) {
  TeXTs::DialogSDK_Implementation* texts = TextQueries();
  TextListModifier* list = SampleTextList(manager);
  if (!texts || !list) {
    ReportLine("texts: %s", texts ? "the sample text list was not loaded" : "no text query service");
    return;
  }
  DialogIterator it;
  bool walked = false;
  const u32 key = FirstItemText(*texts, list, it, &walked);
  const std::string text = key ? Utf8Of(texts->GetText(key)) : "nothing";
  ReportLine("texts: %u list, %u dialog items, text language %u, voice language %u, item %u reads %s",
             texts->GetListCount(list), it.itemCount, texts->GetTextLanguage(), texts->GetAudioLanguage(),
             walked ? it.current : 0u, text.c_str());
  ReportLanguageSwitch();
}

// The script side over the sample movie: a player, and a function for each action block
// defined in place in the clip's bytes (the clip's own movie-data keeper counting them); the
// clip then unloads, which gives each function a copy of its body before the bytes go.
void DefineSampleMovieFunctions(Wisp::MovieClip& clip, const std::vector<u8>& bytes, SampleMovieSummary& out) {
  Wisp::Context context;
  Wisp::Player player(&context);
  out.player = !player.Aborted();
  if (!out.player) return;
  for (u32 i = 0; i < Wisp::ScriptCore::kWellKnownCount; ++i)
    out.names += player.Name(static_cast<Wisp::ScriptCore::WellKnown>(i)) != nullptr;
  std::vector<Wisp::ScriptFunction*> functions;
  for (const Wisp::ControlTag& tag : clip.FrameActions()) {
    Wisp::ScriptFunction* function = Wisp::ScriptFunction::Create(&player);
    if (!function) continue;
    function->SetBody(clip.Data() + tag.position, 0, static_cast<s32>(tag.length), nullptr, clip.DataRecord(),
                      nullptr, 0, &player);
    out.inPlace += function->Body() == clip.Data() + tag.position;
    functions.push_back(function);
  }
  out.functions = static_cast<u32>(functions.size());
  if (const Wisp::MovieDataKeeper* keeper = clip.Keeper()) {
    out.keeperClips = static_cast<u32>(keeper->clipCount);
    out.keeperFunctions = static_cast<u32>(keeper->functionCount);
  }
  clip.Unload();
  // Nothing held the bytes after the detach: the clip freed them and its keeper went.
  out.bytesFreed = !clip.Data() && !clip.Keeper();
  for (size_t i = 0; i < functions.size(); ++i) {
    const Wisp::ControlTag& tag = clip.FrameActions()[i];
    if (functions[i]->IsPrivateCopy()) {
      ++out.copies;
      out.sameBytes += tag.position + tag.length <= bytes.size() &&
                       std::memcmp(functions[i]->Body(), bytes.data() + tag.position, tag.length) == 0;
    }
    functions[i]->Release();
  }
}

// Reads the sample UI movie (see SampleMovieSummary).
void LoadSampleMenuMovie() {
  const std::vector<u8> bytes = ReadSampleFile("UI movie", kSampleMenuMovie);
  const u32 got = static_cast<u32>(bytes.size());
  if (got == 0) return;
  SampleMovieSummary& out = g_Ui.sampleMovie;
  out.read = true;
  out.version = Wisp::GetContainerVersion(bytes.data(), got);
  Wisp::MovieClip clip;
  out.loaded = out.version == 8 && clip.LoadFromMemory(bytes.data(), got, 1);
  out.error = clip.ErrorState();
  if (!out.loaded)
    SayRefusedFile("UI movie", kSampleMenuMovie, out.version != 8 ? "it is not a movie of version 8" : "it is damaged");
  if (!out.loaded) return;
  out.width = clip.FrameRect().xmax / 20;
  out.height = clip.FrameRect().ymax / 20;
  out.rate = clip.FrameRate() >> 16;
  out.frames = clip.FrameCount();
  s32 result = 0;
  for (u32 frame = 0; frame < out.frames && result == 0; ++frame) {
    result = clip.RunFrame();
    if (!clip.Label().empty()) out.labels += (out.labels.empty() ? "\"" : ", \"") + clip.Label() + "\"";
  }
  if (result == 0) result = clip.RunFrame();
  out.end = clip.AtEnd() ? 2 : result;
  for (u16 id = 1; id < 0x100; ++id)
    if (const Wisp::Character* c = clip.FindCharacter(id)) {
      ++out.characters;
      if (c->kind < 16) ++out.kinds[c->kind];
    }
  for (const Wisp::ControlTag& tag : clip.ControlTags()) {
    out.placements += tag.code == 26 || tag.code == 4 || tag.code == 70;
    out.removals += tag.code == 28 || tag.code == 5;
    out.showFrames += tag.code == 1;
  }
  for (const Wisp::ControlTag& tag : clip.FrameActions()) {
    ++out.actionBlocks;
    out.actionBytes += tag.length;
  }
  DefineSampleMovieFunctions(clip, bytes, out);
  PlaySampleMenuMovie(bytes, out);
  TickSampleMenuMovie(bytes, out);
  ServeSampleMenuMovie(bytes, out);
}

// The centre of the first button of the movie's display tree in viewport pixels (its
// hit-test records' world bounds), read under the player's lock.
bool FindButtonCentre(Wisp::PlayerHandle* handle, s32& x, s32& y) {
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = handle->LockRecord();
  if (!lock) return false;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = handle->Impl() ? handle->Impl()->movie : nullptr;
  Wisp::CorePlayer* player = movie ? movie->Player() : nullptr;
  Wisp::DisplayList* list = player ? player->AttachedDisplayList() : nullptr;
  if (!list) return false;
  list->UpdateRootTransform();
  Wisp::DisplayObject* top = list->Root();
  for (Wisp::DisplayObject* o = top->firstChild; o;) {
    if (o->character && o->character->kind == Wisp::Character::kButton) {
      const Wisp::Rect bounds = o->GetFocusBounds();
      if (bounds.IsEmpty()) return false;
      x = bounds.xmin + (bounds.xmax - bounds.xmin) / 2;
      y = bounds.ymin + (bounds.ymax - bounds.ymin) / 2;
      return true;
    }
    if (o->firstChild) {
      o = o->firstChild;
      continue;
    }
    while (o && o != top && !o->next) o = o->parent;
    o = (!o || o == top) ? nullptr : o->next;
  }
  return false;
}

// The engine frame's hook, every frame before the UI players advance (after the integration
// looked for the movie's player): feeds the virtual mouse and keyboard one step a frame.
void PressMovieButton() {
  const ui::UiMovieLoad& load = ui::UiIntegration::MovieLoad();
  ButtonPress& press = g_Ui.press;
  if (load.load != Wisp::kResultOk || press.step == ButtonPress::kDone) return;
  WispModuleData* data = WispModuleData::GetIfCreated();
  Wisp::PlayerHandle* player = data ? data->Player(static_cast<u32>(load.slot)) : nullptr;
  if (!player) return;
  const u32 frame = ++press.framesSinceLoad;
  if (frame < 2) return;
  namespace vk = pinput::virtualkeys;
  // A viewport point to the window's client pixels, as the press's cursor was placed.
  auto moveCursorTo = [&](const s32 (&point)[2]) {
    u16 width = 0, height = 0;
    Wisp::ResultCode result = Wisp::kResultFailed;
    player->GetViewportSize(result, width, height);
    const u32 clientWidth = RX3_Screen ? RX3_Screen->width : 0, clientHeight = RX3_Screen ? RX3_Screen->height : 0;
    if (!width || !height || !clientWidth || !clientHeight) return;
    const s32 x = static_cast<s32>((static_cast<u64>(point[0]) * clientWidth + width - 1) / width);
    const s32 y = static_cast<s32>((static_cast<u64>(point[1]) * clientHeight + height - 1) / height);
    // The input layer reads the mouse's motion: the first move starts a pixel short.
    if (press.pointerX < 0) {
      press.pointerX = x - 1;
      press.pointerY = y - 1;
      vk::SetCursor(press.pointerX, press.pointerY);
    }
    vk::MoveMouse(x - press.pointerX, y - press.pointerY);
    press.pointerX = x;
    press.pointerY = y;
  };
  switch (press.step) {
    case ButtonPress::kWaiting: {
      // The press waits for the movie's texts (the world's text lists), a while at most.
      WispTextLookup* texts = data->TextLookup();
      if (texts && !texts->TextSource() && frame < ButtonPress::kTextWaitFrames) return;
      moveCursorTo(ButtonPress::kDragInside);
      press.step = ButtonPress::kInsideMoved;
      return;
    }
    case ButtonPress::kInsideMoved:
    case ButtonPress::kBeyondMoved:
      ++press.step;  // the move reaches the player in the next frame's advance
      return;
    case ButtonPress::kInsideForwarded:
      moveCursorTo(ButtonPress::kDragBeyond);
      press.step = ButtonPress::kBeyondMoved;
      return;
    case ButtonPress::kBeyondForwarded: {
      {
        Wisp::IntrusivePtr<Wisp::PlayerLock> lock = player->LockRecord();
        if (!lock) return;
        Wisp::SectionLock held(lock->section);
        Wisp::LoadedMovie* movie = player->Impl() ? player->Impl()->movie : nullptr;
        if (Wisp::CorePlayer* core = movie ? movie->Player() : nullptr) press.dragged = ReadUiDraggedClip(*core);
      }
      if (!FindButtonCentre(player, press.buttonX, press.buttonY)) return;
      u16 width = 0, height = 0;
      Wisp::ResultCode result = Wisp::kResultFailed;
      player->GetViewportSize(result, width, height);
      const u32 clientWidth = RX3_Screen ? RX3_Screen->width : 0, clientHeight = RX3_Screen ? RX3_Screen->height : 0;
      if (!width || !height || !clientWidth || !clientHeight) return;
      press.cursorX = static_cast<s32>((static_cast<u64>(press.buttonX) * clientWidth + width - 1) / width);
      press.cursorY = static_cast<s32>((static_cast<u64>(press.buttonY) * clientHeight + height - 1) / height);
      vk::SetCursor(press.cursorX, press.cursorY);
      vk::SetMouseButton(0, true);
      press.step = ButtonPress::kPressed;
      return;
    }
    case ButtonPress::kPressed:
      vk::SetMouseButton(0, false);
      press.step = ButtonPress::kReleased;
      return;
    case ButtonPress::kReleased:
      vk::SetKey(ButtonPress::kTabScanCode, true);
      press.step = ButtonPress::kTabDown;
      return;
    case ButtonPress::kTabDown:
      vk::SetKey(ButtonPress::kTabScanCode, false);
      press.step = ButtonPress::kTabUp;
      return;
    default:
      break;
  }
  // Tab's release reaches the player in this frame's advance; the calls the release of the
  // mouse button made ran by now.
  const ui::UiMovieCalls& calls = ui::UiIntegration::MovieCalls();
  if (calls.calls) {
    press.call = calls.name;
    for (u32 i = 0; i < calls.count && i < 4; ++i) press.call += (i ? ", " : " ") + calls.arguments[i];
  }
  press.step = ButtonPress::kDone;
  // Tab moves the focus: the host asks the movie's input side for it.
  Wisp::IntrusivePtr<Wisp::PlayerLock> lock = player->LockRecord();
  if (!lock) return;
  Wisp::SectionLock held(lock->section);
  Wisp::LoadedMovie* movie = player->Impl() ? player->Impl()->movie : nullptr;
  if (Wisp::CorePlayer* core = movie ? movie->Player() : nullptr) {
    core->Input().QueueFocusRequest();
    core->SetInputPending();
  }
}

class UiTour final : public Tour {
 public:
  // The UI integration looks for the sample movie's screen player, and the engine frame's hook
  // feeds the virtual mouse and keyboard that press its button.
  void Install() override {
    ui::UiIntegration::SetMovieKey(kSampleMenuMovie);
    SetFrameHook(&PressMovieButton);
  }
  void OnLoad(WorldManager&, s32) override { LoadSampleMenuMovie(); }
  // The languages switch in the second frame after the load, once the press is done.
  void Frame(WorldManager& manager, s32) override {
    if (FramesAfterLoad() >= 2) SwitchSampleLanguages(manager);
  }
  void Report(WorldManager& manager) override {
    ReportUiSection();
    ReportTexts(manager);
  }
};

}  // namespace

const SampleMovieSummary& SampleMovie() { return g_Ui.sampleMovie; }

Tour& UiTour() {
  static class UiTour tour;
  return tour;
}

}  // namespace tour

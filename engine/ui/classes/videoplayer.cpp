/*
 * Builds the script object that plays a video inside a clip and passes its script methods on to a
 * host video. Create reads the options, takes a use of the container's wrapper, makes the callback
 * records and the optional preload, and asks the platform object for the host video. The instance
 * joins the player handle's list and gets its methods only once that has succeeded. From then on
 * the container's two draw callbacks look it up by wrapper and hand its host video, or none, to
 * the media host. The destructor undoes these steps, however far Create came.
 */
#include "engine/ui/classes/videoplayer.h"

#include <new>

#include "wisp/api/classsources.h"
#include "wisp/api/elementhandle.h"
#include "wisp/api/hostinterfaces.h"
#include "wisp/api/hostwrapper.h"
#include "wisp/api/loadedmovie.h"
#include "wisp/api/playerhandleimpl.h"
#include "wisp/player/playerinstance.h"
#include "wisp/port/platformobject.h"
#include "wisp/port/system.h"

namespace {

using Wisp::ResultCode;
using Wisp::ValueHandle;
constexpr ResultCode kVideoOk = Wisp::kResultOk;
// The option readers take this result to mean that the member is not there, so the default stands.
constexpr ResultCode kAbsent = Wisp::kResultBadArgument;

// An optional member of the options: absent leaves out untouched (true); false for a wrong type.
bool OptionalBoolean(const ValueHandle& options, const char* name, bool& out) {
  ResultCode code = Wisp::kResultFailed;
  u8 truth = 0;
  options.GetMemberBoolean(code, name, truth);
  if (code == kAbsent) return true;
  // Also written when the read failed with another code; Create gives up on false, so that value
  // is not used.
  out = truth != 0;
  return code == kVideoOk;
}

bool OptionalInteger(const ValueHandle& options, const char* name, s32& out) {
  ValueHandle value(options);
  ResultCode code = Wisp::kResultFailed;
  if (options.GetMember(code, name, value) == kAbsent) return true;
  // A member that is present must be of type 1 and also convert through IntegerOf, else the whole
  // construction is refused.
  return code == kVideoOk && ExtensionClasses::TypeOf(value) == 1 && ExtensionClasses::IntegerOf(value, out);
}

// A callback member and its params: absent gives no record (true); a member that is not
// callable or params that are no object fail.
bool ReadCallback(Wisp::PlayerHandle* player, const ValueHandle& options, const char* name, const char* params,
                  CallbackRecord*& out) {
  ValueHandle function(player);
  ResultCode code = Wisp::kResultFailed;
  // Without the callback its params member is not looked at, and out keeps the null it has in
  // Create.
  if (options.GetMember(code, name, function) == kAbsent) return true;
  if (code != kVideoOk || !ExtensionClasses::IsFunction(function)) return false;
  ValueHandle parameters(player);
  if (options.GetMember(code, params, parameters) == kAbsent) {
    // No params given: an empty object takes their place, so the argument list has one element
    // either way.
    if (parameters.MakeObject(code) != kVideoOk) return false;
  } else if (code != kVideoOk || ExtensionClasses::TypeOf(parameters) != 4) {
    return false;
  }
  ValueHandle list(player);
  // The params object becomes the single element of the list: {a: 1} is kept as [{a: 1}].
  if (list.MakeArray(code) != kVideoOk || list.SetElement(code, 0, parameters) != kVideoOk) return false;
  out = CallbackRecord::Create(function, list);
  return out != nullptr;
}

// Gives back the use of a record and clears the pointer, so a second call on the same field does
// nothing.
void Drop(CallbackRecord*& record) {
  if (record) record->Release();
  record = nullptr;
}

// The cast is unchecked and relies on the instance being a VideoPlayer; the entries below carry
// kVideoClass and are added in VideoPlayer::Create.
VideoPlayer& VideoOf(ExtensionObject& instance) { return static_cast<VideoPlayer&>(instance); }

// Video() is used without a null test here and in the methods below, because Create deletes an
// instance without a host video before it adds any method.
void VideoInitMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) { VideoOf(instance).Video()->Init(); }
void VideoPlayMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  double first = 0, second = 0;
  // Another argument count, or an argument that cannot be read as a number, makes the call do
  // nothing.
  if (arguments.size() == 2 && arguments[0].GetNumber(code, first) == kVideoOk && arguments[1].GetNumber(code, second) == kVideoOk)
    VideoOf(instance).Video()->Play(first, second);
}
void VideoPauseMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) { VideoOf(instance).Video()->Pause(); }
void VideoStopMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) { VideoOf(instance).Video()->Stop(); }
void VideoResumeMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments&) { VideoOf(instance).Video()->Resume(); }
void VideoSeekMethod(ValueHandle&, ExtensionObject& instance, const NativeArguments& arguments) {
  ResultCode code = Wisp::kResultFailed;
  double position = 0;
  if (arguments.size() == 1 && arguments[0].GetNumber(code, position) == kVideoOk) VideoOf(instance).Video()->Seek(position);
}
void VideoDimensionsMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments&) {
  u32 width = 0, height = 0;
  // When the host video gives no dimensions, result stays as the caller set it; no object with
  // zeros is made.
  if (!VideoOf(instance).Video()->GetDimensions(width, height)) return;
  ResultCode code = Wisp::kResultFailed;
  if (result.MakeObject(code) != kVideoOk) return;
  result.SetMemberNumber(code, "width", width);
  result.SetMemberNumber(code, "height", height);
}
void VideoDurationMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments&) {
  ResultCode code = Wisp::kResultFailed;
  result.SetNumber(code, VideoOf(instance).Video()->GetDuration());
}
void VideoPositionMethod(ValueHandle& result, ExtensionObject& instance, const NativeArguments&) {
  ResultCode code = Wisp::kResultFailed;
  result.SetNumber(code, VideoOf(instance).Video()->GetPosition());
}

// The container's draw hooks: the video player of the container tells the player's media
// host that the walk reached the clip (with its host video) or left it (with none). A clip
// whose player is gone is left alone.
void ShowVideo(Wisp::ElementHandle& element, bool reached) {
  // Goes from the clip to its wrapper, the owning handle, the video player registered for that
  // wrapper and the media host; a null at any step ends without a draw call.
  Wisp::HostObjectWrapper* wrapper = element.Wrapper();
  Wisp::PlayerHandleImpl* impl = wrapper ? wrapper->Owner() : nullptr;
  // An entry of the list that is another class gives null here, as it has no Video() to hand over.
  auto* player = impl ? dynamic_cast<VideoPlayer*>(impl->videoPlayers.FindByContainer(wrapper)) : nullptr;
  Wisp::MediaHost* media = player ? impl->Handle()->GetMediaHost() : nullptr;
  if (!media) return;
  Wisp::CopyTextSink out;
  media->DrawVideo(out, reached ? player->Video() : nullptr);
}
void VideoReachedHook(Wisp::ElementHandle& element) { ShowVideo(element, true); }
void VideoLeftHook(Wisp::ElementHandle& element) { ShowVideo(element, false); }

constexpr u32 kVideoClass = ExtensionClassRegistry::kVideoPlayer;
// Entry i belongs to name i of kVideoMethodNames, so a new method goes to the same place in both
// tables. AddNativeMethod gets the address of an entry, hence the static table.
const NativeMethodEntry kVideoMethods[] = {{kVideoClass, &VideoInitMethod},       {kVideoClass, &VideoPlayMethod},     {kVideoClass, &VideoPauseMethod},
                                      {kVideoClass, &VideoStopMethod},       {kVideoClass, &VideoResumeMethod},   {kVideoClass, &VideoSeekMethod},
                                      {kVideoClass, &VideoDimensionsMethod}, {kVideoClass, &VideoDurationMethod}, {kVideoClass, &VideoPositionMethod}};
const char* const kVideoMethodNames[] = {"initPlayer", "play",   "pause",
                                    "stop",       "resume", "seek",
                                    "getVideoDimensions", "getVideoDuration", "getCurrentPosition"};
// Catches a method added to one table only; it compares the counts, so a different order would
// still compile.
static_assert(sizeof kVideoMethods / sizeof kVideoMethods[0] == sizeof kVideoMethodNames / sizeof kVideoMethodNames[0]);

}  // namespace

ExtensionObject* VideoPlayer::Create(Wisp::PlayerHandle* player, Wisp::ScriptObject* self,
                                     const NativeArguments& arguments) {
  Wisp::LoadedMovie* movie = ExtensionClasses::MovieOf(player);
  if (!movie || arguments.size() != 1 || ExtensionClasses::TypeOf(arguments[0]) != 4) return nullptr;
  const ValueHandle& options = arguments[0];
  ResultCode code = Wisp::kResultFailed;
  Wisp::VideoDesc description;
  // The options in their order; the first refusal ends the construction.
  Wisp::CopyTextSink name;
  options.GetMemberText(code, "videoId", name);
  // An absent videoId passes and leaves description.name as constructed; any other failure
  // refuses.
  if (code != kVideoOk && code != kAbsent) return nullptr;
  if (code == kVideoOk && name.Text().Data()) description.name = name.Text().Data();
  bool autoStart = false, preload = false;
  // startPos, stopPos and repeat are read straight into the description and keep its defaults when
  // absent.
  if (!OptionalBoolean(options, "autoStart", autoStart) || !OptionalBoolean(options, "preloadVideo", preload) ||
      !OptionalInteger(options, "startPos", description.startPos) ||
      !OptionalInteger(options, "stopPos", description.stopPos) ||
      !OptionalInteger(options, "repeat", description.repeat))
    return nullptr;
  description.autoStart = autoStart ? 1 : 0;
  description.preload = preload ? 1 : 0;
  ValueHandle container(player);
  // Unlike the options above, the container is required, so absent refuses as well.
  if (options.GetMember(code, "videoContainer", container) != kVideoOk) return nullptr;
  const Wisp::ValueHolder* holder = container.Holder();
  Wisp::HostObjectWrapper* wrapper =
      holder && Wisp::Core::HolderGetClip(holder) ? movie->WrapperOfValue(*holder) : nullptr;
  if (!wrapper) return nullptr;

  // From here a failure no longer returns at once: made turns false, the platform object is not
  // asked, and the null m_Video leads to the one delete below.
  auto* instance = new (std::nothrow) VideoPlayer(player, self);
  if (!instance) return nullptr;
  // The destructor gives this use back through m_Container.
  wrapper->Retain();
  instance->m_Container = wrapper;
  // Stops at the first failure; records made before it are dropped with the instance.
  bool made = ReadCallback(player, options, "onComplete", "onCompleteParams", instance->m_OnComplete) &&
              ReadCallback(player, options, "onLoop", "onLoopParams", instance->m_OnLoop) &&
              ReadCallback(player, options, "onVideoLoaded", "onVideoLoadedParams", instance->m_OnVideoLoaded);
  if (made && preload) {
    LoadTask owner;
    instance->m_Preload = PreloadNamed(player, &owner, description.name.c_str(), kPreloadKind);
    // The task lives only in this block, so its state is read here. A load still under way passes;
    // no source or a failed task ends the construction.
    made = instance->m_Preload && owner.GetState() != LoadTask::kFailed;
  }
  Wisp::PlatformObject* platform = made ? Wisp::System::GetPlatformObject() : nullptr;
  instance->m_Video = platform ? platform->CreateVideoPlayer(player, description,
                                                             instance->m_Preload ? instance->m_Preload->Request() : nullptr)
                               : nullptr;
  // Reached by a refused callback, a failed preload, no platform object or no host video. The
  // instance is not in the list yet, and with m_Video null the destructor does not try to remove
  // it.
  if (!instance->m_Video) {
    delete instance;
    return nullptr;
  }
  instance->m_Video->owner = instance;
  player->Impl()->videoPlayers.Add(instance);
  // The hooks carry no instance pointer but search the list by wrapper, so a call that comes after
  // the instance has left the list does not find it.
  wrapper->SetCallback(0, &VideoReachedHook);
  wrapper->SetCallback(1, &VideoLeftHook);
  for (u32 i = 0; i < sizeof kVideoMethods / sizeof kVideoMethods[0]; ++i)
    instance->AddNativeMethod(kVideoMethodNames[i], &kVideoMethods[i]);
  return instance;
}

// Also runs on a half-built instance, so each pointer is tested before it is given back.
VideoPlayer::~VideoPlayer() {
  Drop(m_OnComplete);
  Drop(m_OnLoop);
  Drop(m_OnVideoLoaded);
  if (m_Preload) m_Preload->Release();
  // A set m_Video also tells that the instance joined the list. It leaves the list before the host
  // video is released, so that a lookup by container cannot lead to a released video.
  if (m_Video) {
    if (Wisp::PlayerHandleImpl* impl = Host() ? Host()->Impl() : nullptr) impl->videoPlayers.Remove(this);
    if (Wisp::PlatformObject* platform = Wisp::System::GetPlatformObject()) platform->ReleaseVideoPlayer(m_Video);
  }
  // Released after the removal above, since an instance in the list must answer Wrapper() with a
  // live pointer.
  if (m_Container) m_Container->Release();
}

// Ends playback but keeps the host video, which the destructor releases.
void VideoPlayer::Stop() {
  if (m_Video) m_Video->Stop();
}

/*
 * Reads video keys and a track's block from a stream, then plays a video that follows the track's
 * time. TriggerKey takes an instance, either borrowed from the video object's element or requested
 * for the key's resource, and writes the state's time into the controller that instance holds. An
 * instance equal to m_Element is borrowed, and this comparison decides whether it is queued for
 * release. Ending or destroying the track stops the instance first, then drops it.
 */
#include "engine/types/events/videokind.h"

#include <new>

#include "contrib/vid/sources/common/videoplayer/videomodule.h"
#include "engine/base/loa/interface.h"
#include "engine/world/gameobject.h"
#include "engine/world/worldfilecursor.h"

void VideoFrameController::Start(bool play, s32 frame, double time) {
  m_Playing = false;
  Reset();
  // Must follow Reset, which zeroes frame and time. A negative frame is stored as 0, so
  // Start(true, -3, 1.5) gives frame 0 at time 1.5.
  SetFrame(frame);
  m_Time = time;
  if (play) m_Playing = true;
}

void VideoFrameController::Step(bool forward) {
  if (forward) ++m_Frame;
  else if (m_Frame > 0) --m_Frame;
}

bool VideoKey::Load(worldfile::Cursor& stream, const DataFileHeader& header, u32& runningTime, u32 setVersion) {
  if (!EventKey::Load(stream, header, runningTime, setVersion)) return false;
  resourceKey = stream.U32();
  word = stream.U32();
  // Not read from the stream: it stays the null key until TriggerKey gets an instance on demand.
  videoId = GameObject::kNullKey;
  return stream.Ok();
}

VideoTrack::~VideoTrack() { ReleaseInstance(); }

bool VideoTrack::LoadBlock(worldfile::Cursor& stream, const DataFileHeader&) {
  videoObject = stream.U32();
  loadOnDemand = stream.U32();
  channel = stream.U32();
  return stream.Ok();
}

void VideoTrack::NewController() {
  delete m_Controller;
  // A failed allocation leaves null, which the instance is then given and TriggerKey tests for
  // before setting the time.
  m_Controller = new (std::nothrow) VideoFrameController;
  if (m_Instance) m_Instance->SetController(m_Controller);
}

void VideoTrack::ReleaseInstance() {
  if (m_Instance) {
    // Detach before the delete below, or the instance would keep a pointer to a freed controller.
    m_Instance->SetController(nullptr);
    if (m_Instance != m_Element)
      if (vip::Manager* module = vip::Manager::Get()) module->QueueRelease(m_Instance);
  }
  delete m_Controller;
  m_Controller = nullptr;
  m_Instance = nullptr;
}

void VideoTrack::BindVideoObject() {
  // Release while m_Element is still set: clearing it first would make a borrowed instance look
  // owned and queue it for release.
  ReleaseInstance();
  m_Element = nullptr;
  if (videoObject == GameObject::kNullKey) return;
  loa::Interface* loader = loa::GetInterface();
  void* object = loader ? loader->ObjectOf(videoObject) : nullptr;
  // A movie's video player element is made by the movie's script once its player runs, after
  // the world's load: while the object is not loaded yet, or is a movie whose element is still
  // to come, the key stays for a later binding. Any other object without one empties it.
  if (!object) return;
  bool later = false;
  vip::VideoPlayerInstance* element = s_FindVideoPlayerElement ? s_FindVideoPlayerElement(object, &later) : nullptr;
  if (!element) {
    // With no finder installed, later stays false, so a loaded object empties the key too.
    if (!later) videoObject = GameObject::kNullKey;
    return;
  }
  m_Element = element;
  m_Instance = element;
  NewController();
}

void VideoTrack::TriggerKey(EventTrackPlayer*, TrackState* state, f32) {
  if (!state || state->keyIndex >= keys.Count()) return;
  VideoKey& key = keys[state->keyIndex];
  vip::Manager* module = vip::Manager::Get();
  // A video object still waiting for its element is looked up again.
  if (!m_Instance && !m_Element && videoObject != GameObject::kNullKey) BindVideoObject();
  // Another video than the key's: the old instance goes.
  if (m_Instance && key.resourceKey != GameObject::kNullKey && m_Instance != m_Element &&
      m_Instance->GetKey() != key.resourceKey)
    ReleaseInstance();
  if (!m_Instance) {
    // A channel outside the module's slots plays without a slot.
    if (module && channel < vip::Manager::kSlotCount) module->DetachSlot(channel);
    if (m_Element) {
      // OnEnd clears m_Instance but keeps m_Element, so a track triggered again takes the same
      // element back without a lookup.
      m_Instance = m_Element;
    } else if (loadOnDemand && key.resourceKey != GameObject::kNullKey) {
      if (loa::Interface* loader = loa::GetInterface()) {
        u32 slot = 0;
        loader->Request(key.resourceKey, &slot, &vip::Manager::CreateInstanceForSlot, 0, 1);
        // Flushed before the slot is read, because the instance is wanted within this same call.
        loader->Flush();
        m_Instance = static_cast<vip::VideoPlayerInstance*>(Keel::FromRef32(slot));
      }
      if (m_Instance) {
        key.videoId = key.resourceKey;
        if (module) {
          module->StartInstance(m_Instance);
          if (channel < vip::Manager::kSlotCount) module->Attach(m_Instance, channel);
        }
      }
    }
    if (!m_Instance) return;
    NewController();
  }
  if (module && !module->IsInstancePlaying(m_Instance)) m_Instance->Play();
  if (m_Controller) m_Controller->SetTime(static_cast<double>(state->time));
}

void VideoTrack::OnEnd(TrackState* state) {
  EventTrack::OnEnd(state);
  // Stop comes first, since ReleaseInstance clears the pointer that StopInstance needs.
  if (m_Instance)
    if (vip::Manager* module = vip::Manager::Get()) module->StopInstance(m_Instance);
  ReleaseInstance();
  if (loadOnDemand && channel < vip::Manager::kSlotCount)
    if (vip::Manager* module = vip::Manager::Get()) module->DetachSlot(channel);
}

void VideoTrack::Destroy() {
  if (m_Instance)
    if (vip::Manager* module = vip::Manager::Get()) module->StopInstance(m_Instance);
  ReleaseInstance();
  EventTrack::Destroy();
}

void RegisterVideoEventKind() {
  EventTrackKinds::Register(VideoKey::kKind, [] { return static_cast<EventTrack*>(new (std::nothrow) VideoTrack); });
}

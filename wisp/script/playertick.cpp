// The player's tick: start a freshly loaded movie, drain the pending-action queue, count
// the frames that are due from the host clock, advance the levels frame by frame, run the
// scripts each frame queued, deliver sound completions and onLoadInit, let the collector
// run, refresh bound text fields and render. Frames follow the host-driven clock (the time
// the host's updates passed on); the script time limit follows the process clock.
#include "wisp/core/scriptobject.h"
#include "wisp/port/hosterrors.h"
#include "wisp/runtime/memory.h"
#include "wisp/runtime/text.h"
#include "wisp/script/intervaltimers.h"
#include "wisp/script/player.h"

namespace Wisp {

namespace {

constexpr u32 kClockMask = 0x7FFFFFFF;

// Differences of the 31-bit clock.
u32 ClockSince(u32 now, u32 then) { return (now - then) & kClockMask; }

}  // namespace

u32 HostTimeMilliseconds(const Player* player) {
  return player ? static_cast<u32>(player->HostTimeMicroseconds() / 1000) & kClockMask : 0;
}

void Player::ReportErrorCode(s32 code) {
  m_LastError = code;
  if (code == 0) return;
  m_ErrorFlag = true;
  if (code == 1) m_MemoryError = true;
  HostApi::ReportError(&m_HostResult, code);
}

void Player::ReportError(s32 code) {
  if (m_Aborted) return;
  if (code == 1) {
    if (m_StartPending)
      code = 9;
    else if (m_ResetReason == 3)
      code = 11;
    else
      m_Aborted = true;
  }
  if (code == 2 || code == 3 || code == 8) m_Aborted = true;
  if (code == 9 && m_StartPending) return;
  ReportErrorCode(code);
}

s32 Player::ReportSoundError(s32 code) {
  ReportErrorCode(code);
  return HostApi::ErrorResult(code);
}

void Player::ClipDestroyed(MovieClip* clip) {
  m_SoundSlot.ForgetClip(clip);
  m_LoadRequests.FinishForClip(clip);
  for (LoadInit& init : m_LoadInits)
    if (init.clip == clip) init.clip = nullptr;
  if (m_StartClip == clip) m_StartClip = nullptr;
  if (m_NextMovieClip == clip) m_NextMovieClip = nullptr;
}

void Player::StartSound(SoundRecord* sound, s32 loops, MovieClip* clip) {
  ++m_TagSounds;
  m_LastTagSound = m_SoundSlot.Play(sound, loops, clip, 0);
}

void Player::StopSound(SoundRecord* sound) {
  if (sound && m_SoundSlot.Current() == sound) m_SoundSlot.StopCurrent();
}

bool Player::ScriptsRunning() const { return m_Display && m_Display->ContextCount() > 0; }

bool Player::RunQueuedActions() { return DoActions(true, 0); }

bool Player::ReplaceLevelZero() {
  MovieClip* clip = m_NextMovieClip;
  m_NextMovieClip = nullptr;
  std::string bytes;
  bytes.swap(m_NextMovie);
  const std::unique_ptr<Url> url = std::move(m_NextMovieUrl);
  if (!clip) return true;
  // The whole player resets (the player's own level 0 is built anew in place, a root the
  // host attached is emptied) and the clip that was level 0 takes the new movie.
  UnloadAll();
  m_ResetReason = 1;
  // The new movie's relative URLs resolve against where it came from, as the host's first
  // movie's do against its own.
  ResetBasePath();
  if (url) {
    clip->SetUrl(*url);
    m_MovieUrl = *url;
  }
  if (!clip->LoadFromMemory(reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()), 1)) {
    m_ResetReason = 0;
    ReportErrorCode(8);
    return false;
  }
  clip->AttachRoot(m_Display, 0);
  clip->ApplyUrlVariables();
  QueueStart(clip == &m_Level0 ? nullptr : clip);
  return true;
}

void Player::QueueStart(MovieClip* root) {
  m_StartClip = root;
  m_StartPending = true;
  m_Started = false;
  m_FrameShown = false;
  m_LoadEventSent = false;
}

bool Player::QueueLoadInit(MovieClip* clip, ScriptObject* listener) {
  if (!clip) return false;
  if (listener) listener->AddRef();
  m_LoadInits.push_back(LoadInit{clip, listener});
  return true;
}

void Player::StartTimer() { StartTicking(m_FrameInterval ? m_FrameInterval : 1); }

void Player::StopTimer() {
  StopTicking();
  m_SoundManager.Stop(m_SoundSlot);
}

void Player::Rewind() { m_RewindRequested = true; }

s32 Player::PlayerState() {
  if (m_Aborted) return 1;
  MovieClip* level0 = FindLevel(0);
  if (!level0 || level0->CurrentFrame() < 0) return 7;
  if (ScriptsRunning()) return 2;
  if (m_Waiting) return 8;
  return 0;
}

void Player::Start() {
  if (!m_StartPending) return;
  MovieClip* level0 = m_StartClip ? m_StartClip : FindLevel(0);
  if (!level0 || !(level0->Flags() & MovieClip::kHeaderParsed)) return;
  m_StartPending = false;
  m_Started = true;
  if (level0->HasScriptLimits()) SetScriptLimits(level0->ScriptLimitDepth(), level0->ScriptLimitSeconds());
  // The movie runs in the scope of where it came from.
  if (!m_Scope)
    if (SecurityManager* security = Security()) SetCurrentScope(security->GetScope(m_BasePath, 1, 1));
  m_ResetReason = 2;
  if (!m_FrameInterval) m_FrameInterval = level0->FrameDuration() ? level0->FrameDuration() : 1;
  level0->GotoFrame(0, false);
  // The movie sees what the player is and what the device can do (its
  // object exists once its first frame is placed; the frame's actions run later).
  SetVersionVariable(level0);
  SetSoundCapVariables();
  SetPlatformCapVariables();
  if (level0->CurrentFrame() >= 0 && !m_LoadEventSent && m_Display) {
    m_LoadEventSent = true;
    level0->Events().Send(level0, kClipEventLoad, m_Display->ActionQueue());
  }
  StartTimer();
  const u32 now = HostTimeMilliseconds(this);
  m_LastFrameTime = now;
  m_NextFrameTime = (now + m_FrameInterval) & kClockMask;
  m_NeedsRender = true;
}

void Player::RunUrgentQueues() {
  if (m_Aborted || !m_Display) return;
  DisplayList& list = *m_Display;
  ActionContext* top = list.TopContext();
  if ((!top || top->Queue() == &list.ActionQueue()) && !list.LoadQueue().Empty()) {
    auto* context = new ActionContext(this);
    context->SetQueue(&list.LoadQueue(), false);
    list.PushContext(context);
    top = context;
  }
  if (top && (top->Queue() == &list.ActionQueue() || top->Queue() == &list.LoadQueue()) &&
      !list.InitQueue().Empty()) {
    auto* context = new ActionContext(this);
    context->SetQueue(&list.InitQueue(), false);
    list.PushContext(context);
  }
}

bool Player::CheckScriptTime() {
  if (m_Aborted || m_AskingScriptTime) return false;
  const u32 now = ScriptMilliseconds();
  if (ClockSince(now, m_ScriptActivity) > m_ScriptTimeLimit) {
    m_AskingScriptTime = true;
    const bool stop = ShouldStopScripts();
    m_AskingScriptTime = false;
    if (stop)
      m_Aborted = true;
    else
      m_ScriptActivity = now;
    ReportErrorCode(4);
  }
  return true;
}

bool Player::RunMovieActions(MovieClip* clip) {
  if (!clip || !clip->Data() || m_Aborted || !m_Display) return false;
  const u32 end = clip->DeclaredLength() > 0 && static_cast<u32>(clip->DeclaredLength()) <= clip->Filled()
                      ? static_cast<u32>(clip->DeclaredLength())
                      : clip->Filled();
  auto* queue = new FrameQueue();
  StreamReader reader(clip->Data(), nullptr, clip->TagsStart(), end, -1);
  for (;;) {
    const s32 code = reader.ReadTagHeader(end);
    if (code < 0) {
      delete queue;
      m_Aborted = true;
      return false;
    }
    if (code == 0 || code == 1) break;  // End or the first ShowFrame
    const u32 body = reader.Position();
    const u32 length = reader.TagRemaining();
    if (code == 12) queue->Append(clip->Data() + body, static_cast<s32>(body), clip, -1, nullptr, length);
    reader.ToTagEnd();
  }
  auto* context = new ActionContext(this);
  context->SetQueue(queue, true);
  m_Display->PushContext(context);
  const bool wasRunning = m_Running;
  m_Running = true;
  const bool ran = m_Display->RunQueue(*queue);
  m_Running = wasRunning;
  if (m_Display->TopContext() == context) m_Display->PopContext();
  return ran && !m_Aborted;
}

void Player::AdvanceLevels() {
  if (!m_Display) {
    if (MovieClip* level0 = FindLevel(0)) level0->AdvanceFrame(1, false);
    return;
  }
  // A new frame: the events sent once a frame may go again.
  for (MovieClip* clip = m_Display->ClipList(); clip; clip = clip->NextClip()) clip->ClearSentEvents();
  // The clip array once it holds clips (every clip with a timeline on the stage, in the
  // order they joined), else the levels as they stand before any of them moves, which join
  // the array as they advance.
  if (m_Display->ActiveClipCount() > 0) {
    m_Display->AdvanceActiveClips(1, &m_Aborted);
    return;
  }
  MovieClip* levels[64];
  u32 n = 0;
  for (DisplayObject* o = m_Display->Root()->firstChild; o && n < 64; o = o->next)
    if (MovieClip* clip = o->OwnClip(); clip && clip->IsRoot()) levels[n++] = clip;
  for (u32 i = 0; i < n && !m_Aborted; ++i) levels[i]->AdvanceFrame(1, false, true);
}

void Player::SendLoadInits() {
  // A clip that has shown no frame yet keeps its place until a later frame step; one that is
  // gone (ClipDestroyed clears it), unloading, or without a listener is dropped. The list is
  // walked in place, so a clip destroyed by a listener is cleared where it waits.
  size_t i = 0;
  while (i < m_LoadInits.size()) {
    const LoadInit init = m_LoadInits[i];
    MovieClip* clip = init.clip;
    const bool unloading = clip && (clip->PlayFlags() & MovieClip::kUnloadPending);
    if (clip && init.listener && !m_Aborted && !unloading && clip->CurrentFrame() < 0) {
      ++i;
      continue;
    }
    m_LoadInits.erase(m_LoadInits.begin() + static_cast<std::ptrdiff_t>(i));
    if (clip && init.listener && !m_Aborted && !unloading) {
      // Broadcast on the loader's listener object, as its other load events are: the
      // listeners it was given hear it, not only the loader itself.
      Value argument;
      if (ScriptObject* object = clip->GetScriptObject()) argument.SetObject(GetContext(), object);
      BroadcastMessage(init.listener, "onLoadInit", &argument, 1, 0);
      RunQueuedActions();
      argument.Release(GetContext());
    }
    if (init.listener) init.listener->Release();
  }
}

void Player::RenderStep() {
  if (m_Aborted || !m_NeedsRender) return;
  if (m_Display) m_Display->RenderFrame();
  BeginHostFrame();
  Render();
  EndHostFrame();
  m_NeedsRender = false;
  m_Rendered = true;
  ++m_RenderCount;
}

s32 Player::FinishStatus() {
  s32 status;
  if (m_Input && m_Input->DeferredInput()) {
    m_InputPending = true;
    status = m_Rendered ? 2 : 0;
  } else if (!m_ErrorFlag) {
    status = m_Rendered ? 1 : 0;
  } else {
    status = m_Rendered && !m_MemoryError ? 3 : 2;
  }
  m_Rendered = false;
  m_Status = status;
  return status;
}

s32 Player::Advance(bool timed, bool skipRender, s32 frameLimit) {
  if (m_Aborted) return m_Status;
  // Queued actions run only while the frame update is in progress.
  struct UpdateFlag {
    Player& player;
    bool was;
    ~UpdateFlag() { player.SetInUpdate(was); }
  } updateFlag{*this, InUpdate()};
  SetInUpdate(true);
  m_ErrorFlag = false;
  m_CollectionsThisFrame = 0;
  if (m_Paused && !m_NeedsRender) return m_Status;

  if (m_StartPending) {
    m_ScriptActivity = ScriptMilliseconds();
    Start();
    if (m_Aborted) return m_Status = 2;
    if (ScriptsRunning()) return m_Status = ScriptsLeftStatus();
    m_CollectThreshold = static_cast<u32>(static_cast<float>(Objects().Count()) * m_CollectionGrowth);
  }

  // A completed load of level 0 replaces its movie here, between the steps, where no
  // record, script or value of the old movie is in use.
  if (m_NextMovieClip && !ReplaceLevelZero()) return m_Status = 2;
  switch (m_ResetReason) {
    case 0: case 4: break;
    case 1:
      // Level 0 was replaced: its new movie has not started yet, so the reset stays pending.
      if (!m_Started) ProcessActionQueue(false);
      m_FrameShown = false;
      break;
    case 2: {
      if (!m_Started) ProcessActionQueue(false);
      m_FrameShown = false;
      m_ResetReason = 0;
      MovieClip* level0 = m_StartClip ? m_StartClip : FindLevel(0);
      if (!level0 || level0->CurrentFrame() < 0) {
        ReportErrorCode(8);
        return m_Status = 2;
      }
      break;
    }
    default:
      m_ResetReason = 0;
      ReportErrorCode(8);
      return m_Status = 2;
  }

  // The untimed update: a redraw while paused, or input waiting while no script runs.
  if (!skipRender && ((m_Paused && m_NeedsRender) || (m_InputPending && !ScriptsRunning()))) {
    if (m_InputPending) {
      s32 code = 0;
      if (!ProcessActionQueueForFrame(code)) return m_Status = code;
      m_InputPending = false;
      if (!RunQueuedActions()) return m_Status = ScriptsLeftStatus();
      CollectIfDue(false);
    }
    ++m_FrameCounter;
    if (m_Input) m_Input->ApplyDragUpdate();
    RenderStep();
    return FinishStatus();
  }

  const bool rewinding = m_RewindRequested;
  if (rewinding) {
    for (DisplayObject* o = m_Display ? m_Display->Root()->firstChild : nullptr; o; o = o->next)
      if (MovieClip* clip = o->OwnClip(); clip && clip->IsRoot()) {
        clip->GotoAndStop(0);
        o->Invalidate();
      }
    m_RewindRequested = false;
    m_FrameShown = false;
    if (m_Input) m_Input->Reset();
  }
  {
    s32 code = 0;
    if (!ProcessActionQueueForFrame(code) && !m_Aborted) return m_Status = code;
  }
  if ((rewinding || ScriptsRunning() || m_FullRuns) && !RunQueuedActions()) return m_Status = ScriptsLeftStatus();

  // Timing.
  const u32 now = HostTimeMilliseconds(this);
  if (timed && ClockSince(now, m_LastFrameTime) < ClockSince(m_NextFrameTime, m_LastFrameTime)) {
    m_SoundManager.IdleUpdate();
    DispatchSoundCompletions();
    m_Waiting = true;
    if (m_Timers && !m_Aborted) m_Timers->RunFast();
    if (!m_Aborted) RunQueuedActions();
    const bool rendered = m_Rendered;
    const s32 status = m_ErrorFlag ? (rendered && !m_MemoryError ? 3 : 2) : (rendered ? 1 : 0);
    m_Rendered = false;
    return m_Status = status;
  }
  if (!m_Aborted) RunQueuedActions();
  m_Waiting = false;
  m_UrlRequestsThisFrame = m_LoadsThisFrame = 0;
  const u32 interval = m_FrameInterval ? m_FrameInterval : 1;
  const u32 due = m_NextFrameTime;
  m_LastFrameTime = due;
  const bool late = static_cast<s32>(ClockSince(now, due) << 1) >= 0;  // now at or after the due time
  if (late && ClockSince(now, due) > interval) m_LastFrameTime = now;
  const bool playing = m_FrameShown && !m_Paused;
  u32 frames = playing ? 1 : 0;
  if (playing && frameLimit != 1 && late) {
    frames = ClockSince(now, due) / interval + 1;
    if (frameLimit > 0 && frames > static_cast<u32>(frameLimit)) frames = static_cast<u32>(frameLimit);
  }
  m_NextFrameTime = ((frames > 1 ? due : m_LastFrameTime) + frames * interval) & kClockMask;
  ++m_FrameCounter;

  for (u32 i = 0; i < frames; ++i) {
    AdvanceLevels();
    ++m_FramesAdvanced;
    m_NeedsRender = true;
    if (m_Aborted) return m_Status = m_Rendered ? 3 : 2;
    if (!m_LoadEventSent && m_Display)
      if (MovieClip* level0 = FindLevel(0); level0 && level0->CurrentFrame() >= 0) {
        m_LoadEventSent = true;
        level0->Events().Send(level0, kClipEventLoad, m_Display->ActionQueue());
      }
    m_SoundManager.FrameUpdate();
    if (ScriptsRunning() && !m_Aborted) return m_Status = ScriptsLeftStatus();
    DispatchSoundCompletions();
    if (m_Display) m_Display->ActionQueue().Prepend(m_Display->PriorityQueue());
    RunQueuedActions();
    if (m_Timers && !m_Aborted) m_Timers->RunAll();
    SendLoadInits();
  }

  ServeUrlQueue(false);
  CollectIfDue(false);
  if (!m_Aborted && m_Display) m_Display->RefreshTextFields(m_Display->Root());
  m_FrameShown = true;
  if (m_MouseMoved && !m_Paused && m_Input) m_Input->RecomputeDrag();
  if (!skipRender) {
    if (m_Input) m_Input->ApplyDragUpdate();
    RenderStep();
    m_InputPending = false;
  }
  return FinishStatus();
}

}  // namespace Wisp

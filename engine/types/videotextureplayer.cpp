/*
 * Detach and Close share Release, differing only in whether the instance is stopped.
 */
#include "engine/types/videotextureplayer.h"

#include "contrib/vid/sources/common/videoplayer/videomodule.h"

void VideoTexturePlayer::Show(VideoPlayerInstance* instance, u32 options) {
  if (m_Shown) Detach();
  m_Shown = instance;
  m_Options = options;
  if (instance && (options & kOptionSuspendDraw) && m_DrawSuspended) *m_DrawSuspended = 1;
}

void VideoTexturePlayer::Release(bool stop) {
  if (!m_Shown) return;
  if (stop) m_Shown->StopNow();
  // Tests the options stored by Show, so the word is cleared only for a video that suspended
  // drawing; hence m_Options is reset last.
  if ((m_Options & kOptionSuspendDraw) && m_DrawSuspended) *m_DrawSuspended = 0;
  m_Shown = nullptr;
  m_Options = 0;
}

void VideoTexturePlayer::Detach() { Release(false); }
void VideoTexturePlayer::Close() { Release(true); }

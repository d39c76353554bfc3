// The ProgramReport test of the report's sound section: it checks the section's lines in the
// suite's one run of the frame-limited program (the fixture ProgramReport,
// app/tests/program_test_support.h). The sound at the end section is in
// program_report_sound_end_input_test.cpp.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ios>
#include <string>

#include "app/tests/program_test_support.h"

namespace programtest {
namespace {

// The sound section's lines of the three sounds the program plays beside the sample sound.
// The sample music was paused and resumed through pause level 0 of the sound engine interface.
// With the run's frames of 1/60 s, the fade-out (0 to -30 dB over 30 ms) took two frames, at
// -1667 mB after the first (-30 dB x 16.7 / 30) and at its end value when every sound paused
// (reason 4); the pause held a frame, in which the music's voice played nothing more, and the
// fade-in (-30 to 0 dB over 15 ms) was done in one frame, so the report's frame is heard in full.
// The sources sound stands at the inverse-square weighted centre of its three places as micro 0
// at the origin hears them. The occluded sound stands over area 0 of the sound room's area map
// while the room's channel 0 hears from area 1: the occlusion service's 800 Hz is its low-pass.
void ExpectPlacedSounds(const std::string& out) {
  const std::string music = LineStarting(out, "qex:   sample music $k005100F2 ");
  const std::string pauseText = "through pause level 0 (done): faded out over 2 frame(s): -1667 mB at 0.0167 s, "
                                "-3000 mB at 0.0300 s; paused 1 frame(s) by reasons 0x4, ";
  ASSERT_NE(std::string::npos, music.find(pauseText)) << out;
  int atPause = -1, frameLater = -1, now = -1, end = 0;
  ASSERT_EQ(2, std::sscanf(music.c_str() + music.find(pauseText) + pauseText.size(), "%d then %d sample(s) played%n",
                           &atPause, &frameLater, &end))
      << music;
  EXPECT_EQ(atPause, frameLater) << music;
  const std::string resumed = "; faded in over 1 frame(s): 0 mB at 0.0150 s; now state 1, reasons 0x0, ";
  const size_t resumedAt = music.find(resumed);
  ASSERT_NE(std::string::npos, resumedAt) << music;
  ASSERT_EQ(1, std::sscanf(music.c_str() + resumedAt + resumed.size(), "%d sample(s) played", &now)) << music;
  EXPECT_GE(now, frameLater) << music;

  const std::string sourcesHead = "qex:   sources sound $k005100F0: insert 0 of kind 28 with 2 position(s) and 1 "
                                  "object(s): (10.00, 0.00, 0.00), (0.00, 20.00, 0.00), $k00200003 at (";
  const std::string sources = LineStarting(out, sourcesHead);
  ASSERT_FALSE(sources.empty()) << out;
  double ox = 0.0, oy = 0.0, oz = 0.0, px = 0.0, py = 0.0, pz = 0.0;
  int offset = 1;
  ASSERT_EQ(7, std::sscanf(sources.c_str() + sourcesHead.size(),
                           "%lf, %lf, %lf); placed at (%lf, %lf, %lf) for micro 0, volume offset %d mB", &ox, &oy, &oz,
                           &px, &py, &pz, &offset))
      << sources;
  double weights = 0.0, cx = 0.0, cy = 0.0, cz = 0.0;
  for (const auto& [x, y, z] : {std::array<double, 3>{10.0, 0.0, 0.0}, {0.0, 20.0, 0.0}, {ox, oy, oz}}) {
    const double w = 1.0 / (x * x + y * y + z * z);
    weights += w;
    cx += w * x;
    cy += w * y;
    cz += w * z;
  }
  EXPECT_NEAR(cx / weights, px, 0.01) << sources;
  EXPECT_NEAR(cy / weights, py, 0.01) << sources;
  EXPECT_NEAR(cz / weights, pz, 0.01) << sources;
  EXPECT_EQ(0, offset) << sources;

  EXPECT_NE(std::string::npos,
            out.find("qex:   occluded sound $k005100F1 at (-30.00, 27.00, 1.00): over floor area 0 of the sound area on "
                     "$k00200050, whose channel 0 is in mode 1, area 1: occlusion at 800 Hz, low-pass 800 Hz in its "
                     "last frame\n"))
      << out;
}

TEST_F(ProgramReport, Sound) {
  [[maybe_unused]] const Outcome& outcome = *s_Run;
  [[maybe_unused]] const std::string& out = outcome.output;
  // The sound engine opened the dummy device and its mixer has been mixing into it.
  const size_t soundLine = out.find("qex:   sound device of ");
  ASSERT_NE(std::string::npos, soundLine) << out;
  unsigned channels = 0;
  unsigned long long mixed = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + soundLine, "qex:   sound device of %u channel(s), %llu frame(s) mixed", &channels,
                           &mixed))
      << out;
  EXPECT_EQ(2u, channels) << out;
  EXPECT_GT(mixed, 0u) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   aux buses: 4 of 4 with a submix voice\n")) << out;
  // The scene mix's sets reached buses 0 and 1 and the played mix's echo bus 2, at the level
  // its control wrote, and its distortion bus 3: each bus's effect is in its chain, faded in to
  // the set's level, with its blocks sent.
  EXPECT_NE(std::string::npos, out.find("qex:   aux bus effects: 0 reverb at -1000 mB, 1 equaliser at -200 mB, 2 echo at "
                                        "-1200 mB, 3 distortion at 0 mB; "))
      << out;
  // The stereo device takes the two-speaker layout; the input service's pads have no audio
  // outputs, so those outputs are silent.
  EXPECT_NE(std::string::npos, out.find("qex:   speaker layout 2, low-frequency output muted, input-device outputs at "
                                        "-10000, -10000, -10000, -10000 mB\n"))
      << out;
  // The sample configuration's SND_ keys reached the engine, the platform-named one as PC's.
  EXPECT_NE(std::string::npos,
            out.find("qex:   settings for PC from the configuration: 12 stream(s), rolloff factor 1.50\n"))
      << out;
  // The sample configuration's polyphony threshold became the counter's limit; the two sample
  // waves' voices, the blank started with them, the sample descriptor's instance with its
  // child voice, the six play-mode instances with their seven children, the instance the
  // character's script started from its sound bank, with its child voice, the sound room's area
  // sound with its child voice, the looping chime its second sound bank started by itself, with
  // its child voice, the same chime the zone player's sound bank started, with its child voice,
  // the played mix, the switch container with its child voice and the cluster sound with its
  // row's voice are the live objects, with the sound heard around corners and its blank child,
  // the sound linker's playing segment with its child voice, the sample music with its child
  // voice, the sources sound and the occluded sound with their blank children, and the UI
  // movie's looping click that the players' sound host started, with its child voice; the
  // language sound with its child voice, the last random container sound with its child voice
  // and the moving sound with its child voice. While the sound room's event track still plays
  // the sample sound, its instance and its voice are one or two more: the sound track follows
  // the sound's own clock, which the mixer of a fast machine leaves behind the frames; on a
  // loaded machine the mixer lags further and other one-shot sounds that have not ended yet
  // are still live too (54 seen), never as many as the 64 channels.
  {
    const size_t at = out.find("qex:   sound objects: ");
    ASSERT_NE(std::string::npos, at) << out;
    unsigned live = 0;
    char rest[64] = "";
    ASSERT_EQ(2, std::sscanf(out.c_str() + at, "qex:   sound objects: %u live in the tables, %63[^\n]", &live, rest));
    EXPECT_GE(live, 49u);
    EXPECT_LT(live, 64u);
    EXPECT_STREQ("polyphony limit 64 channel(s)", rest);
  }
  // The sound heard around corners: SND_PropagationConfigFile's settings reached the manager,
  // the ray from the reference to the sound behind the crate hit it, and the navigation
  // service found the two paths round the hole the crate's floor leaves for it: 0.3 to either
  // side of the straight line, each turning at two corners of the hole (19 degrees each way),
  // 10.40 long against the straight 10.00, so they are blended and their turns give 1977 Hz
  // against the 20000 Hz of a clear line. The cut-off moves from open towards that target by
  // the smoothing at each evaluation, as many as the frames since the load allowed; the virtual
  // position stays on the line (the paths mirror each other).
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound propagation settings: ear height 0.00, update interval 0.00 s, maximum distance 200, "
                     "occluded cut-off cap 6000 Hz\n"))
      << out;
  {
    const std::string line = "qex:   sound propagation of $k005100C0 at (105.00, 0.00, 0.00) from (95.00, 0.00, 0.00): "
                             "line of sight blocked, both paths blended: target cut-off 1977 Hz; after ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned casts = 0, cutoff = 0;
    double x = 0.0, y = 1.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(), "%u cast(s) cut-off %u Hz, heard from (%lf, %lf,", &casts,
                             &cutoff, &x, &y))
        << out;
    EXPECT_GE(casts, 1u);
    EXPECT_GE(cutoff, 1977u);
    EXPECT_LT(cutoff, 20000u);
    EXPECT_GT(x, 95.0);
    EXPECT_NEAR(0.0, y, 0.01);
    EXPECT_NE(std::string::npos,
              out.find("qex:   sound propagation path 0 of $k005100C0: 4 point(s) (95.00, 0.30) (98.50, 1.50) (101.50, "
                       "1.50) (105.00, 0.30); 10.40 long against 10.00 straight, 2 corner(s) giving a cut-off of 1977 "
                       "Hz against 20000 Hz\n"
                       "qex:   sound propagation path 1 of $k005100C0: 4 point(s) (95.00, -0.30) (98.50, -1.50) "
                       "(101.50, -1.50) (105.00, -0.30); 10.40 long against 10.00 straight, 2 corner(s) giving a "
                       "cut-off of 1977 Hz against 20000 Hz\n",
                       at))
        << out.substr(at, 800);
  }
  ExpectPlacedSounds(out);
  // The category file SND_Category names reached the engine's table: the root and its member.
  EXPECT_NE(std::string::npos, out.find("qex:   sound categories $k00520010: 2 categor(ies) in the table\n")) << out;
  // The sound variables file SND_SoundVariablesFile names reached the engine's holder: owner A's
  // value of the per-owner variable is its own, owner B reads the default; the second binding is
  // the zone player's, whose script sets its value of variable 1 as it reads it (SND_). The switch
  // list read its values from the file and left the slot of its empty reference empty.
  EXPECT_NE(std::string::npos, out.find("qex:   sound variables $k005100A0: 2 variable(s), 2 binding(s); variable 1 "
                                        "reads 2 for owner A, 0 for owner B\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   switch list $k005100A1: mode 2 by variable 1 (followed), 3 child(ren): "
                                        "0 -> $k00500001, 2 -> $k00500002, 1 -> empty\n"))
      << out;
  // A container sound of the list plays for owner A and follows the variable: its child changed
  // with each new value, and it plays the wave of value 2 through a memory voice.
  EXPECT_NE(std::string::npos, out.find("qex:   switch container $k005100A1 for owner A: children $k00500002 -> "
                                        "$k00500001 -> $k00500002 as variable 1 went 2, 0, 2; state 1, a memory "
                                        "voice of $k00500002\n"))
      << out;
  // Three container sounds of the random list drew in turn; its rule forbids an immediate
  // repeat, so with two children the draws alternate, whichever came first. The last plays the
  // wave of its draw through a memory voice.
  {
    const std::string line = "qex:   random container $k005100A2: mode 1, 2 child(ren), repeat rule 1; 3 sound(s) drew $k";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned draws[3] = {}, last = 0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + at + line.size(),
                             "%8X -> $k%8X -> $k%8X; the last in state 1, a memory voice of $k%8X", &draws[0], &draws[1],
                             &draws[2], &last))
        << out.substr(at, 300);
    EXPECT_TRUE(draws[0] == 0x00500001u || draws[0] == 0x00500002u) << std::hex << draws[0];
    EXPECT_NE(draws[0], draws[1]);
    EXPECT_EQ(draws[0], draws[2]);
    EXPECT_EQ(draws[2], last);
  }
  // The cluster definition played as a cluster sound (the configuration switches clustering on):
  // three emitters registered through the sound service by its handle formed one cluster, whose
  // row reached the level that plays the Vorbis wave once at their centre instead of a voice each.
  EXPECT_NE(std::string::npos, out.find("qex:   cluster sound $k005100B0: 3 emitter(s) registered in 1 cluster(s), row 0 "
                                        "at level 1, a memory voice of $k00500002 at the centre (-1.50, 20.17, 0.00), 0 "
                                        "own voice(s)\n"))
      << out;
  // The character's sound-prefetch modifier, anchored at micro 0 within its near distance,
  // asked for its bank's heads once.
  EXPECT_NE(std::string::npos, out.find("qex:   sound prefetch: 1 bank prefetch(es) by sound-prefetch modifiers\n"))
      << out;
  // The zone player's script played its second SNK's chime twice through the SND_ library (paused
  // and stopped in the frame, never heard), before the character's script (apply rank 63, so run
  // after it) played item 0 of its SNK once, the last of the three: the looping
  // stereo Vorbis loop streamed from the streamed sounds' pack, its header read from
  // "SoundHeaders.bin"; its instance plays through one voice of its own, the SNKs' second voice
  // being the chime below. The device line counts every voice the program plays, and mixed
  // frames.
  const size_t script = out.find("qex:   SND_ script plays: 3, the last as instance 0x");
  ASSERT_NE(std::string::npos, script) << out;
  const std::string scriptLine = out.substr(script, out.find('\n', script) - script);
  EXPECT_NE(std::string::npos,
            scriptLine.find("voices playing 2, a stream voice of wave $k00500003 (streamed, looping), "))
      << scriptLine;
  // The character's second SNK started its looping chime by itself (play kind 3), and the zone
  // player's SNK the same chime (play kind 1) with micro 0 inside its object's event zone: the
  // zone type's queries answered the player's condition.
  EXPECT_NE(std::string::npos, out.find("qex:   sound-bank players: 2 sound(s) started by themselves, the last playing: "
                                        "a memory voice of wave $k00500001 (in memory, looping)\n"))
      << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound-bank zone player: listener inside its event zone, 1 sound(s) started, 1 playing\n"))
      << out;
  // The linker object's script started segment 1 of its sound linker and moved to segment 2 on
  // the next frame through the SNL_ library; that move needs no synchronisation point, so the
  // second segment, the looping hum, plays on its own voice and SNL_StatusGet answers 1.
  EXPECT_NE(std::string::npos, out.find("qex:   sound linker of $k00200040 with data $k00510101: segment 2 of 2 playing "
                                        "(state 1), status 1: a memory voice of wave $k00500002 (in memory, looping)\n"))
      << out;
  const size_t voices = out.find("qex:   sound voices playing ");
  ASSERT_NE(std::string::npos, voices) << out;
  unsigned playing = 0;
  unsigned long long voiceFrames = 0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + voices, "qex:   sound voices playing %u, mixed %llu frames", &playing, &voiceFrames));
  EXPECT_GE(playing, 1u);
  EXPECT_GT(voiceFrames, 0u);
  // The sample waves loaded as sound data and were decoded whole: a second of each tone, both
  // channels near their sources' peaks (half and 0.4 of full scale).
  const struct {
    const char* line;
    double peak;
  } waves[] = {{"qex:   wave $k00500001: ADPCM, ", 16384}, {"qex:   wave $k00500002: Vorbis, ", 13107}};
  for (const auto& [wave, peak] : waves) {
    const size_t at = out.find(wave);
    ASSERT_NE(std::string::npos, at) << wave << out;
    unsigned rate = 0, samples = 0, bytes = 0, left = 0, right = 0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + std::strlen(wave),
                             "2 channel(s) at %u Hz, %u sample(s), held in memory: %u byte(s) decoded, channel peaks %u, %u",
                             &rate, &samples, &bytes, &left, &right))
        << out;
    EXPECT_EQ(22050u, rate);
    EXPECT_EQ(22050u, samples);
    EXPECT_EQ(22050u * 4, bytes);
    EXPECT_NEAR(left, peak, peak * 0.06) << wave;
    EXPECT_NEAR(right, peak, peak * 0.06) << wave;
  }
  // Each plays through a memory voice of its own from the load on.
  for (const std::string key : {"00500001", "00500002"}) {
    const std::string line = "qex:   wave $k" + key + " playing through a memory voice: ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << line << out;
    int played = 0;
    unsigned buses = 0;
    ASSERT_EQ(2, std::sscanf(out.c_str() + at + line.size(), "%d sample(s) played, activity %*u, sending to %u aux bus(es)",
                             &played, &buses))
        << out;
    EXPECT_EQ(4u, buses) << key;
    EXPECT_GT(played, 0) << key;
    // Each frame pushed its levels: a sound at the centre is -301 mB on both front speakers;
    // the aux sends stay silent and the ratio is the pitch.
    EXPECT_NE(std::string::npos, out.find("qex:   wave $k" + key + " levels sent: channel 0 at -301 and -301 mB on the "
                                          "front pair, aux sends at -10000 mB, ratio 1.000\n"))
        << out;
    EXPECT_LE(played, 22050) << key;
  }
  // The blank started with them keeps its 0.05 s without a voice: ended once its 2400 samples
  // are kept, still active before (five quick frames can take less than 0.05 s).
  {
    const size_t blankAt = out.find("qex:   blank sound of 0.05 s: ");
    ASSERT_NE(std::string::npos, blankAt) << out;
    unsigned kept = 0, activity = 2;
    ASSERT_EQ(2, std::sscanf(out.c_str() + blankAt,
                             "qex:   blank sound of 0.05 s: %u sample(s) of 48000 Hz kept, activity %u, no voice", &kept,
                             &activity))
        << out;
    EXPECT_GT(kept, 0u) << out;
    EXPECT_LE(kept, 2400u) << out;
    EXPECT_EQ(kept == 2400u ? 0u : 1u, activity) << out;
  }
  // The sample sound descriptor, requested before the world load, was resolved by the new
  // world's work with its parent: it keeps its own play mode and volume-offset insert and takes
  // the parent's volume, priority, playing limit, inserts and aux send. Its one file names the
  // sample's Vorbis wave $k00500002, which the data holds.
  EXPECT_NE(std::string::npos, out.find("qex:   sound descriptor $k00510002 resolved, parent $k00510001: play mode 1, "
                                        "volume -600 mB, priority 100, playing limitation 3 of 2\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound descriptor $k00510002: 6 insert(s) (kinds 7, 6, 5, 8, 1, 24), aux "
                                        "sends: slot 0 at -1200 mB\n"))
      << out;
  const size_t fileLine = out.find("qex:   sound descriptor $k00510002 file 0: wave $k00500002");
  ASSERT_NE(std::string::npos, fileLine) << out;
  const std::string fileText = out.substr(fileLine, out.find('\n', fileLine) - fileLine);
  EXPECT_NE(std::string::npos, fileText.find("byte(s) loaded")) << fileText;
  // The descriptor plays through a sound instance from the load on: its random mode drew its
  // one file, whose wave plays through the instance's memory voice, at the descriptor's volume
  // (no random range) and its priority.
  const std::string instanceLine = "qex:   sound instance of $k00510002: state 1, file 0 playing through a memory voice: ";
  const size_t instanceAt = out.find(instanceLine);
  ASSERT_NE(std::string::npos, instanceAt) << out;
  int instancePlayed = 0, baseVolume = 0;
  unsigned instancePriority = 0, instanceActivity = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + instanceAt + instanceLine.size(),
                           "%d sample(s) played, base volume %d mB, priority %u, activity %u", &instancePlayed,
                           &baseVolume, &instancePriority, &instanceActivity))
      << out;
  EXPECT_GT(instancePlayed, 0);
  EXPECT_LE(instancePlayed, 22050);
  EXPECT_NEAR(-600, baseVolume, 1);
  EXPECT_EQ(100u, instancePriority);
  EXPECT_NE(0u, instanceActivity);
  // The sample sound plays in the scene mix's root group, heard by micro 0 of the micro
  // configuration: its voice is audible, its wave's peak above -45 dBFS.
  const std::string heardLine = "qex:   sound instance of $k00510002 heard at ";
  const size_t heardAt = out.find(heardLine);
  ASSERT_NE(std::string::npos, heardAt) << out;
  int heardLevel = 0;
  double peakDbfs = -1000.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + heardAt + heardLine.size(), "%d mB on the front pair: peak at %lf dBFS",
                           &heardLevel, &peakDbfs))
      << out;
  EXPECT_GT(heardLevel, -4000);
  EXPECT_GT(peakDbfs, -45.0);
  // Its insert objects acted on its last frame, with the sound at (10, 30, 0) and micro 0 at the
  // origin looking along +y (inside and outside pan cosines 0.05 and 0.99, the configuration's
  // roll-off scale 1.5): the distance attenuation's level on output 0, the directional pan
  // ahead and to the right, the filter's low-pass, the random pitch within its range; the
  // parameter link tracks the time since play through its curve of -6 to 0 dB.
  const std::string insertsLine = "qex:   sound instance of $k00510002 inserts made: kinds 7, 6, 5, 8, 1, 24; last frame: ";
  const size_t insertsAt = out.find(insertsLine);
  ASSERT_NE(std::string::npos, insertsAt) << out;
  int volumeOffset = 0, lowPass = 0, outputLevel = 0;
  double pitch = 0.0, panX = 0.0, panY = 0.0;
  ASSERT_EQ(6, std::sscanf(out.c_str() + insertsAt + insertsLine.size(),
                           "volume offset %d mB, pitch factor %lf, low-pass %d Hz, output 0 at %d mB, pan %lf, %lf",
                           &volumeOffset, &pitch, &lowPass, &outputLevel, &panX, &panY))
      << out;
  // The roll-off is the configuration's 1.5 times the scene mix group's distance scaling
  // (roll-off x1.5, at full amount once the mix pass rebuilds the groups from the scene mix).
  const double expectedLevel = 1.5 * 1.5 * 1000.0 * 2.8205557 * std::log10(20.0 / std::sqrt(1000.0));
  EXPECT_NEAR(expectedLevel, outputLevel, 3.0);
  EXPECT_NEAR((10.0 / std::sqrt(1000.0) - 0.05) / 0.94, panX, 0.01);
  // The scene mix group's pan range holds every directional pan of its sounds at 0.6 on Y.
  EXPECT_NEAR(0.6, panY, 0.005);
  EXPECT_EQ(8000, lowPass);
  EXPECT_GE(pitch, 0.95 - 1e-3);
  EXPECT_LE(pitch, 1.05 + 1e-3);
  EXPECT_LE(volumeOffset, -300);
  const std::string linkLine = "qex:   sound instance of $k00510002 parameter link of kind 8: state 1, input ";
  const size_t linkAt = out.find(linkLine);
  ASSERT_NE(std::string::npos, linkAt) << out;
  double linkInput = -1.0, linkOutput = 1.0;
  ASSERT_EQ(2, std::sscanf(out.c_str() + linkAt + linkLine.size(), "%lf, output %lf dB", &linkInput, &linkOutput)) << out;
  EXPECT_GT(linkInput, 0.0);
  EXPECT_NEAR(-6.0 + 12.0 * std::min(linkInput, 0.5), linkOutput, 0.02);
  // The play-mode sample sounds play the two sample waves each their own way from the load on:
  // the stitched modes through one voice fed with segment lists (the sequence's one list holds
  // the waves, the blank's and the start delay's silences and its end; the random mode's two
  // lists hold 20 draws each), all by chance through a voice per wave, the child modes and the
  // cross-fade one child at a time. The language mode requested and plays only the file of the
  // audio language, English (0): one of its three files loaded.
  // Each line names the file playing: the first file of the sequences and of all by chance,
  // either file of the random modes.
  const struct {
    const char* key;
    unsigned mode, children;
    int file;  // -1: either
    const char* lists;
  } modes[] = {{"00510003", 2, 1, 0, ", segment lists of 8 and 0 entries"},
               {"00510004", 3, 1, -1, ", segment lists of 20 and 20 entries"},
               {"00510005", 4, 2, 0, ""},
               {"00510006", 5, 1, 0, ""},
               {"00510007", 6, 1, -1, ""},
               {"00510008", 9, 1, -1, ""},
               {"0051000F", 7, 1, 0, ", audio language 0, 1 of 3 file(s) loaded"}};
  for (const auto& m : modes) {
    const std::string head = "qex:   play mode " + std::to_string(m.mode) + ", $k" + m.key + ": ";
    const size_t at = out.find(head);
    ASSERT_NE(std::string::npos, at) << head << out;
    const std::string line = out.substr(at + head.size(), out.find('\n', at) - at - head.size());
    int state = 0, file = -1, played = 0, end = 0;
    unsigned children = 0;
    ASSERT_EQ(4, std::sscanf(line.c_str(), "state %d, %u child(ren), file %d playing through a memory voice: %d sample(s) "
                                           "played%n",
                             &state, &children, &file, &played, &end))
        << line;
    EXPECT_EQ(1, state) << line;
    EXPECT_EQ(m.children, children) << line;
    EXPECT_TRUE(m.file < 0 ? file == 0 || file == 1 : file == m.file) << line;
    EXPECT_GT(played, 0) << line;
    EXPECT_LE(played, 22050) << line;
    EXPECT_EQ(m.lists, line.substr(static_cast<size_t>(end))) << line;
  }
  // The moving sound recedes from micro 0 along the line between them at a tenth of the speed
  // of sound: its Doppler insert lowered its pitch to about 0.9. Its attack envelope runs up
  // its curve from -6 dB; its cone, 0.8 in cosine off the micro, a quarter of the way from its
  // inner to its outer cosine, left output 0 at -2500 mB.
  {
    const std::string line = "qex:   moving sound $k00510011: inserts 2, 3, 26; moved ";
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << out;
    unsigned moves = 0;
    double away = 0.0, speed = 0.0, pitch = 0.0, factor = 0.0;
    ASSERT_EQ(5, std::sscanf(out.c_str() + at + line.size(),
                             "%u time(s) to %lf away, receding at %lf per second: pitch factor %lf (Doppler factor %lf)",
                             &moves, &away, &speed, &pitch, &factor))
        << out.substr(at, 300);
    EXPECT_GE(moves, 4u);
    EXPECT_GT(away, 10.0);
    // Its speed is the step it was moved by over the engine frame's time step: 30 when the two
    // steps agree, as in an even run.
    EXPECT_GT(speed, 10.0);
    EXPECT_LT(speed, 90.0);
    EXPECT_DOUBLE_EQ(1.0, factor);
    EXPECT_NEAR(1.0 - speed / 300.0, pitch, 0.005);
    const std::string envelopeLine = "qex:   moving sound $k00510011 attack envelope: state ";
    const size_t envelopeAt = out.find(envelopeLine);
    ASSERT_NE(std::string::npos, envelopeAt) << out;
    int state = -1, level = 0, cone = 0;
    double time = 0.0;
    ASSERT_EQ(4, std::sscanf(out.c_str() + envelopeAt + envelopeLine.size(), "%d at %lf s, %d mB; cone: output 0 at %d mB",
                             &state, &time, &level, &cone))
        << out.substr(envelopeAt, 200);
    // Running up its half-second curve; a slow run's frames may have taken it to the end.
    EXPECT_TRUE(state == 1 || (state == 2 && time == 0.5)) << state << " at " << time;
    EXPECT_GT(time, 0.0);
    EXPECT_NEAR(-600.0 + 1200.0 * time, level, 2.0);
    EXPECT_EQ(-2500, cone);
  }
  // The instance was played from the sample bank's item 0 through the sound service, which
  // answers for its handle: an active sound, played as far as the instance says.
  EXPECT_NE(std::string::npos, out.find("qex:   sound bank $k00510009: 1 item(s), item 0 $k00510002\n")) << out;
  // The character's sound area came through its loader with its doorway bind, its two areas and
  // the sample bank; the character starts in the doorway, on its border.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area on $k00200013: channel 0 with 1 bind(s) of kind 2 and 2 "
                                        "area(s), bank $k00510009 loaded, listener 100 as its position source\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find(" of its data: in bind 1, progression 0.50\n")) << out;
  // What the frame behaviour made of channel 0: in the sample run no area or bind holds its
  // listening point (listener 100, not the owner).
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200013 channel 0 in mode 0, area -1\n")) << out;
  // The sound room's area follows the room itself, which stands over floor area 1 of its area
  // map: the channel is in that area and plays the area's sound, item 1 of the room's bank.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area on $k00200050: channel 0 with 1 bind(s) of kind 2 and 2 "
                                        "area(s), bank $k005100D1 loaded, listener -1 as its position source\n"))
      << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200050 channel 0 in mode 1, area 1\n")) << out;
  // The room's script narrowed its doorway through the SNF_ library; the character's keeps its
  // aperture.
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200050 channel 0 bind 1 aperture 0.50\n")) << out;
  EXPECT_NE(std::string::npos, out.find("qex:   sound area $k00200013 channel 0 bind 1 aperture 1.00\n")) << out;
  EXPECT_NE(std::string::npos,
            out.find("qex:   sound area $k00200050 channel 0 slot 0 plays its bank's sound 1, $k005100D3\n"))
      << out;
  // The character's area is a global one: it registers with the global areas' record, whose
  // step evaluated it with the others (it alone); its listening point, micro 0 at the origin,
  // is over no surface and in no bind of it, so neither layer selects an area.
  EXPECT_NE(std::string::npos, out.find("qex:   global sound areas: 1 collected by the areas' last step; layer 0 selects "
                                        "none (no hit); layer 1 selects none (no hit)\n"))
      << out;
  const std::string serviceLine = "qex:   sound service: item 0 played by slib::ai::PlaySound, handle 0x";
  const size_t serviceAt = out.find(serviceLine);
  ASSERT_NE(std::string::npos, serviceAt) << out;
  unsigned handle = 0, stateCode = 0;
  double servicePlayed = 0.0;
  int servicePriority = 0;
  ASSERT_EQ(4, std::sscanf(out.c_str() + serviceAt + serviceLine.size(), "%x: state code %u, %lf s played, priority %d",
                           &handle, &stateCode, &servicePlayed, &servicePriority))
      << out;
  EXPECT_NE(0u, handle & 0x1FFu) << "a handle names a slot";
  EXPECT_NE(1u, stateCode) << "not idle";
  // The two lines are read moments apart while the device mixes on in real time: a loaded
  // machine can let a mixing pass or two (10 ms each) fall between them.
  EXPECT_NEAR(instancePlayed / 22050.0, servicePlayed, 0.025);
  EXPECT_EQ(100, servicePriority);
  // The scene mix and the micro configuration the sample configuration names were read at
  // start-up: every group, modifier, aux send and aux-bus effect the pack tool wrote from their
  // descriptions, and the stored flags of the default mix and micro configuration.
  for (const char* line : {
           "qex:   scene mix $k00520001: priority 200, fades in 0.50 s and out 1.50 s, distances 2.0 to 40.0, stored "
           "flags 0x0018, ducking\n",
           "qex:   scene mix $k00520001 group 0: id 0x10, output 0x80000001, -300 mB, state 0, modifiers: low-pass "
           "8000 Hz, distance scaling (roll-off x1.50), pan range (x -1.00 to 1.00, y 0.60 to 0.60); aux sends: slot 0 "
           "at -900 mB\n",
           "qex:   scene mix $k00520001 group 1: id 0x11, output 0x0, -600 mB, state 4, modifiers: effect; aux sends: "
           "none\n",
           "qex:   scene mix $k00520001 aux buses: 0 reverb at -1000 mB with 0 control(s), 1 EQ at -200 mB with 1 "
           "control(s)\n",
           "qex:   micro configuration $k00520002: 2 micro(s), priority 90, stored flags 0x0018\n",
           "qex:   micro configuration $k00520002 micro 0: target micro 0, 0 mB, flags 0x1, output 0, inserts: pan "
           "remap\n",
           "qex:   micro configuration $k00520002 micro 1: target micro 1, -600 mB, flags 0x0, output 1, inserts: "
           "directivity\n"})
    EXPECT_NE(std::string::npos, out.find(line)) << line << out;
  // The mix played from start-up on: its variable 0 took its level automation past the
  // curve's end, where end rule 1 holds -6 dB, and halved its weight; its variable 1 put
  // control 7, switched on through the service, halfway along its curve, and the control
  // wrote -12 dB into its echo set as -1200 mB. Its compressor set, and the scene mix's
  // effect group, put the fifth bus's compressor on the main output.
  EXPECT_NE(std::string::npos, out.find("qex:   played mix $k00520020: state 1, weight 0.50, level automation holding "
                                        "at -6.00 dB, control 7 running at -12.00 dB, aux bus 2 echo set at -1200 mB\n"))
      << out;
  const std::string fifthLine = "qex:   fifth aux bus: compressor at 0 mB on the main output, threshold -1.0 dB; ";
  const size_t fifthAt = out.find(fifthLine);
  ASSERT_NE(std::string::npos, fifthAt) << out;
  EXPECT_GT(std::atoi(out.c_str() + fifthAt + fifthLine.size()), 0) << out;
}

}  // namespace
}  // namespace programtest

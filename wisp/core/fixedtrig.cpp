/*
 * Computes sines, cosines and arctangents in integer arithmetic and blends values between two end
 * states. FixedSin and FixedCos share one path: Reduce brings the angle into one turn, the caller
 * folds it onto the first quadrant and keeps the sign apart, SineQuadrant reads the table, and
 * Scaled rounds and applies the sign. The blends work value by value through Lerp32. The constant
 * table is the one thing the functions share, so calls need no order.
 */
#include "wisp/core/fixedtrig.h"

#include "wisp/core/geometry.h"

namespace Wisp {

// sin(i / 4 degrees) · 2^31, rounded; entry 360 is 2^31.
const u32 kSineTable[361] = {
    0u, 9370135u, 18740092u, 28109692u, 37478757u, 46847109u, 56214568u, 65580958u,
    74946098u, 84309812u, 93671921u, 103032246u, 112390610u, 121746834u, 131100740u, 140452151u,
    149800887u, 159146771u, 168489625u, 177829272u, 187165532u, 196498230u, 205827186u, 215152224u,
    224473166u, 233789834u, 243102050u, 252409639u, 261712422u, 271010223u, 280302863u, 289590168u,
    298871959u, 308148059u, 317418293u, 326682484u, 335940456u, 345192031u, 354437035u, 363675290u,
    372906622u, 382130854u, 391347811u, 400557317u, 409759197u, 418953276u, 428139379u, 437317331u,
    446486956u, 455648081u, 464800532u, 473944133u, 483078711u, 492204092u, 501320102u, 510426567u,
    519523315u, 528610172u, 537686964u, 546753521u, 555809667u, 564855232u, 573890043u, 582913927u,
    591926714u, 600928232u, 609918309u, 618896773u, 627863455u, 636818183u, 645760787u, 654691097u,
    663608942u, 672514154u, 681406561u, 690285996u, 699152288u, 708005270u, 716844772u, 725670626u,
    734482665u, 743280720u, 752064625u, 760834211u, 769589312u, 778329761u, 787055391u, 795766038u,
    804461534u, 813141714u, 821806413u, 830455467u, 839088709u, 847705977u, 856307105u, 864891931u,
    873460290u, 882012020u, 890546958u, 899064940u, 907565806u, 916049394u, 924515541u, 932964086u,
    941394869u, 949807730u, 958202507u, 966579042u, 974937175u, 983276746u, 991597596u, 999899569u,
    1008182504u, 1016446246u, 1024690635u, 1032915516u, 1041120732u, 1049306126u, 1057471543u, 1065616828u,
    1073741824u, 1081846378u, 1089930335u, 1097993542u, 1106035844u, 1114057089u, 1122057124u, 1130035796u,
    1137992955u, 1145928447u, 1153842123u, 1161733831u, 1169603422u, 1177450745u, 1185275651u, 1193077991u,
    1200857616u, 1208614379u, 1216348132u, 1224058727u, 1231746018u, 1239409858u, 1247050102u, 1254666603u,
    1262259218u, 1269827801u, 1277372208u, 1284892296u, 1292387921u, 1299858942u, 1307305214u, 1314726598u,
    1322122951u, 1329494133u, 1336840003u, 1344160421u, 1351455249u, 1358724347u, 1365967577u, 1373184801u,
    1380375881u, 1387540681u, 1394679064u, 1401790894u, 1408876037u, 1415934356u, 1422965718u, 1429969989u,
    1436947036u, 1443896724u, 1450818924u, 1457713501u, 1464580326u, 1471419268u, 1478230195u, 1485012980u,
    1491767492u, 1498493602u, 1505191184u, 1511860109u, 1518500250u, 1525111481u, 1531693676u, 1538246711u,
    1544770459u, 1551264796u, 1557729600u, 1564164748u, 1570570115u, 1576945581u, 1583291025u, 1589606325u,
    1595891361u, 1602146013u, 1608370163u, 1614563692u, 1620726483u, 1626858416u, 1632959377u, 1639029248u,
    1645067915u, 1651075262u, 1657051175u, 1662995540u, 1668908244u, 1674789175u, 1680638220u, 1686455268u,
    1692240208u, 1697992930u, 1703713325u, 1709401284u, 1715056699u, 1720679461u, 1726269464u, 1731826601u,
    1737350766u, 1742841855u, 1748299763u, 1753724386u, 1759115620u, 1764473364u, 1769797514u, 1775087970u,
    1780344631u, 1785567396u, 1790756167u, 1795910845u, 1801031331u, 1806117528u, 1811169339u, 1816186668u,
    1821169419u, 1826117498u, 1831030811u, 1835909263u, 1840752762u, 1845561216u, 1850334533u, 1855072622u,
    1859775393u, 1864442757u, 1869074625u, 1873670908u, 1878231519u, 1882756372u, 1887245379u, 1891698456u,
    1896115518u, 1900496480u, 1904841260u, 1909149774u, 1913421941u, 1917657679u, 1921856908u, 1926019547u,
    1930145517u, 1934234741u, 1938287139u, 1942302635u, 1946281153u, 1950222616u, 1954126950u, 1957994079u,
    1961823932u, 1965616434u, 1969371514u, 1973089100u, 1976769121u, 1980411507u, 1984016189u, 1987583098u,
    1991112166u, 1994603327u, 1998056513u, 2001471659u, 2004848700u, 2008187571u, 2011488210u, 2014750553u,
    2017974537u, 2021160103u, 2024307188u, 2027415734u, 2030485680u, 2033516969u, 2036509543u, 2039463344u,
    2042378317u, 2045254406u, 2048091557u, 2050889714u, 2053648826u, 2056368839u, 2059049702u, 2061691364u,
    2064293773u, 2066856882u, 2069380641u, 2071865002u, 2074309917u, 2076715341u, 2079081227u, 2081407530u,
    2083694206u, 2085941212u, 2088148504u, 2090316041u, 2092443781u, 2094531684u, 2096579711u, 2098587821u,
    2100555978u, 2102484143u, 2104372279u, 2106220352u, 2108028325u, 2109796164u, 2111523836u, 2113211307u,
    2114858546u, 2116465521u, 2118032202u, 2119558558u, 2121044561u, 2122490182u, 2123895394u, 2125260170u,
    2126584485u, 2127868312u, 2129111628u, 2130314408u, 2131476631u, 2132598273u, 2133679313u, 2134719732u,
    2135719508u, 2136678623u, 2137597059u, 2138474799u, 2139311824u, 2140108121u, 2140863673u, 2141578465u,
    2142252486u, 2142885721u, 2143478158u, 2144029787u, 2144540596u, 2145010577u, 2145439719u, 2145828016u,
    2146175459u, 2146482042u, 2146747759u, 2146972605u, 2147156576u, 2147299668u, 2147401878u, 2147463206u,
    2147483648u,
};

namespace {

constexpr s32 kDegrees45 = 45 << 16;
constexpr s32 kDegrees90 = 90 << 16;
constexpr s32 kDegrees180 = 180 << 16;

// sin(a) for a in [0, 90] degrees (angleBits fraction bits), scaled by 2^31.
u64 SineQuadrant(u64 a, u32 angleBits) {
  // A table step is a quarter degree, or 2^(angleBits - 2) units. At 30.125 degrees with 16 bits,
  // step is 14, i is 120 and r is 8192, half a step, so the result lies midway between entries 120
  // and 121: 1077794101.
  const u32 step = angleBits - 2;  // quarter degrees
  const u32 i = static_cast<u32>(a >> step) & 0x1FF;
  const u64 r = a - (u64(i) << step);
  const u64 base = kSineTable[i];
  // Besides returning exact table angles, this keeps 90 degrees (i = 360) from reading entry 361.
  // With angleBits 2 the step is 0 and r is 0, so the shift by step - 1 is not reached.
  if (!r || i >= 360) return base;
  const u64 rise = kSineTable[i + 1] - kSineTable[i];
  return base + ((rise * r + (u64(1) << (step - 1))) >> step);
}

// Adds half of the last kept unit, shifts, then negates, so a sine and its negative round to the
// same magnitude. At 16 result bits 2^31 becomes 65536.
s32 Scaled(u64 value, bool negative, u32 resultBits) {
  const s64 v = static_cast<s64>((value + (u64(1) << (30 - resultBits))) >> (31 - resultBits));
  return static_cast<s32>(negative ? -v : v);
}

// The angle reduced into [0, period).
u64 Reduce(s32 angle, u64 period) {
  const s64 p = static_cast<s64>(period);
  s64 a = angle % p;
  // The remainder takes the sign of the angle, so a negative one is lifted by a period: -90
  // degrees becomes 270.
  if (a < 0) a += p;
  return static_cast<u64>(a);
}

// The difference is taken in 64 bits and cut to 32, so it wraps when the ends lie too far apart.
// From 100 to 200 at t 0x8000 gives 150.
s32 Lerp32(s32 from, s32 to, s32 t) { return static_cast<s32>(s64(from) + FixedMul(static_cast<s32>(s64(to) - from), t)); }

}  // namespace

s32 FixedAtan2(s32 y, s32 x) {
  const u64 p = y < 0 ? u64(0) - static_cast<u64>(s64(y)) : u64(y);
  const u64 q = x < 0 ? u64(0) - static_cast<u64>(s64(x)) : u64(x);
  s32 angle;
  // Equal magnitudes skip the division, which covers (0, 0), where big would be zero.
  if (p == q) {
    angle = kDegrees45;
  } else {
    const u64 small = p < q ? p : q, big = p < q ? q : p;
    const s64 r = small ? static_cast<s64>((small << 16) / big) : 0;
    const s64 s = (r * r) >> 16;
    // Evaluates r·(1 - s/3 + s²/5 - s³/7 + s⁴/9) from the innermost factor out, with 1/9, 1/7, 1/5
    // and 1/3 as 16.16 constants. For y = 1 and x = 2, r is 32768, radians comes to 30388, and
    // angle to 1741104, about 26.57 degrees.
    s64 series = (s * 7281) >> 16;
    series = (s * (series - 9362)) >> 16;
    series = (s * (series + 13107)) >> 16;
    series = (s * (series - 21845)) >> 16;
    const s64 radians = (r * (series + 65536)) >> 16;
    const s64 whole = radians >> 16, fraction = radians & 0xFFFF;
    angle = static_cast<s32>(whole * 3754936 + ((fraction * 19384 + 0x8000) >> 16) + fraction * 57);
  }
  // The folds must run in this order, as each mirrors the range left by the one before. For x =
  // -1, y = -2 the base 26.57 becomes 63.43, then 116.57, then -116.57.
  if (q < p) angle = kDegrees90 - angle;
  if (x < 0) angle = kDegrees180 - angle;
  if (y < 0) angle = -angle;
  return angle;
}

s32 FixedCos(s32 angle, u32 angleBits, u32 resultBits) {
  const u64 quarter = u64(90) << angleBits;
  const u64 a = Reduce(angle, 4 * quarter);
  if (a < quarter) return Scaled(SineQuadrant(quarter - a, angleBits), false, resultBits);
  // From 90 up to 270 degrees the cosine is minus the sine of a - 90, mirrored past 180 to stay
  // inside the table: 120 degrees reads the sine of 30 and gives -32768 at 16 result bits.
  if (a < 3 * quarter) {
    const u64 r = a - quarter;
    return Scaled(SineQuadrant(r < quarter ? r : 2 * quarter - r, angleBits), true, resultBits);
  }
  return Scaled(SineQuadrant(a - 3 * quarter, angleBits), false, resultBits);
}

s32 FixedSin(s32 angle, u32 angleBits, u32 resultBits) {
  const u64 quarter = u64(90) << angleBits;
  u64 a = Reduce(angle, 4 * quarter);
  // The second half turn repeats the first with the sign flipped, and angles past 90 are mirrored:
  // 210 degrees becomes 30 with negative set.
  const bool negative = a >= 2 * quarter;
  if (negative) a -= 2 * quarter;
  if (a > quarter) a = 2 * quarter - a;
  return Scaled(SineQuadrant(a, angleBits), negative, resultBits);
}

void LerpColor(const u8 from[4], const u8 to[4], s32 t, u8 out[4]) {
  for (u32 i = 0; i < 4; ++i) {
    // Holding t to the two ends keeps the blend between them; a value outside 0 to 255 would wrap
    // in the cast.
    if (t <= 0)
      out[i] = from[i];
    else if (t >= 0x10000)
      out[i] = to[i];
    else
      out[i] = static_cast<u8>(Lerp32(from[i], to[i], t));
  }
}

// t is not clamped, so values past 0x10000 extrapolate. Each field is written after its own inputs
// are read, so out may be from or to.
void LerpMatrix(const Matrix& from, const Matrix& to, s32 t, Matrix& out) {
  out.a = Lerp32(from.a, to.a, t);
  out.b = Lerp32(from.b, to.b, t);
  out.c = Lerp32(from.c, to.c, t);
  out.d = Lerp32(from.d, to.d, t);
  out.tx = Lerp32(from.tx, to.tx, t);
  out.ty = Lerp32(from.ty, to.ty, t);
}

void LerpShort4(const s16 from[4], const s16 to[4], s32 t, s16 out[4]) {
  // The cast keeps the low 16 bits: from 30000 to 32000 at t 0x20000 gives 34000, stored as
  // -31536.
  for (u32 i = 4; i-- > 0;) out[i] = static_cast<s16>(Lerp32(from[i], to[i], t));
}

// The edges move independently, with t unclamped as in LerpMatrix.
void LerpRect(const Rect& from, const Rect& to, s32 t, Rect& out) {
  out.xmin = Lerp32(from.xmin, to.xmin, t);
  out.xmax = Lerp32(from.xmax, to.xmax, t);
  out.ymin = Lerp32(from.ymin, to.ymin, t);
  out.ymax = Lerp32(from.ymax, to.ymax, t);
}

}  // namespace Wisp

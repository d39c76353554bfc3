/*
 * Parses a curve description and serialises it as a version 5 body behind a data-file header. The
 * compile step fills a CurveDesc statement by statement, and only a complete description with at
 * least one key reaches the file writer. The body has its own entry point, so another writer can
 * embed a curve in its own stream and byte order.
 */
#include "tools/pack/curvewriter.h"

#include "engine/base/stream/datafile.h"
#include "tools/pack/sourcetext.h"

namespace pack {

namespace {

constexpr u32 kCurveVersion = 5;

}  // namespace

void AppendCurve(OrderedBytes& out, const CurveDesc& curve) {
  out.U32(kCurveVersion);
  out.F32(curve.minX);
  out.F32(curve.minY);
  out.F32(curve.maxX);
  out.F32(curve.maxY);
  out.U32(static_cast<u32>(curve.keys.size()));
  out.U32(curve.flags);
  // These eight bytes close the 36-byte fixed part, so a body with two keys takes 36 + 2 * 20 = 76
  // bytes.
  out.Zeros(8);
  for (const CurveKeyDesc& key : curve.keys) {
    out.F32(key.time);
    out.F32(key.value);
    out.F32(key.a);
    out.F32(key.b);
    out.U32(key.mode);
  }
}

std::vector<u8> WriteCurveFile(const CurveDesc& curve) {
  OrderedBytes out;
  AppendCurve(out, curve);
  return WithDataFileHeader(ResourceTag("CRV_"), 0, out.data);
}

bool IsCurveSource(const std::string& source) { return SourceFirstStatement(source) == "curve"; }

bool CompileCurveSource(const std::string& source, const std::string& name, u32 key, std::vector<PackFile>& out,
                        std::string* error) {
  SourceStatements in(source, name, error);
  std::vector<std::string> w;
  if (!in.Next(w) || w.size() != 1 || w[0] != "curve") return in.Fail("the first statement is curve");
  CurveDesc curve;
  while (in.Next(w)) {
    std::vector<f32> numbers(w.size() - 1);
    for (size_t i = 1; i < w.size(); ++i)
      if (!SourceParseF32(w[i], &numbers[i - 1])) return in.Fail("not a number: " + w[i]);
    if (w[0] == "range" && numbers.size() == 4) {
      curve.minX = numbers[0];
      curve.minY = numbers[1];
      curve.maxX = numbers[2];
      curve.maxY = numbers[3];
    } else if (w[0] == "key" && (numbers.size() == 2 || numbers.size() == 3 || numbers.size() == 5)) {
      CurveKeyDesc k;
      k.time = numbers[0];
      k.value = numbers[1];
      // The mode was read as a float with the other words; it is read again from its text because
      // it must be a whole number.
      if (numbers.size() >= 3 && !SourceParseU32(w[3], &k.mode)) return in.Fail("a key's mode is a whole number");
      if (numbers.size() == 5) {
        k.a = numbers[3];
        k.b = numbers[4];
      }
      // The negated comparison refuses equal times as well as decreasing ones, and also a NaN, for
      // which every ordered comparison is false.
      if (!curve.keys.empty() && !(k.time > curve.keys.back().time))
        return in.Fail("a key's time is not after the time of the key before");
      curve.keys.push_back(k);
    } else {
      return in.Fail("unknown or malformed statement for a curve: " + w[0]);
    }
  }
  if (curve.keys.empty()) return in.Fail("a curve has at least one key");
  PackFile packed;
  packed.name = ReplaceExtension(name, ".crv");
  packed.key = key;
  packed.data = WriteCurveFile(curve);
  out.push_back(std::move(packed));
  return true;
}

}  // namespace pack

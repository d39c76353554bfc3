#include "tools/pack/scriptsource.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "engine/script/testsupport/scriptassembler.h"
#include "engine/script/testsupport/scriptfilewriter.h"

namespace pack {
namespace {

struct Track {
  u32 key;
  std::string name;
  ScriptAssembler code;
};

bool ParseKey(const std::string& text, u32* key) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != 0 || v == 0 || v > 0xFFFFFFFFul) return false;
  *key = static_cast<u32>(v);
  return true;
}

bool ParseInt(const std::string& text, s32* value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 0);
  if (text.empty() || *end != 0) return false;
  *value = static_cast<s32>(v);
  return true;
}

// The modifier flags of a written instance: apply and render requested, so that its
// re-initialisation makes it active.
constexpr u32 kInstanceRequests = 0x5;

std::string Stem(const std::string& name) {
  return ReplaceExtension(name, "");
}

}  // namespace

bool CompileScriptSource(const std::string& source, const std::string& name, u32 modelKey, std::vector<PackFile>& out,
                         std::string* error) {
  ScriptModelSpec model;
  model.globals = ScriptVarBlockSpec::Empty();
  std::vector<std::pair<std::string, u32>> globals;
  std::vector<bool> isFloat;
  std::vector<Track> tracks;
  std::vector<u32> instances;
  std::istringstream lines(source);
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    if (error) *error = name + ":" + std::to_string(number) + ": " + what;
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // A quoted string keeps its '#'.
    std::string text;
    const size_t quote = line.find('"');
    if (quote != std::string::npos) text = line.substr(quote);
    const size_t hash = line.find('#');
    if (hash != std::string::npos && (quote == std::string::npos || hash < quote)) line.resize(hash);
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& op = w[0];
    if (op == "parent") {
      if (w.size() != 2 || !ParseKey(w[1], &model.parentKey)) return fail("parent takes a key");
    } else if (op == "global") {
      if (w.size() != 4 || (w[1] != "int" && w[1] != "float")) return fail("global takes int|float, a name and a value");
      u32 bits = 0;
      if (w[1] == "int") {
        s32 v;
        if (!ParseInt(w[3], &v)) return fail("bad integer " + w[3]);
        bits = static_cast<u32>(v);
      } else {
        const f32 f = std::strtof(w[3].c_str(), nullptr);
        std::memcpy(&bits, &f, 4);
      }
      globals.emplace_back(w[2], bits);
      isFloat.push_back(w[1] == "float");
    } else if (op == "instance") {
      u32 key = 0;
      if (w.size() != 2 || !ParseKey(w[1], &key)) return fail("instance takes a key");
      instances.push_back(key);
    } else if (op == "track") {
      Track t;
      if (w.size() != 3 || !ParseKey(w[1], &t.key)) return fail("track takes a key and a name");
      if (tracks.size() == 5) return fail("at most 5 tracks");
      t.name = w[2];
      if (t.name.size() > 63) return fail("track name longer than 63 bytes");
      tracks.push_back(std::move(t));
    } else {
      if (tracks.empty()) return fail("node outside a track: " + op);
      ScriptAssembler& a = tracks.back().code;
      s32 v = 0;
      if (op == "label" && w.size() == 2) {
        a.Label(w[1]);
      } else if (op == "int" && w.size() == 2 && ParseInt(w[1], &v)) {
        a.Int(v);
      } else if (op == "float" && w.size() == 2) {
        a.Float(std::strtof(w[1].c_str(), nullptr));
      } else if (op == "string" && text.size() >= 2 && text.back() == '"') {
        a.String(text.substr(1, text.size() - 2).c_str());
      } else if (op == "keyword" && w.size() >= 2) {
        std::vector<s32> operands;
        for (size_t i = 2; i < w.size(); ++i) {
          if (!ParseInt(w[i], &v)) return fail("bad operand " + w[i]);
          operands.push_back(v);
        }
        a.Keyword(w[1].c_str());
        for (s32 o : operands) a.Word(static_cast<u32>(o));
      } else if (op == "jump" && w.size() == 3) {
        a.Jump(w[1].c_str(), w[2]);
      } else if (op == "meta" && w.size() == 2) {
        a.Meta(w[1]);
      } else if (op == "function" && (w.size() == 2 || w.size() == 3)) {
        u32 owner = 0;
        if (!ParseInt(w[1], &v) || (w.size() == 3 && !ParseKey(w[2], &owner))) return fail("bad function");
        a.Function(static_cast<u32>(v), owner);
      } else {
        return fail("unknown statement: " + op);
      }
      if (!a.Ok()) return fail(a.Error());
    }
  }
  if (!globals.empty()) {
    model.globals = ScriptVarBlockSpec::Ints(globals);
    for (size_t i = 0; i < globals.size(); ++i)
      if (isFloat[i]) model.globals.entries[i].typeId = 0x150000;
  }
  const std::string stem = Stem(name);
  for (const Track& t : tracks) {
    ScriptTrackSpec spec;
    spec.name = t.name;
    spec.nodes = t.code.Words();
    if (spec.nodes.empty() && t.code.Size() != 0) return fail("track " + t.name + " jumps to a missing label");
    PackFile file;
    file.name = stem + "_" + t.name + ".trk";
    file.key = t.key;
    file.data = ScriptFileWriter::WriteTrack(spec);
    out.push_back(std::move(file));
    model.initialTracks.push_back(t.key);
    model.references.push_back({t.key, 0, -1});
  }
  PackFile file;
  file.name = stem + ".mdl";
  file.key = modelKey;
  file.data = ScriptFileWriter::WriteModel(model);
  out.push_back(std::move(file));
  // The script type's data files that bind the model to the objects naming their keys.
  for (size_t i = 0; i < instances.size(); ++i) {
    ScriptInstanceSpec spec;
    spec.flags = kInstanceRequests;
    spec.modelKey = modelKey;
    PackFile instance;
    instance.name = stem + (i ? "_" + std::to_string(i) : std::string()) + ".scr";
    instance.key = instances[i];
    instance.data = ScriptFileWriter::WriteInstance(spec);
    out.push_back(std::move(instance));
  }
  return true;
}

}  // namespace pack

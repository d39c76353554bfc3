// Test data folders of world descriptions: the pack tool writes them from text sources.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "engine/base/big/interface.h"
#include "engine/filesys/implementationlinfsz.h"
#include "tools/pack/packwriter.h"

// Writes the descriptions (file name -> text, names starting with the key) into a source
// folder under dir, has the pack tool write dir/Data from it, opens that with files and
// publishes files as the big-file service.
inline void PackWorldSources(const std::string& dir, const std::map<std::string, std::string>& sources,
                             big::ImplementationLinFSZ& files) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(dir) / "src";
  for (const char* pack : {"Gen_Common", "Video_Common", "SndStream_Common"}) fs::create_directories(source / pack);
  std::ofstream(source / "data.inf") << "S\n7\n";
  std::ofstream(source / "Video_Common" / "v.txt") << "v";
  std::ofstream(source / "SndStream_Common" / "s.txt") << "s";
  for (const auto& [name, text] : sources) std::ofstream(source / "Gen_Common" / name) << text;
  std::string error;
  ASSERT_TRUE(pack::WriteDataFolder(source.string(), (fs::path(dir) / "Data").string(), {}, &error)) << error;
  ASSERT_TRUE(files.Open((fs::path(dir) / "Data").string().c_str(), 0, 0));
  big::SetInterface(&files);
}

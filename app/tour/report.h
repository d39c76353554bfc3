// The report's layout: a short summary, then the details one section per subsystem, each a
// title (ReportSection) and its lines (ReportLine). A figure that is zero is left out of the
// details. Figures "per frame" are means over the frames after the load (the loading frames
// draw little and would only blur them).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "keel/core/types.h"

namespace tour {

// A section whose title and lines were kept to be printed after the summary, which judges
// the run by them.
struct KeptSection {
  std::string title;
  std::vector<std::string> lines;
  bool note = false;  // a line of its own between sections (ReportNote), never judged
};

// Prints the section's title line ("qex: title"), or, while a SectionCapture is on, starts
// a kept section whose lines follow.
void ReportSection(const char* title);
// Prints one line of the section ("qex:   text"), or keeps it while a capture is on.
void ReportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints a line of its own between sections ("qex: text"), or keeps it in its place among the
// kept sections while a SectionCapture is on.
void ReportNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A line of a kept section whose text comes in a later frame: ReportLineLater keeps its place
// (and its text until then) in the section being taken; SetLaterLine gives it its text, as long
// as the kept sections have not been printed. Without a capture the line is printed at once and
// the handle names no line.
struct LaterLine {
  std::deque<KeptSection>* sections = nullptr;
  size_t section = 0;
  size_t line = 0;
};
LaterLine ReportLineLater(const char* text);
void SetLaterLine(const LaterLine& later, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Prints a kept section (or note).
void PrintSection(const KeptSection& section);

// While one lives, sections and their lines go to the given list instead of being printed.
class SectionCapture {
 public:
  explicit SectionCapture(std::deque<KeptSection>& sections);
  ~SectionCapture();
  SectionCapture(const SectionCapture&) = delete;
  SectionCapture& operator=(const SectionCapture&) = delete;

 private:
  std::deque<KeptSection>* m_Sections;
  std::vector<std::string>* m_Lines;
};

// While one lives, report lines go to the given list (a section's figures taken at one frame
// and printed at a later one).
class LineCapture {
 public:
  explicit LineCapture(std::vector<std::string>& lines);
  ~LineCapture();
  LineCapture(const LineCapture&) = delete;
  LineCapture& operator=(const LineCapture&) = delete;

 private:
  std::vector<std::string>* m_Lines;
};

// Sections taken in one frame and printed in a later one: a tour whose figures are ready
// before the tours ahead of it have printed takes its section then (its figures are that
// frame's) and prints it in its turn, so the report keeps its order however the earlier tours'
// frame counts vary.
class HeldSections {
 public:
  bool Taken() const { return m_Taken; }
  // Runs take with its sections and lines kept, once.
  template <class Take>
  void Hold(Take take) {
    if (m_Taken) return;
    SectionCapture capture(m_Kept);
    take();
    m_Taken = true;
  }
  // Prints what was held, in order, and forgets it.
  void Print();

 private:
  bool m_Taken = false;
  std::deque<KeptSection> m_Kept;
};

// Appends ", <count> <what>" (or the first item without the comma) to a list being built,
// leaving a zero count out.
void AppendCount(std::string& list, double count, const char* what, const char* format = "%.0f");

}  // namespace tour

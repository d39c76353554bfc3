/*
 * Sends report titles and lines either to the console or into kept sections, chosen by two shared
 * pointers. Starting a section under a section capture appends it and aims the line pointer at its
 * lines, so later lines land there. The capture classes save the pointers on construction and
 * restore them on destruction, so captures must end in reverse order.
 */
#include "app/tour/report.h"

#include <cstdarg>
#include <cstdio>

#include "keel/core/debugoutput.h"

namespace tour {

namespace {

// Where lines and sections go while a capture is on.
std::vector<std::string>* g_ReportCapture = nullptr;
std::deque<KeptSection>* g_SectionCapture = nullptr;

}  // namespace

void ReportSection(const char* title) {
  if (g_SectionCapture) {
    g_SectionCapture->push_back({title, {}});
    // Appending to a deque leaves references to its elements valid, so this pointer survives later
    // sections.
    g_ReportCapture = &g_SectionCapture->back().lines;
    return;
  }
  // The console's status line (the shader count) makes way: this output does not pass it.
  Keel::EndConsoleStatus();
  std::printf("qex: %s\n", title);
}

void ReportLine(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_ReportCapture) {
    g_ReportCapture->emplace_back(text);
  } else {
    Keel::EndConsoleStatus();
    std::printf("qex:   %s\n", text);
  }
}

void ReportNote(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  ReportSection(text);
  if (g_SectionCapture) g_SectionCapture->back().note = true;
}

LaterLine ReportLineLater(const char* text) {
  LaterLine later;
  // A LineCapture inside the section redirects lines elsewhere, so the handle would name the wrong
  // list; the text is then reported as it stands.
  if (!g_SectionCapture || g_SectionCapture->empty() || g_ReportCapture != &g_SectionCapture->back().lines) {
    ReportLine("%s", text);
    return later;
  }
  later.sections = g_SectionCapture;
  later.section = g_SectionCapture->size() - 1;
  later.line = g_ReportCapture->size();
  g_ReportCapture->emplace_back(text);
  return later;
}

void SetLaterLine(const LaterLine& later, const char* format, ...) {
  // The handle holds indices, so once the list is cleared the call does nothing. The deque itself
  // must outlive the handle.
  if (!later.sections || later.section >= later.sections->size()) return;
  std::vector<std::string>& lines = (*later.sections)[later.section].lines;
  if (later.line >= lines.size()) return;
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  lines[later.line] = text;
}

void PrintSection(const KeptSection& section) {
  ReportSection(section.title.c_str());
  for (const std::string& line : section.lines) std::printf("qex:   %s\n", line.c_str());
}

SectionCapture::SectionCapture(std::deque<KeptSection>& sections)
    : m_Sections(g_SectionCapture), m_Lines(g_ReportCapture) {
  // The line pointer stays unchanged until the first ReportSection.
  g_SectionCapture = &sections;
}

SectionCapture::~SectionCapture() {
  g_SectionCapture = m_Sections;
  g_ReportCapture = m_Lines;
}

LineCapture::LineCapture(std::vector<std::string>& lines) : m_Lines(g_ReportCapture) { g_ReportCapture = &lines; }

LineCapture::~LineCapture() { g_ReportCapture = m_Lines; }

void HeldSections::Print() {
  for (const KeptSection& kept : m_Kept) {
    // Replaying through the Report functions lets an enclosing capture take the sections.
    if (kept.note) {
      ReportNote("%s", kept.title.c_str());
      continue;
    }
    ReportSection(kept.title.c_str());
    for (const std::string& line : kept.lines) ReportLine("%s", line.c_str());
  }
  m_Kept.clear();
}

// With list "3 a", count 2 and what "b", the default format gives "3 a, 2 b".
void AppendCount(std::string& list, double count, const char* what, const char* format) {
  if (count <= 0.0) return;
  char number[32];
  std::snprintf(number, sizeof(number), format, count);
  if (!list.empty()) list += ", ";
  list += number;
  list += ' ';
  list += what;
}

}  // namespace tour

/*
 * Runs objdump -p on a built file and turns its printed text into export and import tables. One
 * pass over the lines carries the section, the ordinal base and the current DLL, so a row gets its
 * meaning from the headings before it. The base must come before the names it shifts, and a DLL's
 * name before its rows.
 */
#include "pe_tables.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>

namespace wintest {

namespace {

// If the pipe can't be opened the text is empty, which ReadPeTables reports as an error; the
// command's exit status is dropped.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  pclose(pipe);
  return output;
}

}  // namespace

PeTables ReadPeTables(const std::string& dll) {
  PeTables tables;
  // With stderr merged in, objdump's own complaint ends up in the error text.
  std::string text = Run(std::string(WINTEST_OBJDUMP) + " -p '" + dll + "' 2>&1");
  // A DLL has both tables, a program only imports.
  if (text.find("Export Address Table") == std::string::npos &&
      text.find("The Import Tables") == std::string::npos) {
    tables.error = "no export or import table in the output of objdump -p " + dll + ":\n" + text;
    return tables;
  }
  static const std::regex base(R"(Ordinal Base (\d+))");
  static const std::regex slot(R"(^\s*\[\s*\d+\] \+base\[\s*\d+\] [0-9a-f]+ Export RVA)");
  static const std::regex name(R"(^\s*\[\s*(\d+)\] (\S+)\s*$)");
  static const std::regex dllName(R"(^\s*DLL Name: (\S+))");
  static const std::regex importRow(R"(^\t([0-9a-f]+)\t +(\d+) +(\S+)\s*$)");

  enum class Section { kNone, kNames, kImports } section = Section::kNone;
  int ordinalBase = 0;
  std::string currentDll;
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_search(line, m, base)) ordinalBase = std::atoi(m[1].str().c_str());
    if (line.find("The Import Tables") != std::string::npos) section = Section::kImports;
    if (line.find("[Ordinal/Name Pointer] Table") != std::string::npos) {
      section = Section::kNames;
      continue;
    }
    if (line.find("The Export Tables") != std::string::npos) section = Section::kNone;
    if (std::regex_search(line, slot)) {
      ++tables.exportSlots;
    } else if (section == Section::kNames && std::regex_match(line, m, name)) {
      // Rows show an index counted from the base: index 9 with base 1 is export number 10.
      tables.named[std::atoi(m[1].str().c_str()) + ordinalBase] = m[2];
    } else if (section == Section::kImports && std::regex_search(line, m, dllName)) {
      currentDll = m[1];
      // Creates the entry at once, so a DLL without matching rows still counts as imported.
      tables.imports[currentDll];
    } else if (section == Section::kImports && !currentDll.empty() &&
               std::regex_match(line, m, importRow)) {
      ImportEntry entry;
      unsigned long lookup = std::strtoul(m[1].str().c_str(), nullptr, 16);
      // The top bit of a 32-bit lookup value marks an import by number: 8000000a has it set, and
      // the name stays empty.
      entry.byNumber = (lookup & 0x80000000ul) != 0;
      entry.number = std::atoi(m[2].str().c_str());
      if (!entry.byNumber) entry.name = m[3];
      tables.imports[currentDll].push_back(entry);
    } else if (line.empty() && section == Section::kNames) {
      section = Section::kNone;
    }
  }
  return tables;
}

}  // namespace wintest

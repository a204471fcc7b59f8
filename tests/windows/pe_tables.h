// The export and import tables of a DLL (or the imports of a program), as objdump -p prints
// them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace wintest {

struct ImportEntry {
  bool byNumber = false;  // the import names an export number only
  int number = 0;         // the export number when byNumber, else the hint
  std::string name;       // empty when byNumber
};

struct PeTables {
  std::string error;                 // objdump could not be run or its output not read
  int exportSlots = 0;               // entries of the export address table
  std::map<int, std::string> named;  // export number -> name
  std::map<std::string, std::vector<ImportEntry>> imports;  // DLL name -> entries
};

PeTables ReadPeTables(const std::string& dll);

}  // namespace wintest

// The symbols a shared library defines in its dynamic symbol table (what nm -D
// --defined-only lists), read from the file: what another module can bind to.
#pragma once

#include <map>
#include <set>
#include <string>

struct DynamicSymbols {
  std::string error;                  // the file could not be read as an ELF library
  std::set<std::string> functions;    // the defined functions
  std::map<std::string, int> others;  // anything else defined: name -> its ELF symbol type
};

DynamicSymbols ReadDynamicSymbols(const std::string& path);

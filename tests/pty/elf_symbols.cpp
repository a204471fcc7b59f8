/*
 * Reads a whole library file into memory and sorts the symbols it defines for others into
 * functions and everything else. ReadDynamicSymbols walks from the ELF header to the section
 * headers, then to the dynamic symbol table and its linked string table, taking each of them
 * through TableAt, which checks bounds. A failure returns early with error set.
 */
#include "elf_symbols.h"

#include <link.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// A table of `count` records of T at `offset`, or nullptr when it does not fit in the file.
template <typename T>
const T* TableAt(const std::vector<char>& file, std::size_t offset, std::size_t count) {
  // The offset test comes first so the subtraction cannot wrap, and dividing avoids an overflow in
  // count * sizeof(T). With a 100-byte file, offset 40 and 24-byte records, 60 / 24 = 2 records
  // fit, so a count of 3 gives nullptr.
  if (offset > file.size() || count > (file.size() - offset) / sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(file.data() + offset);
}

}  // namespace

DynamicSymbols ReadDynamicSymbols(const std::string& path) {
  DynamicSymbols result;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
  // A file that cannot be opened reads as empty, so it fails here too.
  const auto* header = TableAt<ElfW(Ehdr)>(file, 0, 1);
  if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 ||
      header->e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
    result.error = path + ": not an ELF file of this machine's class";
    return result;
  }
  const auto* sections = TableAt<ElfW(Shdr)>(file, header->e_shoff, header->e_shnum);
  if (!sections) {
    result.error = path + ": section headers outside the file";
    return result;
  }
  for (int i = 0; i < header->e_shnum; ++i) {
    const ElfW(Shdr)& table = sections[i];
    if (table.sh_type != SHT_DYNSYM) continue;
    const std::size_t count = table.sh_size / sizeof(ElfW(Sym));
    const auto* symbols = TableAt<ElfW(Sym)>(file, table.sh_offset, count);
    if (!symbols || table.sh_link >= header->e_shnum) {
      result.error = path + ": dynamic symbol table outside the file";
      return result;
    }
    const ElfW(Shdr)& names = sections[table.sh_link];
    for (std::size_t s = 0; s < count; ++s) {
      const ElfW(Sym)& symbol = symbols[s];
      // Imports are undefined; GNU ld adds an absolute symbol naming each version node.
      if (symbol.st_shndx == SHN_UNDEF || symbol.st_shndx == SHN_ABS) continue;
      const char* text = TableAt<char>(file, names.sh_offset, names.sh_size);
      if (!text || symbol.st_name >= names.sh_size) {
        result.error = path + ": a symbol name outside the string table";
        return result;
      }
      // strnlen stops at the table's end if the last name has no terminating zero.
      const std::string name(text + symbol.st_name,
                             strnlen(text + symbol.st_name, names.sh_size - symbol.st_name));
      const int type = ELF64_ST_TYPE(symbol.st_info);  // the same field in both classes
      if (type == STT_FUNC) {
        result.functions.insert(name);
      } else {
        result.others[name] = type;
      }
    }
    return result;
  }
  result.error = path + ": no dynamic symbol table";
  return result;
}

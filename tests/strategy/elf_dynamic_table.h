// Reads what a built shared library shows its loader: the symbols it defines
// in its dynamic symbol table and the libraries it needs.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace tarvo::testing {

struct DynamicTable {
    bool ok = false;                  // false when the file is not a readable 64-bit ELF
    std::string error;                // why, when !ok
    std::set<std::string> exported;   // defined global or weak symbols of default or protected visibility
    std::vector<std::string> needed;  // DT_NEEDED entries
};

// Parses the 64-bit ELF file at path.
DynamicTable readDynamicTable(const std::string& path);

}  // namespace tarvo::testing

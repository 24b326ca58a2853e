/*
 * Loads a whole ELF file into memory and walks its section headers to collect exported symbol
 * names and needed libraries. Every structure and name is fetched through one bounds-checked byte
 * view, so offsets taken from the file are tested before use. Failures come back as text in the
 * result, whose ok flag turns true only at the very end.
 */
#include "elf_dynamic_table.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace tarvo::testing {

namespace {

// A bounds-checked view of the file's bytes.
class Bytes {
public:
    explicit Bytes(std::vector<char> data) : data_(std::move(data)) {}
    template <typename T>
    bool read(std::size_t offset, T& out) const {
        // The offset is tested first because the unsigned subtraction would otherwise wrap. With
        // 10 bytes, offset 8 and a 4-byte T, 2 remain and the read fails, leaving out untouched.
        if (offset > data_.size() || data_.size() - offset < sizeof(T)) return false;
        std::memcpy(&out, data_.data() + offset, sizeof(T));
        return true;
    }
    std::string string(std::size_t offset) const {
        if (offset >= data_.size()) return {};
        const char* p = data_.data() + offset;
        // Stops at the terminating NUL or at the end of the data, so an unterminated name is cut
        // short rather than overrun.
        return std::string(p, strnlen(p, data_.size() - offset));
    }

private:
    std::vector<char> data_;
};

}  // namespace

DynamicTable readDynamicTable(const std::string& path) {
    DynamicTable table;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        table.error = "cannot open " + path;
        return table;
    }
    const Bytes bytes(std::vector<char>(std::istreambuf_iterator<char>(in), {}));
    Elf64_Ehdr header{};
    if (!bytes.read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64) {
        table.error = path + " is not a 64-bit ELF file";
        return table;
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!bytes.read(header.e_shoff + i * header.e_shentsize, sections[i])) {
            table.error = path + ": truncated section headers";
            return table;
        }
    }
    bool sawSymbols = false;
    for (const Elf64_Shdr& s : sections) {
        // For both section types used below, sh_link is the index of the string table holding
        // their names. A symbol table skipped here doesn't count as seen.
        if (s.sh_link >= sections.size()) continue;
        const Elf64_Off strings = sections[s.sh_link].sh_offset;
        if (s.sh_type == SHT_DYNSYM) {
            sawSymbols = true;
            for (std::size_t off = 0; off + sizeof(Elf64_Sym) <= s.sh_size; off += sizeof(Elf64_Sym)) {
                Elf64_Sym sym{};
                if (!bytes.read(s.sh_offset + off, sym)) break;
                const int binding = ELF64_ST_BIND(sym.st_info);
                const int visibility = ELF64_ST_VISIBILITY(sym.st_other);
                const bool global = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
                const bool visible = visibility == STV_DEFAULT || visibility == STV_PROTECTED;
                // An undefined section index marks a symbol the library imports, not one it
                // offers.
                if (sym.st_shndx != SHN_UNDEF && global && visible) {
                    table.exported.insert(bytes.string(strings + sym.st_name));
                }
            }
        } else if (s.sh_type == SHT_DYNAMIC) {
            for (std::size_t off = 0; off + sizeof(Elf64_Dyn) <= s.sh_size; off += sizeof(Elf64_Dyn)) {
                Elf64_Dyn dyn{};
                // DT_NULL ends the dynamic array, even when the section has room for more entries.
                if (!bytes.read(s.sh_offset + off, dyn) || dyn.d_tag == DT_NULL) break;
                if (dyn.d_tag == DT_NEEDED) {
                    table.needed.push_back(bytes.string(strings + dyn.d_un.d_val));
                }
            }
        }
    }
    if (!sawSymbols) {
        table.error = path + " has no dynamic symbol table";
        return table;
    }
    table.ok = true;
    return table;
}

}  // namespace tarvo::testing

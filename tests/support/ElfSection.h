#pragma once

// Reads a section of a library's file, as a tool that lists its types without loading it does.

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Dot1x::Test {

struct StringSection {
  /// The non-empty NUL-terminated strings, in order. NUL bytes between them, as alignment leaves,
  /// are skipped.
  std::vector<std::string> strings;
  /// A data section, not a read-only one.
  bool writable = false;
};

/// The section `name` of the ELF file at `path`.
inline StringSection stringSection(std::string const& path, std::string const& name) {
  std::ifstream file(path, std::ios::binary);
  std::string const image{std::istreambuf_iterator<char>(file), {}};
  auto const at = [&image, &path]<class T>(std::size_t offset, T*) {
    if (offset + sizeof(T) > image.size()) throw std::runtime_error("truncated file: " + path);
    T value;
    std::memcpy(&value, image.data() + offset, sizeof value);
    return value;
  };

  auto const header = at(0, static_cast<Elf64_Ehdr*>(nullptr));
  auto const section = [&](std::size_t index) {
    return at(header.e_shoff + index * header.e_shentsize, static_cast<Elf64_Shdr*>(nullptr));
  };
  Elf64_Shdr const names = section(header.e_shstrndx);
  for (std::size_t index = 0; index != header.e_shnum; ++index) {
    Elf64_Shdr const candidate = section(index);
    if (image.compare(names.sh_offset + candidate.sh_name, name.size() + 1, name.c_str(),
                      name.size() + 1) != 0) {
      continue;
    }
    StringSection section{{}, (candidate.sh_flags & SHF_WRITE) != 0};
    std::string current;
    for (char const c : image.substr(candidate.sh_offset, candidate.sh_size)) {
      if (c != '\0') {
        current += c;
      } else if (!current.empty()) {
        section.strings.push_back(std::exchange(current, {}));
      }
    }
    if (!current.empty()) throw std::runtime_error("unterminated string in " + name);
    return section;
  }
  throw std::runtime_error(path + " has no section " + name);
}

}  // namespace Dot1x::Test

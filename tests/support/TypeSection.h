#pragma once

// The names that a loaded library lists in its .qen.type section, read from its file.

#include <Dot1x/startup/HwStatus.h>

#include <dlfcn.h>
#include <elf.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Dot1x::Test {

/// The qualified type names of libDot1x, in the order of the section.
inline std::vector<std::string> typeSection() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&HwStatus::_fwkType), &info) || !info.dli_fname) {
    throw std::runtime_error("libDot1x is not loaded from a file");
  }
  std::ifstream file(info.dli_fname, std::ios::binary);
  std::string const image{std::istreambuf_iterator<char>(file), {}};
  auto const at = [&image]<class T>(std::size_t offset, T*) {
    if (offset + sizeof(T) > image.size()) throw std::runtime_error("truncated library file");
    T value;
    image.copy(reinterpret_cast<char*>(&value), sizeof value, offset);
    return value;
  };

  auto const header = at(0, static_cast<Elf64_Ehdr*>(nullptr));
  auto const section = [&](std::size_t index) {
    return at(header.e_shoff + index * header.e_shentsize, static_cast<Elf64_Shdr*>(nullptr));
  };
  Elf64_Shdr const names = section(header.e_shstrndx);
  for (std::size_t index = 0; index != header.e_shnum; ++index) {
    Elf64_Shdr const candidate = section(index);
    if (image.compare(names.sh_offset + candidate.sh_name, 10, std::string(".qen.type\0", 10))) {
      continue;
    }
    std::vector<std::string> listed;
    std::string const contents = image.substr(candidate.sh_offset, candidate.sh_size);
    for (std::size_t start = 0; start < contents.size();) {
      std::size_t const end = contents.find('\0', start);
      if (end == start || end == std::string::npos) break;
      listed.push_back(contents.substr(start, end - start));
      start = end + 1;
    }
    return listed;
  }
  throw std::runtime_error("libDot1x has no .qen.type section");
}

}  // namespace Dot1x::Test

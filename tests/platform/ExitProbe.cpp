// A program that ends with models still held, in the shape that its argument names, as ordinary
// programs end: a static, a `thread_local`, a directory made from their destructors. It exits with
// 0 and prints nothing if all went well; what goes wrong after `main` returns shows as a crash, a
// sanitizer's report or a line on the standard error.

#include <support/Model.h>

#include <Qen/core/Memory.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Dot1x::Test {
namespace {

// Enough ports that the array of the root's table is a large one, and halves several times as
// they go.
constexpr int manyPorts = 600;

Qen::Ptr<Status> manyPortsStatus(Qen::Name name) {
  auto status = statusFactory(std::move(name));
  for (int number = 0; number < manyPorts; ++number) status->dot1xIntfStatusIs(port(number));
  return status;
}

constexpr bool sanitized = Qen::Memory::addressSanitizer || Qen::Memory::threadSanitizer;

int failures = 0;

void fail(char const* what) {
  std::fprintf(stderr, "%s\n", what);
  ++failures;
}

// A directory made, filled and found again at the end of a thread's or the process's life.
void useDirectories() {
  auto const dir = Qen::dirFactory("late");
  dir->entityIs("status", manyPortsStatus("late"));
  if (!dir->entity<Status>("status")) fail("a late directory lost its entity");
  if (Qen::Dir::labelled(dir->label()) != dir) fail("a late directory cannot be found");
}

// Runs its work when it is destroyed.
struct AtEnd {
  std::function<void()> work;
  ~AtEnd() { work(); }
};

// Pages that the process maps while a dying model goes, filled with a mark that nothing else
// writes.
struct Marked {
  static constexpr std::size_t count = 64;
  static constexpr unsigned char mark = 0xA5;
  std::vector<std::pair<unsigned char*, std::size_t>> pages;

  void map() {
    for (std::size_t at = 0; at < count; ++at) {
      std::size_t const bytes = std::size_t{4096} << (at % 4);
      void* const mapping =
          mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mapping == MAP_FAILED) continue;
      std::memset(mapping, mark, bytes);
      pages.emplace_back(static_cast<unsigned char*>(mapping), bytes);
    }
  }

  std::size_t overwritten() const {
    std::size_t bytes = 0;
    for (auto const& [page, size] : pages) {
      for (std::size_t at = 0; at < size; ++at) bytes += page[at] != mark;
    }
    return bytes;
  }
};

// Maps pages of its own as the first port of its root goes.
struct Mapper : Status::NotifieeConst {
  explicit Mapper(Marked& marked) : marked(marked) {}
  void onDot1xIntfStatus(Ovrix::IntfId) override {
    if (marked.pages.empty()) marked.map();
  }
  Marked& marked;
};

std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

void inThread(std::function<void()> const& work) { std::thread(work).join(); }

std::map<std::string_view, std::function<void()>> const shapes = {
    {"static", [] { static Qen::Ptr<Status> const global = manyPortsStatus("global"); }},
    {"large-static",
     [] {
       // Whose members are reached only through a bucket array mapped for it alone.
       static Qen::Ptr<Status> const global = statusFactory("global");
       for (int number = 0; number < 4000; ++number) global->dot1xIntfStatusIs(port(number));
     }},
    {"large-kept",
     [] {
       // Kept to the end and never destroyed, as a daemon keeps its tables: the leak check finds
       // its ports only through the bucket array mapped for them.
       static Qen::Ptr<Status> const& kept = *new Qen::Ptr<Status>(statusFactory("kept"));
       for (int number = 0; number < 4000; ++number) kept->dot1xIntfStatusIs(port(number));
     }},
    {"thread_local",
     [] {
       inThread([] {
         // Held from before its first port, so that what its table keeps goes first.
         thread_local Qen::Ptr<Status> mine;
         mine = manyPortsStatus("mine");
       });
     }},
    {"handed-between-threads",
     [] {
       // Made on one thread, which ends, and destroyed on another.
       Qen::Ptr<Status> handed;
       inThread([&handed] {
         thread_local Qen::Ptr<Status> const warm = manyPortsStatus("warm");
         handed = manyPortsStatus("handed");
       });
       inThread([&handed] { handed = nullptr; });
     }},
    {"dir-in-static-destructor",
     [] {
       // The labels of the main thread go before the static does.
       useDirectories();
       static AtEnd const work{useDirectories};
     }},
    {"dir-in-thread_local-destructor",
     [] {
       inThread([] {
         thread_local AtEnd const work{useDirectories};
         useDirectories();
       });
     }},
    {"mapping-meanwhile",
     [] {
       static Marked marked;
       static Qen::Ptr<Mapper> mapper;
       inThread([] {
         thread_local Qen::Ptr<Status> mine;
         mine = manyPortsStatus("mine");
         mapper = watch<Mapper>(mine, marked);
         // The root goes with the thread, and the mapper hears it.
         mapper->isWeakReferenceIs(true);
       });
       if (marked.pages.empty()) fail("no port went");
       if (std::size_t const bytes = marked.overwritten()) {
         std::fprintf(stderr, "%zu bytes of another mapping overwritten\n", bytes);
         ++failures;
       }
     }},
    {"thousand-threads",
     [] {
       auto const each = [] {
         thread_local Qen::Ptr<HostTable> table;
         table = hostTableFactory("hosts");
         for (U32 number = 0; number < 3000; ++number) {
           table->hostEntryIs(HostEntry(mac(number), 1, port(1)));
         }
       };
       // A first round lets the heap reach the size that the rest reuse.
       for (int thread = 0; thread < 20; ++thread) inThread(each);
       std::size_t const before = residentBytes();
       for (int thread = 0; thread < 1000; ++thread) inThread(each);
       std::size_t const grown = residentBytes() - std::min(residentBytes(), before);
       // Each thread's table held some 250 KB. A sanitizer keeps freed memory aside for itself.
       if (!sanitized && grown > std::size_t{4} << 20) {
         std::fprintf(stderr, "%zu bytes more resident after the threads ended\n", grown);
         ++failures;
       }
     }},
};

}  // namespace
}  // namespace Dot1x::Test

int main(int argc, char** argv) {
  using namespace Dot1x::Test;
  auto const shape = argc == 2 ? shapes.find(argv[1]) : shapes.end();
  if (shape == shapes.end()) {
    std::fprintf(stderr, "usage: %s SHAPE, where SHAPE is one of:\n", argv[0]);
    for (auto const& [name, run] : shapes) std::fprintf(stderr, "  %s\n", name.data());
    return 2;
  }
  shape->second();
  return failures == 0 ? 0 : 1;
}

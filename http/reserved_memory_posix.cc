// The native build's reservations, for the tests that run the engine here.
#include <sys/mman.h>
#include <unistd.h>

#include "http/reserved_memory.h"

namespace vorn {
namespace reserved_memory {

size_t PageSize() {
  return static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void* Reserve(size_t size) {
  void* base = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return base == MAP_FAILED ? nullptr : base;
}

bool Commit(void* base, size_t from, size_t to) {
  return mprotect(static_cast<char*>(base) + from, to - from, PROT_READ | PROT_WRITE) == 0;
}

void Release(void* base, size_t size) {
  munmap(base, size);
}

}  // namespace reserved_memory
}  // namespace vorn

/*
 * Backs the reservation calls with VirtualAlloc and VirtualFree, reserving inaccessible address
 * space first and committing ranges of it read-write later.
 */
#include <windows.h>

#include "http/reserved_memory.h"

namespace vorn {
namespace reserved_memory {

size_t PageSize() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwPageSize;
}

void* Reserve(size_t size) {
  return VirtualAlloc(nullptr, size, MEM_RESERVE, PAGE_NOACCESS);
}

bool Commit(void* base, size_t from, size_t to) {
  return VirtualAlloc(static_cast<char*>(base) + from, to - from, MEM_COMMIT, PAGE_READWRITE) !=
         nullptr;
}

void Release(void* base, size_t) {
  // MEM_RELEASE demands a size of 0 and frees the whole reservation from its base address.
  VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace reserved_memory
}  // namespace vorn

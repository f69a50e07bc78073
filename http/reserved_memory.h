// Address space reserved for one buffer and committed from its start as the
// buffer grows: committed pages come zeroed and never move, and a
// reservation costs no memory until it is committed.
#ifndef HTTP_RESERVED_MEMORY_H_
#define HTTP_RESERVED_MEMORY_H_

#include <cstddef>

namespace vorn {
namespace reserved_memory {

// The unit in which memory is committed.
size_t PageSize();
// Reserves `size` bytes of address space, none of it committed; null when
// the address space cannot be had.
void* Reserve(size_t size);
// Commits [base + from, base + to) of a reservation; `from` and `to` are
// multiples of PageSize() (or `to` the end of the reservation). False when
// the memory cannot be had.
bool Commit(void* base, size_t from, size_t to);
// Gives back a whole reservation of `size` bytes.
void Release(void* base, size_t size);

}  // namespace reserved_memory
}  // namespace vorn

#endif  // HTTP_RESERVED_MEMORY_H_

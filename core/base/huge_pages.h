// Large output memory is asked for in 2 MiB pages where the system allows it.
//
// A package of hundreds of megabytes is written once, front to back; with 4 KiB
// pages that is one page fault per 4 KiB, and the faults cost as much time as
// rendering the rows. The advice is a hint: where transparent huge pages are
// off, nothing changes.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace sorvo {

inline constexpr size_t kHugePage = size_t{2} << 20;

// Advises huge pages for the whole 2 MiB-aligned pages inside [p, p + n).
// Only worth it for memory not yet touched; a failed advice changes nothing.
inline void advise_huge_pages(void* p, size_t n) {
  if (n < 2 * kHugePage) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace sorvo

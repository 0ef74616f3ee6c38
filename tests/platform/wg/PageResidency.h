#pragma once
// Whether the memory page that holds an address is resident: how the tests see packet buffers
// give their memory back.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace wgtest {

inline bool PageResident(const void* address) {
  const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto page = reinterpret_cast<std::uintptr_t>(address) & ~(pageSize - 1);
  unsigned char state = 0;
  if (mincore(reinterpret_cast<void*>(page), pageSize, &state) != 0) return false;
  return (state & 1) != 0;
}

}  // namespace wgtest

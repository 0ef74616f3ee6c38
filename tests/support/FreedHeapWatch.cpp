/*
 * Copies heap blocks as they are freed, so that their last contents can be searched later. The
 * replaced operator delete forms all go through Release, which appends the block to the current
 * Graveyard before calling free. A watch on one thread is found through a thread-local pointer and
 * needs no lock; a watch on every thread is found through an atomic pointer and copies under a
 * mutex. Stop clears both pointers, while lastWatch keeps the copies for Freed and Blocks until
 * the destructor.
 */
#include "support/FreedHeapWatch.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace testsupport {
namespace {

// The copies live in malloc'd memory of their own, outside operator new, so that keeping them
// does not feed the watch.
struct Graveyard {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t blocks = 0;

  // The extra byte is for the terminator. Growth doubles the need: a first block of 24 bytes needs
  // 25, so 50 are reserved.
  void Keep(const void* block, std::size_t n) {
    if (size + n + 1 > capacity) {
      const std::size_t grown = (size + n + 1) * 2;
      char* next = static_cast<char*>(std::realloc(bytes, grown));
      if (next == nullptr) std::abort();
      bytes = next;
      capacity = grown;
    }
    std::memcpy(bytes + size, block, n);
    size += n;
    bytes[size++] = '\0';  // a needle never spans two blocks
    ++blocks;
  }
  void Clear() {
    std::free(bytes);
    *this = {};
  }
};

thread_local Graveyard* watching = nullptr;
// The watch of every thread; its mutex keeps the copies whole and lets Stop wait out a copy.
std::atomic<Graveyard*> watchingAll{nullptr};
std::mutex allMutex;
Graveyard* lastWatch = nullptr;

void* Allocate(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateAligned(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc is given a multiple of the alignment: n = 40 with a = 32 becomes 71 / 32 * 32 =
  // 64.
  void* p = std::aligned_alloc(a, (n + a - 1) / a * a);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void Release(void* p) {
  if (p == nullptr) return;
  if (Graveyard* g = watching) {
    watching = nullptr;  // the copy itself must not be watched
    // The usable size can exceed the size asked for, so the copy covers the whole block. It must
    // come before free, after which the bytes may not be read.
    g->Keep(p, malloc_usable_size(p));
    watching = g;
  } else if (watchingAll.load() != nullptr) {
    std::lock_guard lock(allMutex);
    // Loaded again under the lock, since Stop may have cleared the pointer after the first check
    // and the Graveyard could be gone.
    if (Graveyard* all = watchingAll.load()) all->Keep(p, malloc_usable_size(p));
  }
  std::free(p);
}

}  // namespace

FreedHeapWatch::FreedHeapWatch(Scope scope) {
  lastWatch = new Graveyard();
  if (scope == Scope::kThisThread) {
    watching = lastWatch;
  } else {
    watchingAll.store(lastWatch);
  }
}

FreedHeapWatch::~FreedHeapWatch() {
  // Stopping comes first, so that no thread is still copying into the Graveyard and its own
  // delete, which also passes through Release, is not watched.
  Stop();
  lastWatch->Clear();
  delete lastWatch;
}

void FreedHeapWatch::Stop() {
  // This pointer is thread-local, so a watch on one thread has to be stopped on the thread that
  // began it.
  watching = nullptr;
  std::lock_guard lock(allMutex);
  watchingAll.store(nullptr);
}

bool FreedHeapWatch::Freed(std::string_view needle) const {
  const Graveyard* g = lastWatch;
  if (needle.empty() || g->size < needle.size()) return false;
  return memmem(g->bytes, g->size, needle.data(), needle.size()) != nullptr;
}

std::size_t FreedHeapWatch::Blocks() const { return lastWatch->blocks; }

}  // namespace testsupport

void* operator new(std::size_t n) { return testsupport::Allocate(n); }
void* operator new[](std::size_t n) { return testsupport::Allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return std::malloc(n == 0 ? 1 : n); }
void* operator new(std::size_t n, std::align_val_t a) { return testsupport::AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return testsupport::AllocateAligned(n, a); }
void operator delete(void* p) noexcept { testsupport::Release(p); }
void operator delete[](void* p) noexcept { testsupport::Release(p); }
void operator delete(void* p, std::size_t) noexcept { testsupport::Release(p); }
void operator delete[](void* p, std::size_t) noexcept { testsupport::Release(p); }
void operator delete(void* p, std::align_val_t) noexcept { testsupport::Release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { testsupport::Release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { testsupport::Release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { testsupport::Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { testsupport::Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { testsupport::Release(p); }

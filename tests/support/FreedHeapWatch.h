#pragma once
// Keeps what the watching thread hands back to the heap, so a test can show that no secret is left
// in freed memory. Replaces the global operator new and delete of the binary that compiles
// FreedHeapWatch.cpp into it (list it among the test's SOURCES); only that binary's tests pay for it.
#include <string>
#include <string_view>

namespace testsupport {

class FreedHeapWatch {
 public:
  enum class Scope { kThisThread, kEveryThread };

  // Watches the calling thread, or every thread (for work a server thread does), until destroyed:
  // each block freed is copied before it goes. One watch at a time.
  explicit FreedHeapWatch(Scope scope = Scope::kThisThread);
  ~FreedHeapWatch();
  FreedHeapWatch(const FreedHeapWatch&) = delete;
  FreedHeapWatch& operator=(const FreedHeapWatch&) = delete;

  // Ends the watch; what was kept stays for the questions below. Stop before making texts that hold
  // the needles, or their own release would be counted.
  void Stop();

  // True when some freed block held the needle.
  bool Freed(std::string_view needle) const;
  // How many blocks were freed while watching (to show the watch saw the work).
  std::size_t Blocks() const;
};

}  // namespace testsupport

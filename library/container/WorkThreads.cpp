/*
 * Starts `count` threads running `work` and appends each to `threads`; if one cannot be created,
 * returns false and keeps those already started in the vector.
 */
#include "WorkThreads.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "LQOS.h"

namespace limpet::detail {

bool StartWorkThreads(std::vector<std::thread>& threads, int32_t count, const std::function<void()>& work) {
  const os::TTerminationSignalsHeld held;
  try {
    // A negative count reserves and starts nothing.
    threads.reserve(threads.size() + static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace limpet::detail

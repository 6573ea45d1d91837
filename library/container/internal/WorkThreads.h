// Starting the threads that binding works on beside the writer.
#pragma once

#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace limpet::detail {

// Starts `count` threads that run `work`, into `threads`. They take no
// termination signal meant for the program: those reach the calling thread,
// which may be waiting on a source that is a pipe. Returns false when not
// all of them could start (no memory for a stack, a limit on threads): the
// system is short, and the caller ends those that did and does the work on
// its own thread.
bool StartWorkThreads(std::vector<std::thread>& threads, int32_t count, const std::function<void()>& work);

}  // namespace limpet::detail

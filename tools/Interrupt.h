// Ending a command on request (implemented with the system services,
// SystemPosix.cpp). The first SIGINT, SIGTERM or SIGHUP is noted
// and the running operation is ended at its next step, or at once when it
// waits for another process (the library then removes whatever it had
// begun, so no partial or temporary file remains); a second one ends the
// program at once.
#pragma once

#include <exception>

namespace limpet::cli {

// Raised at a step of an operation once a signal asked the program to end.
class EInterrupted : public std::exception {
 public:
  explicit EInterrupted(int signal) noexcept : FSignal(signal) {}
  int Signal() const noexcept { return FSignal; }
  const char* what() const noexcept override { return "interrupted"; }

 private:
  int FSignal;
};

// Installs the handlers for its lifetime.
class TInterruptHandling {
 public:
  TInterruptHandling();
  ~TInterruptHandling();
  TInterruptHandling(const TInterruptHandling&) = delete;
  TInterruptHandling& operator=(const TInterruptHandling&) = delete;
};

// Raises EInterrupted when a signal has asked the program to end.
void CheckInterrupted();
// The signal that asked the program to end, or 0. Once one has, the
// library's file operations fail at once (InterruptFileOperations), also
// one that the signal found waiting for another process (a FIFO, a pipe):
// whatever error an operation then raises stands for the signal.
int PendingInterrupt();

// Says that the command's result has taken its name (the file it edits is
// the new one): a signal no longer ends the command, which reports what it
// did and ends with success, and the library's file operations work again
// for that report.
void MarkResultInPlace();

// Whether a progress bar is on the terminal now: a second signal, which
// ends the program at once, wipes it first.
void SetBarShown(bool shown);

// Ends the program the way `signal` would have, now that the operation has
// cleaned up: the parent sees the signal as the cause.
[[noreturn]] void DieBySignal(int signal);

}  // namespace limpet::cli

/*
 * Catches SIGINT, SIGTERM and SIGHUP while a TInterruptHandling lives, and notes the first signal
 * in GPending so that CheckInterrupted can raise EInterrupted at the operation's next step. A
 * second signal restores the default action and raises it again at once.
 */
#include "Interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace limpet::cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t GPending = 0;
struct sigaction GSaved[sizeof kSignals / sizeof kSignals[0]];

void Note(int signal) {
  if (GPending != 0) {
    // Asked twice: no more waiting for the next step.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    return;
  }
  GPending = signal;
}

}  // namespace

TInterruptHandling::TInterruptHandling() {
  struct sigaction action {};
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SA_RESTART lets interrupted system calls resume, so the signal is acted on at the next check
  // rather than as a failed read or write.
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &action, &GSaved[i]);
}

TInterruptHandling::~TInterruptHandling() {
  for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) sigaction(kSignals[i], &GSaved[i], nullptr);
}

void CheckInterrupted() {
  if (GPending != 0) throw EInterrupted(GPending);
}

void DieBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  // The signal may be blocked here, for instance when this runs inside its handler, and raise
  // would then not deliver it.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  // Reached only if the raised signal did not end the process.
  std::_Exit(128 + signal);
}

}  // namespace limpet::cli

#include "Console.h"

#include <iostream>
#include <streambuf>

#include "LQSysUtils.h"
#include "Progress.h"
#include "System.h"
#include "Tool.h"

namespace limpet::cli {

namespace {

// std::cout's buffer: writes through WriteStandard, and after a failed
// write keeps its state and drops further bytes (the command is ended at
// its next line or at its end).
class TOutputBuffer : public std::streambuf {
 public:
  TOutputBuffer() { setp(FBuffer, FBuffer + sizeof FBuffer); }
  TWriteResult State() const noexcept { return FState; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const size_t count = static_cast<size_t>(pptr() - pbase());
    if (count > 0 && FState == wrDone) FState = WriteStandard(ssOutput, pbase(), count);
    setp(FBuffer, FBuffer + sizeof FBuffer);
    return FState == wrDone;
  }

  char FBuffer[16384];
  TWriteResult FState = wrDone;  // how the writes went so far
};

// Never destroyed: std::cout writes through it until the very end of the
// process, after the destructors of this file's objects have run.
TOutputBuffer& GOutput = *new TOutputBuffer();
bool GQuiet = false;
TProgressBar* GBar = nullptr;  // the bar on the terminal now, if any

void WipeBar() {
  if (GBar != nullptr) GBar->Clear();
}

}  // namespace

void InstallStandardOutput() { std::cout.rdbuf(&GOutput); }

void FlushStandardOutput() {
  std::cout.flush();
  switch (GOutput.State()) {
    case wrDone: return;
    case wrClosed: throw EOutputClosed();
    case wrFailed: break;
  }
  // Said once: later flushes find the same state.
  static bool reported = false;
  if (reported) return;
  reported = true;
  throw EToolError("cannot write to standard output: " + LastWriteError());
}

void SetQuiet(bool quiet) { GQuiet = quiet; }

bool Quiet() { return GQuiet; }

void PrintLine(const std::string& line) {
  const bool shared = GBar != nullptr && IsTerminal(ssOutput);
  if (shared) WipeBar();
  std::cout << line << '\n';
  // On a shared terminal the line must be out before the bar comes back.
  if (shared || GOutput.State() != wrDone) FlushStandardOutput();
}

void PrintReport(const std::string& line) {
  if (!GQuiet) PrintLine(line);
}

namespace {

void PrintToError(const std::string& text) {
  WipeBar();
  // What standard output holds comes first on a shared terminal; its own
  // failure is reported at the end of the command.
  std::cout.flush();
  WriteStandard(ssError, text.data(), text.size());
}

}  // namespace

// Messages quote stored names escaped already; whatever else they carry
// (a file name from a folder tree, a system's text) cannot reach the
// terminal raw either. Backslashes stay: they are not escapes here.
void PrintError(const std::string& message) {
  PrintToError("limpet: " + EscapeText(message, /*escapeBackslash=*/false) + "\n");
}

void PrintWarning(const std::string& message) {
  PrintToError("limpet: warning: " + EscapeText(message, /*escapeBackslash=*/false) + "\n");
}

void PrintNote(const std::string& line) { PrintToError(line + "\n"); }

void SetActiveBar(TProgressBar* bar) { GBar = bar; }

}  // namespace limpet::cli

#include "Progress.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "Console.h"
#include "Interrupt.h"
#include "System.h"

namespace limpet::cli {

namespace {

// Terminals that do not tell their width are taken to be this wide.
constexpr int kDefaultColumns = 80;
// The shortest time between two drawings of a bar.
constexpr double kRedrawSeconds = 0.1;

void WriteToTerminal(const std::string& text) { WriteStandard(ssError, text.data(), text.size()); }

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TProgressBar::TProgressBar(std::string label, int64_t total)
    : FLabel(std::move(label)),
      FTotal(total),
      FStart(std::chrono::steady_clock::now()),
      FActive(total > kProgressThreshold && !Quiet() && IsTerminal(ssError)) {
  if (!FActive) return;
  SetActiveBar(this);
  Draw(0);
}

TProgressBar::~TProgressBar() {
  if (!FActive) return;
  Clear();
  SetActiveBar(nullptr);
}

void TProgressBar::Clear() {
  if (!FActive || FLastPermille < 0) return;
  WriteToTerminal("\r\033[K");
  SetBarShown(false);
  FLastPermille = -1;
}

void TProgressBar::Show(int64_t done) {
  if (FActive) Draw(std::clamp<int64_t>(done, 0, FTotal));
}

void TProgressBar::Draw(int64_t done) {
  const int permille = static_cast<int>(done * 1000 / std::max<int64_t>(FTotal, 1));
  // Drawn again when the share done changes, and each second for the
  // time left.
  const double seconds = SecondsSince(FStart);
  if (permille == FLastPermille && static_cast<int64_t>(seconds) == FLastSecond) return;
  // At most ten times a second, but at once where nothing is shown, and
  // when the work is done.
  if (FLastPermille >= 0 && done != FTotal && seconds - FLastDrawn < kRedrawSeconds) return;
  FLastDrawn = seconds;
  FLastPermille = permille;
  FLastSecond = static_cast<int64_t>(seconds);
  const int columns = TerminalColumns();
  SetBarShown(true);
  std::string line("\r");
  line.append(ProgressLine(FLabel, done, FTotal, columns > 0 ? columns : kDefaultColumns, seconds)).append("\033[K");
  WriteToTerminal(line);
}

}  // namespace limpet::cli

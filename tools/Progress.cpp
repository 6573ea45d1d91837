#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "Console.h"
#include "Interrupt.h"
#include "System.h"

namespace limpet::cli {

namespace {

// Terminals that do not tell their width are taken to be this wide.
constexpr int kDefaultColumns = 80;
// A bar narrower than this says too little to be worth drawing.
constexpr int kMinimumBar = 10;

std::string Mebibytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

void WriteToTerminal(const std::string& text) { WriteStandard(ssError, text.data(), text.size()); }

}  // namespace

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, int columns) {
  const int permille = static_cast<int>(done * 1000 / std::max<int64_t>(total, 1));
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
  const std::string sizes = " " + Mebibytes(done) + "/" + Mebibytes(total) + " MiB";
  // Never the last column: writing there makes some terminals wrap.
  const int room = columns - 1;
  std::string head = label + " ";
  std::string tail = " " + std::string(percent) + sizes;
  const auto barWidth = [&] { return room - static_cast<int>(head.size() + tail.size()) - 2; };
  if (barWidth() < kMinimumBar) tail = " " + std::string(percent);
  if (barWidth() < kMinimumBar) head.clear();
  const int width = barWidth();
  if (width < kMinimumBar) return std::string(percent).substr(0, static_cast<size_t>(std::max(room, 0)));
  const int filled = permille * width / 1000;
  return head + "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]" + tail;
}

TProgressBar::TProgressBar(std::string label, int64_t total)
    : FLabel(std::move(label)),
      FTotal(total),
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
  if (permille == FLastPermille) return;
  FLastPermille = permille;
  const int columns = TerminalColumns();
  SetBarShown(true);
  WriteToTerminal("\r" + ProgressLine(FLabel, done, FTotal, columns > 0 ? columns : kDefaultColumns) + "\033[K");
}

}  // namespace limpet::cli

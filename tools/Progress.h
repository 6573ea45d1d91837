// Progress bars on standard error, for work large enough to wait for.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace limpet::cli {

// Work of more bytes than this shows a bar.
inline constexpr int64_t kProgressThreshold = 8 * 1024 * 1024;

// A bar on its own line of standard error, only when that is a terminal,
// the command is not quiet and the work is above the threshold; otherwise it
// draws nothing. It is as wide as the terminal (less one column, so that the
// terminal never wraps it) and gives up its sizes, then its label, on
// narrow ones. Output lines and messages wipe it first (Console.h); it is
// wiped when it goes away. One bar at a time.
class TProgressBar {
 public:
  TProgressBar(std::string label, int64_t total);
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  bool Active() const noexcept { return FActive; }
  // Shows `done` of the total (values outside 0..total are clamped).
  void Show(int64_t done);
  // Wipes the bar off its line; the next Show draws it again.
  void Clear();

 private:
  void Draw(int64_t done);

  std::string FLabel;
  int64_t FTotal;
  std::chrono::steady_clock::time_point FStart;  // for the rate
  bool FActive;            // whether the bar draws at all
  int FLastPermille = -1;  // what is on the screen, -1 for nothing
  int64_t FLastSecond = -1;  // the whole seconds when it was drawn
  double FLastDrawn = 0;     // the seconds when it was drawn
};

// The line of a bar `columns` wide after `seconds` of work: the label, the
// bar, the percentage, the sizes and, from the first second on, the rate
// and the time left ("binding [###...]  45% 12.0/26.7 MiB 8.0 MiB/s 0:02
// left"). Where there is no room it drops the rate and time, then the
// sizes, then the label.
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, int columns, double seconds);

}  // namespace limpet::cli

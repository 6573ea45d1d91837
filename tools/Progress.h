// Progress bars on standard error, for work large enough to wait for.
#pragma once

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
  bool FActive;           // whether the bar draws at all
  int FLastPermille = -1; // what is on the screen, -1 for nothing
};

// The line of a bar `columns` wide: the label, the bar, the percentage and
// the sizes, dropping the sizes and then the label when there is no room.
std::string ProgressLine(const std::string& label, int64_t done, int64_t total, int columns);

}  // namespace limpet::cli

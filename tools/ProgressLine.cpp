// The text of a progress bar, apart from the terminal it is drawn on.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Progress.h"

namespace limpet::cli {

namespace {

// A bar narrower than this says too little to be worth drawing.
constexpr int kMinimumBar = 10;
// The rate is shown once the work has gone on this long.
constexpr double kRateAfterSeconds = 1.0;

std::string Mebibytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
  return text;
}

// "0:07", "12:34", "1:02:03".
std::string Duration(int64_t seconds) {
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string ProgressLine(const std::string& label, int64_t done, int64_t total, int columns, double seconds) {
  const int permille = static_cast<int>(done * 1000 / std::max<int64_t>(total, 1));
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", permille / 10);
  // Appended piece by piece: GCC 12 warns wrongly about a C string
  // joined to a temporary string.
  std::string sizes(" ");
  sizes.append(Mebibytes(static_cast<double>(done))).append("/");
  sizes.append(Mebibytes(static_cast<double>(total))).append(" MiB");
  std::string speed;
  if (seconds >= kRateAfterSeconds && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    speed.append(" ").append(Mebibytes(rate)).append(" MiB/s");
    if (done < total) {
      const double left = std::ceil(static_cast<double>(total - done) / rate);
      speed.append(" ").append(Duration(static_cast<int64_t>(left))).append(" left");
    }
  }
  // Never the last column: writing there makes some terminals wrap.
  const int room = columns - 1;
  std::string head = label;
  head.append(" ");
  std::string tail(" ");
  tail.append(percent);
  const std::string shortest = tail;
  tail.append(sizes).append(speed);
  const auto barWidth = [&] { return room - static_cast<int>(head.size() + tail.size()) - 2; };
  if (barWidth() < kMinimumBar) tail = shortest + sizes;
  if (barWidth() < kMinimumBar) tail = shortest;
  if (barWidth() < kMinimumBar) head.clear();
  const int width = barWidth();
  if (width < kMinimumBar) return std::string(percent).substr(0, static_cast<size_t>(std::max(room, 0)));
  const int filled = permille * width / 1000;
  return head.append("[")
      .append(static_cast<size_t>(filled), '#')
      .append(static_cast<size_t>(width - filled), '.')
      .append("]")
      .append(tail);
}

}  // namespace limpet::cli

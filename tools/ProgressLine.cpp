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
  const std::string sizes =
      " " + Mebibytes(static_cast<double>(done)) + "/" + Mebibytes(static_cast<double>(total)) + " MiB";
  std::string speed;
  if (seconds >= kRateAfterSeconds && done > 0) {
    const double rate = static_cast<double>(done) / seconds;
    speed = " " + Mebibytes(rate) + " MiB/s";
    if (done < total) {
      speed += " " + Duration(static_cast<int64_t>(std::ceil(static_cast<double>(total - done) / rate))) + " left";
    }
  }
  // Never the last column: writing there makes some terminals wrap.
  const int room = columns - 1;
  std::string head = label + " ";
  std::string tail = " " + std::string(percent) + sizes + speed;
  const auto barWidth = [&] { return room - static_cast<int>(head.size() + tail.size()) - 2; };
  if (barWidth() < kMinimumBar) tail = " " + std::string(percent) + sizes;
  if (barWidth() < kMinimumBar) tail = " " + std::string(percent);
  if (barWidth() < kMinimumBar) head.clear();
  const int width = barWidth();
  if (width < kMinimumBar) return std::string(percent).substr(0, static_cast<size_t>(std::max(room, 0)));
  const int filled = permille * width / 1000;
  return head + "[" + std::string(static_cast<size_t>(filled), '#') +
         std::string(static_cast<size_t>(width - filled), '.') + "]" + tail;
}

}  // namespace limpet::cli

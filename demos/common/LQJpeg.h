// The JPEG image of the demo programs: JPEG data decoded by libjpeg into
// 8-bit RGB pixels, ready to be drawn unscaled. The data are read piece by
// piece through SDL's reading interface (SDL_RWops), as SDL programs load
// their pictures, never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "LQObject.h"
#include "LQSysUtils.h"

struct SDL_RWops;

namespace limpet {

class TStream;

// Raised when JPEG data cannot be decoded; the message is libjpeg's.
LIMPET_DECLARE_ERROR(EJPEG, Exception)

class TJPEGImage : public TObject {
  LIMPET_CLASS(TJPEGImage)
 public:
  TJPEGImage() noexcept = default;

  // True while no picture is loaded.
  bool Empty() const noexcept { return FWidth == 0; }
  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  // Rows from top to bottom, each Width * 3 bytes (red, green, blue per
  // pixel) with no padding; null while empty.
  const uint8_t* Pixels() const noexcept { return FPixels.empty() ? nullptr : FPixels.data(); }

  // Decodes the JPEG data that `source` gives from its position on
  // (grey-scale pictures come out as RGB). Data that do not decode raise
  // EJPEG and leave the picture as it was; data that end early give the
  // picture as far as they go. An error of reading the source (of an
  // SDL_RWops made by RWFromStream: a damaged entry) is raised as it is,
  // and the picture stays as it was.
  void LoadFromRWops(SDL_RWops& source);
  // The same from the stream's position, through an SDL_RWops over it.
  void LoadFromStream(TStream& stream);
  void LoadFromFile(const std::string& fileName);
  // Drops the picture.
  void Clear() noexcept;

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::vector<uint8_t> FPixels;
};

}  // namespace limpet

#include "LQJpeg.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <memory>

#include <SDL.h>
#include <jpeglib.h>
#include <jerror.h>

#include "LQRWops.h"
#include "LQStreams.h"

namespace limpet {

LIMPET_DEFINE_CLASS(TJPEGImage, TObject)

namespace {

// libjpeg reports a fatal error through error_exit, which must not return:
// it jumps back to the decoder with the message kept here. Warnings (such as
// data that ends early) are not errors: the picture decodes as far as it
// goes, so output_message stays silent.
struct TDecoder {
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void ErrorExit(j_common_ptr info) {
  auto* decoder = reinterpret_cast<TDecoder*>(reinterpret_cast<j_decompress_ptr>(info));
  (*info->err->format_message)(info, decoder->message);
  std::longjmp(decoder->jump, 1);
}

void OutputMessage(j_common_ptr) {}

// libjpeg's data source over an SDL_RWops, read in pieces. At the end of
// the data it hands out an end-of-image marker, as libjpeg's own sources
// do, so that a picture cut short decodes as far as it goes; a read that
// failed (RWopsError) stops the decoding instead.
struct TSource {
  jpeg_source_mgr manager;
  SDL_RWops* rw;
  bool started;  // some data were read
  JOCTET buffer[65536];
};

void InitSource(j_decompress_ptr) {}

boolean FillInputBuffer(j_decompress_ptr info) {
  auto* source = reinterpret_cast<TSource*>(info->src);
  const size_t got = SDL_RWread(source->rw, source->buffer, 1, sizeof source->buffer);
  if (got == 0) {
    if (RWopsError(*source->rw)) ERREXIT(info, JERR_FILE_READ);
    if (!source->started) ERREXIT(info, JERR_INPUT_EMPTY);
    WARNMS(info, JWRN_JPEG_EOF);
    static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
    source->manager.next_input_byte = kEndOfImage;
    source->manager.bytes_in_buffer = sizeof kEndOfImage;
    return TRUE;
  }
  source->started = true;
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = got;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto* source = reinterpret_cast<TSource*>(info->src);
  while (count > static_cast<long>(source->manager.bytes_in_buffer)) {
    count -= static_cast<long>(source->manager.bytes_in_buffer);
    FillInputBuffer(info);
  }
  source->manager.next_input_byte += count;
  source->manager.bytes_in_buffer -= static_cast<size_t>(count);
}

void TermSource(j_decompress_ptr) {}

struct TDecoded {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Decodes into `out`; false with decoder.message set when libjpeg fails.
// Everything that lives across the jump is owned by the caller, so the jump
// skips no destructor.
bool Decode(TDecoder& decoder, TSource& source, TDecoded& out) {
  j_decompress_ptr info = &decoder.info;
  info->err = jpeg_std_error(&decoder.errors);
  decoder.errors.error_exit = ErrorExit;
  decoder.errors.output_message = OutputMessage;
  if (setjmp(decoder.jump) != 0) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  source.manager.init_source = InitSource;
  source.manager.fill_input_buffer = FillInputBuffer;
  source.manager.skip_input_data = SkipInputData;
  source.manager.resync_to_restart = jpeg_resync_to_restart;
  source.manager.term_source = TermSource;
  source.manager.next_input_byte = nullptr;
  source.manager.bytes_in_buffer = 0;
  info->src = &source.manager;
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  try {
    out.width = static_cast<int32_t>(info->output_width);
    out.height = static_cast<int32_t>(info->output_height);
    out.pixels.resize(static_cast<size_t>(info->output_width) * info->output_height * 3);
  } catch (...) {
    jpeg_destroy_decompress(info);
    throw;
  }
  const size_t stride = static_cast<size_t>(info->output_width) * 3;
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = out.pixels.data() + info->output_scanline * stride;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  jpeg_destroy_decompress(info);
  return true;
}

}  // namespace

void TJPEGImage::LoadFromRWops(SDL_RWops& rw) {
  auto decoder = std::make_unique<TDecoder>();
  auto source = std::make_unique<TSource>();
  source->rw = &rw;
  source->started = false;
  TDecoded decoded;
  const bool decodedWell = Decode(*decoder, *source, decoded);
  // A failed read explains what the decoder found (or missed).
  if (const std::exception_ptr error = RWopsError(rw)) std::rethrow_exception(error);
  if (!decodedWell) throw EJPEG(decoder->message);
  FWidth = decoded.width;
  FHeight = decoded.height;
  FPixels.swap(decoded.pixels);
}

void TJPEGImage::LoadFromStream(TStream& stream) { LoadFromRWops(*RWFromStream(stream)); }

void TJPEGImage::LoadFromFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TJPEGImage::Clear() noexcept {
  FWidth = 0;
  FHeight = 0;
  FPixels.clear();
  FPixels.shrink_to_fit();
}

}  // namespace limpet

/*
 * Shows, in run mode, the pictures bound to the executable named by FExeName one after another,
 * each centred on a black borderless maximised window, and closes on any key, click or mouse
 * movement. FormCreate decides the mode from the parameters, builds the extractor's file list and
 * starts the timer only when that list has entries. Each timer tick opens the file again, finds
 * the current entry by name, decodes it into FImage through an SDL_RWops and asks for a repaint,
 * which FormPaint answers by drawing FImage.
 */
#include "MainFrm.h"

#include <cstdlib>
#include <utility>

#include "LQBoundInfo.h"
#include "LQExcept.h"
#include "LQRWops.h"
#include "LQStreams.h"

namespace limpet::nightfall {

LIMPET_DEFINE_CLASS(TMainForm, TForm)

bool IsRunMode(const std::vector<std::string>& params) {
  // No parameters count as run mode; two or more never do.
  if (params.empty()) return true;
  if (params.size() != 1) return false;
  std::string arg = params[0];
  for (char& c : arg) {
    // ASCII-only lowercasing of a copy, so "/S", "S" and "-S" match as well and FParams stays
    // unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return arg == "/s" || arg == "s" || arg == "-s";
}

TMainForm::TMainForm(std::vector<std::string> params) : FParams(std::move(params)), FTimer(*this) {
  SetName("MainForm");
  SetCaption("MainForm");
  SetColor(clBlack);
  SetBorderStyle(bsNone);
  SetWindowState(wsMaximized);
  // Off until FormCreate finds entries, so no tick runs outside run mode or with an empty list.
  FTimer.SetEnabled(false);
  FTimer.SetInterval(1000);
  FTimer.SetOnTimer(TNotifyEvent::Bind(this, &TMainForm::TimerTimer));
  SetOnCreate(TNotifyEvent::Bind(this, &TMainForm::FormCreate));
  SetOnDestroy(TNotifyEvent::Bind(this, &TMainForm::FormDestroy));
  SetOnKeyDown(TKeyEvent::Bind(this, &TMainForm::FormKeyDown));
  SetOnMouseDown(TMouseEvent::Bind(this, &TMainForm::FormMouseDown));
  SetOnMouseMove(TMouseMoveEvent::Bind(this, &TMainForm::FormMouseMove));
  SetOnPaint(TNotifyEvent::Bind(this, &TMainForm::FormPaint));
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(TObject*) {
  const bool runMode = IsRunMode(FParams);
  // Outside run mode both stay null, which makes TimerTimer and FormPaint do nothing.
  FExtractor.reset();
  FImage.reset();
  if (!runMode) return;
  FExtractor = std::make_unique<TExtractFromEXE>();
  FExtractor->SetFileName(FExeName);
  FExtractor->ExtractToFileList();
  FIndex = 0;
  FImage = std::make_unique<TJPEGImage>();
  FTimer.SetEnabled(FExtractor->FileList().Count() > 0);
}

void TMainForm::TimerTimer(TObject*) {
  if (FExtractor == nullptr || FExtractor->FileList().Count() == 0 || FImage == nullptr) return;
  TFileList& list = FExtractor->FileList();
  // Wraps the index: with 3 entries the ticks show 0, 1, 2; then FIndex is 3, so the next tick
  // shows 0 again.
  if (FIndex < 0 || FIndex >= list.Count()) FIndex = 0;
  // The file is read afresh at every tick, and the picture in place: the
  // first entry with the name, piece by piece as the decoder asks for it.
  const std::string name = list.Items(FIndex)->Name();
  TBoundReader reader(FExtractor->FileName());
  const int32_t index = reader.Find(name);
  if (index < 0) throw ELQFileEntryNotFound("Cannot find the file entry with the specified name.");
  // Declared after reader, so the picture's SDL_RWops is closed, deleting the opened stream,
  // before the reader goes.
  const TRWopsPtr picture = RWFromStream(reader.Open(index, ImagePassword));
  // When this raises, FIndex is not advanced, so the next tick tries the same entry again.
  FImage->LoadFromRWops(*picture);
  ++FIndex;
  Invalidate();
}

void TMainForm::FormPaint(TObject*) {
  if (FImage == nullptr || FImage->Empty()) return;
  // Integer division truncates toward zero: a picture larger than the
  // window gets negative coordinates and is cut off evenly on both sides.
  const int32_t x = (Width() - FImage->Width()) / 2;
  const int32_t y = (Height() - FImage->Height()) / 2;
  Canvas().Draw(x, y, *FImage);
}

void TMainForm::FormKeyDown(TObject*, uint16_t&, TShiftState) { Close(); }

void TMainForm::FormMouseDown(TObject*, TMouseButton, TShiftState, int32_t, int32_t) { Close(); }

void TMainForm::FormMouseMove(TObject*, TShiftState, int32_t x, int32_t y) {
  // A zero coordinate means no position has been recorded yet, so the first move only records one;
  // after that, a move of more than 5 pixels in either axis closes, e.g. from (100,100) to
  // (106,100), but not to (105,105).
  if (FMouseX != 0 && FMouseY != 0 &&
      (std::llabs(int64_t{FMouseX} - x) > 5 || std::llabs(int64_t{FMouseY} - y) > 5)) {
    Close();
  }
  FMouseX = x;
  FMouseY = y;
}

// The image goes before the extractor, the reverse of the order FormCreate makes them in.
void TMainForm::FormDestroy(TObject*) {
  FImage.reset();
  FExtractor.reset();
}

}  // namespace limpet::nightfall

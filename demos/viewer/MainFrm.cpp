#include "MainFrm.h"

#include "LQBoundInfo.h"
#include "LQRWops.h"
#include "LQStreams.h"

namespace limpet::lantern {

LIMPET_DEFINE_CLASS(TMainForm, TForm)

TMainForm::TMainForm(TInitialWindow initialWindow) {
  SetName("MainForm");
  SetCaption(MainCaption);
  SetColor(clBtnFace);
  SetBorderStyle(bsSizeable);
  if (initialWindow == TInitialWindow::Maximised) {
    SetWindowState(wsMaximized);
    SetBounds(207, 144, 437, 313);
  } else {
    SetWindowState(wsNormal);
    SetBounds(196, 113, 544, 375);
  }
  SetOnCreate(TNotifyEvent::Bind(this, &TMainForm::FormCreate));
  SetOnDestroy(TNotifyEvent::Bind(this, &TMainForm::FormDestroy));
  SetOnPaint(TNotifyEvent::Bind(this, &TMainForm::FormPaint));
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(TObject*) {
  FImage = std::make_unique<TJPEGImage>();
  // An empty name: the running program's own executable. The picture is
  // read in place, piece by piece, as the decoder asks for it.
  TBoundReader reader(FExeName);
  if (!reader.Info().Entries.empty()) {
    const TRWopsPtr picture = RWFromStream(reader.Open(0, ImagePassword));
    FImage->LoadFromRWops(*picture);
  }
}

void TMainForm::FormDestroy(TObject*) { FImage.reset(); }

void TMainForm::FormPaint(TObject*) {
  if (FImage != nullptr && !FImage->Empty()) Canvas().Draw(0, 0, *FImage);
}

}  // namespace limpet::lantern

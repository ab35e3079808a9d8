// Built only with the utility library: the host side of its warning box.
#include <QApplication>

#include "app/base/strings.h"
#include "app/base/uiservices.h"
#include "app/ui/dialoghelpers.h"
#include "app/ui/qtuiservices.h"
#include "app/ui/warningdlg.h"
#include "gfx/hostui.h"
#include "gfx/warnbox.h"

namespace qelso::ui {

bool InstallWarningBoxHost() {
  GfxSetWarningDialogHandler([](const GfxWarningRequest& request) {
    // Over the window the user works in, as the message boxes.
    auto* qt = dynamic_cast<QtUiServices*>(&Ui());
    CWarningDialog dlg(BoxOwner(qt ? qt->MainWindow() : nullptr), request.text, request.caption,
                       request.showCancel);
    return dlg.Run();
  });
  GfxSetStringLoader([](unsigned id, std::string& text) { return LoadStringId(id, text); });
  GfxSetMessageHandler([](const std::string& text, const std::string&, unsigned type) {
    return Ui().MessageBoxText(text, type == GFX_MB_OKCANCEL ? MB_OKCANCEL : MB_OK);
  });
  return true;
}

}  // namespace qelso::ui

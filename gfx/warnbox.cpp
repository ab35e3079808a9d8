/*
 * Shows a warning text and returns the answer as an int. Both public forms end in GfxWarningBox,
 * which fills a request and runs it; the id form first turns its ids into strings through the
 * registered loader. The request goes to the registered dialog handler if there is one, otherwise
 * to the plain message functions. Handler and loader are process-wide state, so they have to be
 * set before the first box that relies on them.
 */
#include "gfx/warnbox.h"

#include <utility>

#include "gfx/gfxutil.h"
#include "gfx/hostui.h"

namespace {

// The dialog object of template 12103; the host draws it.
class CGfxWarningDlg {
public:
    void SetText(const std::string& text) { request_.text = GfxInsertCarriageReturns(text); }
    void SetCaption(const std::string& caption) { request_.caption = caption; }
    void SetShowCancel(int show) { request_.showCancel = show != 0; }
    int DoModal() const;

private:
    GfxWarningRequest request_;
};

// The function-local static is built on first use, so a handler can be registered even during
// another file's static initialisation.
GfxWarningDialogHandler& DialogHandler()
{
    static GfxWarningDialogHandler handler;
    return handler;
}

GfxStringLoader& StringLoader()
{
    static GfxStringLoader loader;
    return loader;
}

int CGfxWarningDlg::DoModal() const
{
    const GfxWarningDialogHandler& handler = DialogHandler();
    if (handler)
        return handler(request_);
    // Without a host nothing can be drawn: answering OK would let a question answer itself.
    if (!GfxHostCanShowMessages()) {
        // The text is still passed on, but the caller gets -1, which is neither OK nor Cancel.
        GfxShowMessage(request_.text, GFX_MB_OK, request_.caption);
        return -1;
    }
    return GfxShowMessage(request_.text, request_.showCancel ? GFX_MB_OKCANCEL : GFX_MB_OK,
                          request_.caption);
}

}  // namespace

// Returns the handler that was in force, so a caller can put it back later; an empty function
// unregisters the dialog.
GfxWarningDialogHandler GfxSetWarningDialogHandler(GfxWarningDialogHandler handler)
{
    return std::exchange(DialogHandler(), std::move(handler));
}

GfxStringLoader GfxSetStringLoader(GfxStringLoader loader)
{
    return std::exchange(StringLoader(), std::move(loader));
}

std::string GfxInsertCarriageReturns(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

int GfxWarningBox(const char* text, int showCancel, const char* caption)
{
    CGfxWarningDlg dlg;
    // A std::string must not be built from a null pointer, so null becomes an empty text.
    dlg.SetText(text ? text : "");
    dlg.SetShowCancel(showCancel);
    if (caption)
        dlg.SetCaption(caption);
    return dlg.DoModal();
}

int GfxWarningBoxId(unsigned textId, int showCancel, unsigned captionId)
{
    const GfxStringLoader& loader = StringLoader();
    std::string text;
    // Calling an empty std::function throws, hence the test of the loader before its use.
    if (!loader || !loader(textId, text))
        return -1;
    std::string caption;
    // Unlike a missing text, a missing caption does not stop the box.
    bool haveCaption = captionId != 0 && loader(captionId, caption);
    return GfxWarningBox(text.c_str(), showCancel, haveCaption ? caption.c_str() : nullptr);
}

int CGfxUtil::WarningBox(const char* text, int showCancel, const char* caption)
{
    return GfxWarningBox(text, showCancel, caption);
}

int CGfxUtil::WarningBox(unsigned textId, int showCancel, unsigned captionId)
{
    return GfxWarningBoxId(textId, showCancel, captionId);
}

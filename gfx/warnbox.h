// The library's warning box: a text of any length in a field that grows with
// it, OK and optionally Cancel. ZeGfx25 draws nothing itself: the host
// registers the dialog (and the string loader for the id form); without a
// dialog the text goes to the plain message hook of hostui.h.
#pragma once

#include <functional>
#include <string>

#include "gfx/zegfx_export.h"

struct GfxWarningRequest {
    std::string text;     // line ends already CR LF
    std::string caption;  // empty: the host's application name
    bool showCancel = false;
};

// Runs the dialog modally; returns 1 (OK), 2 (Cancel, Escape, close) or -1
// when the dialog cannot be created.
using GfxWarningDialogHandler = std::function<int(const GfxWarningRequest&)>;
ZEGFX_API GfxWarningDialogHandler GfxSetWarningDialogHandler(GfxWarningDialogHandler handler);

// Loads a string of the host's resources; false when the id has none.
using GfxStringLoader = std::function<bool(unsigned id, std::string& text)>;
ZEGFX_API GfxStringLoader GfxSetStringLoader(GfxStringLoader loader);

// Inserts a CR before every LF, also before one already preceded by a CR.
ZEGFX_API std::string GfxInsertCarriageReturns(const std::string& text);

// Text form: caption nullptr keeps the application's name.
ZEGFX_API int GfxWarningBox(const char* text, int showCancel, const char* caption);
// Id form: -1 without showing anything when the text id has no string;
// caption id 0 (or one without a string) keeps the application's name.
ZEGFX_API int GfxWarningBoxId(unsigned textId, int showCancel, unsigned captionId);

// The library's only way to talk to the user. ZeGfx25 links nothing of the program, so
// the host registers a message handler at start-up (the Qt application forwards it to
// its message boxes; tests install their own). Without a handler the text goes to
// stderr and the answer is GFX_IDOK.
//
// Button and answer codes are the usual message-box values, so a host can pass them
// through unchanged.
#pragma once

#include <functional>
#include <string>

#include "gfx/zegfx_export.h"

enum : unsigned {
    GFX_MB_OK = 0x0,
    GFX_MB_OKCANCEL = 0x1,
};

enum : int {
    GFX_IDOK = 1,
    GFX_IDCANCEL = 2,
};

// Shows text with the buttons of `type` (GFX_MB_*); returns the button pressed
// (GFX_IDOK, GFX_IDCANCEL), or -1 when nothing could be shown. An empty caption means
// the host's application name.
using GfxMessageHandler =
    std::function<int(const std::string& text, const std::string& caption, unsigned type)>;

// Installs the handler (an empty one restores the stderr default); returns the previous.
ZEGFX_API GfxMessageHandler GfxSetMessageHandler(GfxMessageHandler handler);

// True when a host installed a handler (inside the library only).
bool GfxHostCanShowMessages();

// Shows a message through the installed handler.
ZEGFX_API int GfxShowMessage(const std::string& text, unsigned type = GFX_MB_OK,
                             const std::string& caption = std::string());

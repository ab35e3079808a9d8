/*
 * Keeps the host's message handler in one static slot and sends each message through it, or to
 * stderr with an OK answer while the slot is empty.
 */
#include "gfx/hostui.h"

#include <cstdio>
#include <utility>

namespace {

int StderrMessage(const std::string& text, const std::string& caption, unsigned)
{
    if (caption.empty())
        std::fprintf(stderr, "%s\n", text.c_str());
    else
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return GFX_IDOK;
}

GfxMessageHandler& Handler()
{
    // Created on first use, so a handler can be installed even during static initialization
    // elsewhere.
    static GfxMessageHandler handler;
    return handler;
}

}  // namespace

GfxMessageHandler GfxSetMessageHandler(GfxMessageHandler handler)
{
    return std::exchange(Handler(), std::move(handler));
}

bool GfxHostCanShowMessages() { return static_cast<bool>(Handler()); }

int GfxShowMessage(const std::string& text, unsigned type, const std::string& caption)
{
    const GfxMessageHandler& handler = Handler();
    if (!handler)
        return StderrMessage(text, caption, type);
    return handler(text, caption, type);
}

// Number texts of ZeGfx25 always follow the C conventions (a decimal point, no
// grouping), whatever locale the host has set: formatting and parsing run under this
// guard, which switches only the calling thread.
#pragma once

#include <clocale>
#include <locale.h>

class CGfxCLocale {
public:
    CGfxCLocale() : m_old(::uselocale(CLocale())) {}
    ~CGfxCLocale()
    {
        if (m_old != locale_t(0))
            ::uselocale(m_old);
    }
    CGfxCLocale(const CGfxCLocale&) = delete;
    CGfxCLocale& operator=(const CGfxCLocale&) = delete;

private:
    // Made once; when it cannot be made, uselocale(0) changes nothing.
    static locale_t CLocale()
    {
        static const locale_t c = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
        return c;
    }

    locale_t m_old;
};

// Symbol visibility of ZeGfx25. The library is compiled with hidden visibility; only
// what carries ZEGFX_API is exported, so its dynamic interface is exactly what is
// marked. Consumers see the same attribute, which is harmless on the import side.
#pragma once

#define ZEGFX_API __attribute__((visibility("default")))

// Keeps the application alive while an automation object of it lives: an application started
// by automation ends when the last lock goes and no client holds any of its objects.
#pragma once

#include "platform/automation/dispatch.h"

void ZfxOleLockApp(automation::IDispatch* object);
void ZfxOleUnlockApp(automation::IDispatch* object);

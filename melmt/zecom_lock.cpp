#include "melmt/zecom_lock.h"

#include "platform/automation/server.h"

// The lock is the application's, not the object's; the object only says who takes it.
void ZfxOleLockApp(automation::IDispatch*) { automation::LockServer(); }
void ZfxOleUnlockApp(automation::IDispatch*) { automation::UnlockServer(); }

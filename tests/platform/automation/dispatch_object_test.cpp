#include "platform/automation/dispatch.h"

#include <gtest/gtest.h>

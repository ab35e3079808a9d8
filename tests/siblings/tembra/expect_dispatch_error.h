// Checks that a call raises the dispatch exception with this code and text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/automation/zecom.h"

template <class F>
void ExpectDispatchError(F&& f, WORD code, const std::string& text) {
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const COleDispatchException& e) {
        EXPECT_EQ(e.m_wCode, code);
        EXPECT_EQ(e.m_strDescription, text);
    }
}

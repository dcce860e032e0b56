// A test of the module over the in-memory kernel and the recording codec: each case starts with no
// files and no codec calls, and must end with every file closed and every block freed.
#pragma once

#include <gtest/gtest.h>

#include "mem_kern.h"
#include "recording_fax.h"

class FakePlatformTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        memkern::reset();
        recfax::reset();
    }
    void TearDown() override
    {
        EXPECT_EQ(memkern::openHandles(), 0);
        EXPECT_EQ(memkern::liveAllocations(), 0);
        EXPECT_EQ(memkern::counts().badFrees, 0);
        EXPECT_EQ(memkern::counts().badHandles, 0);
    }
};

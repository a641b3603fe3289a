#pragma once
// The display board rig as a GoogleTest fixture, with a private registry.
#include <gtest/gtest.h>

#include "drivers/display/testing/DisplayBoardRig.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace display_testing {

class RegistryForTest {
protected:
    RegistryForTest() { platform::SetRegistryFileForTesting(m_folder / "registry.ini"); }
    ~RegistryForTest() { platform::SetRegistryFileForTesting({}); }
    platform::testing::TempFolder m_folder{"display-test"};
};

// The registry comes first and goes last.
class DisplayBoardTest : public ::testing::Test, protected RegistryForTest, public DisplayBoardRig {};

} // namespace display_testing

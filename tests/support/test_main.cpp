// Test entry point with the state listener: after every test it fails the test
// when a file-table slot is still in use, resets all library state, and then
// fails the test when an allocation of the library is still live.
#include <gtest/gtest.h>

#include "tests/support/internal_access.h"

namespace {

class StateListener : public testing::EmptyTestEventListener {
    long leakedBefore_ = 0;  // so one leak fails only the test that made it

    void OnTestEnd(const testing::TestInfo&) override {
        // The test is still current here, so these failures count against it.
        int slots = arq::FileSlotsInUse();
        EXPECT_EQ(slots, 0) << "the test left file-table slots in use";
        arq::MemResetControls();
        arq::ResetAllState();
        long live = arq::MemLiveBlocks() - leakedBefore_;
        EXPECT_EQ(live, 0) << "the test left library allocations live";
        leakedBefore_ = arq::MemLiveBlocks();
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Ahead of the result printer, so a failure found here is printed with its test.
    auto& listeners = testing::UnitTest::GetInstance()->listeners();
    testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new StateListener);
    if (printer != nullptr) listeners.Append(printer);
    return RUN_ALL_TESTS();
}

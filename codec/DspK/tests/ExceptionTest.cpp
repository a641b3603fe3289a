// Engine assertions: what is thrown, what Report writes to the debugger output.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "K_EXCEPTION.h"
#include "platform/Sinks.h"
#include "platform/testing/TestSupport.h"

namespace {

TEST(EngineAssertion, CaughtAsBaseClassAndReportsThreeTexts)
{
    platform::testing::RecordingTraceSink trace;
    try {
        // RaiseAssert takes expression, file, line and detail text, and must leave by an
        // exception. The null detail still produces a third, empty write.
        RaiseAssert("buf!=0", kDspFileBits, 221, nullptr);
        FAIL() << "RaiseAssert returned";
    } catch (const K_EXCEPTION& e) {
        e.Report();
    }
    ASSERT_EQ(3u, trace.Writes().size());
    EXPECT_EQ("Assertion 'buf!=0' failed\n", trace.Writes()[0]);
    EXPECT_EQ(" -> File 'DspK\\src\\bits_c', line 221.\n", trace.Writes()[1]);
    EXPECT_EQ("", trace.Writes()[2]);
}

TEST(EngineAssertion, NullTextsAreEmpty)
{
    platform::testing::RecordingTraceSink trace;
    // The constructor order differs from RaiseAssert: detail text first, then expression, file and
    // line.
    K_ASSERT_EXCEPTION e(nullptr, nullptr, nullptr, 7);
    e.Report();
    ASSERT_EQ(3u, trace.Writes().size());
    EXPECT_EQ("Assertion '' failed\n", trace.Writes()[0]);
    EXPECT_EQ(" -> File '', line 7.\n", trace.Writes()[1]);
    EXPECT_EQ("", trace.Writes()[2]);
}

TEST(EngineAssertion, MessageAndBaseReport)
{
    platform::testing::RecordingTraceSink trace;
    // The base class reports its message as a single write and adds no newline; the assertion
    // overrides this with its three writes.
    K_EXCEPTION plain("engine stopped");
    plain.Report();
    K_ASSERT_EXCEPTION assertion("detail", "x", "f", -3);
    assertion.Report();
    const std::vector<std::string> expected = {"engine stopped", "Assertion 'x' failed\n",
                                               " -> File 'f', line -3.\n", "detail"};
    EXPECT_EQ(expected, trace.Writes());
}

TEST(EngineAssertion, LongTextsAreCut)
{
    const std::string longText(5000, 'e');
    K_ASSERT_EXCEPTION e(longText.c_str(), longText.c_str(), longText.c_str(), 1);
    // Each of the three texts is cut separately, to 2047 characters.
    EXPECT_EQ(std::string(2047, 'e'), e.Message());
    EXPECT_EQ(std::string(2047, 'e'), e.Expression());
    EXPECT_EQ(std::string(2047, 'e'), e.File());

    // The two formatted lines are cut to 255 characters.
    platform::testing::RecordingTraceSink trace;
    e.Report();
    ASSERT_EQ(3u, trace.Writes().size());
    // "Assertion '" takes 11 characters, leaving 244 of the expression. The closing words and the
    // newline are lost, and in the second line so is the line number.
    EXPECT_EQ(255u, trace.Writes()[0].size());
    EXPECT_EQ("Assertion 'eee", trace.Writes()[0].substr(0, 14));
    EXPECT_EQ(255u, trace.Writes()[1].size());
    // The detail text is written without formatting, so only the 2047 limit applies to it.
    EXPECT_EQ(2047u, trace.Writes()[2].size());
}

TEST(EngineAssertion, RaisesOnTwoThreadsKeepTheirOwnTexts)
{
    // Each exception carries its texts, so concurrent raises never mix them.
    std::vector<std::string> seen(2);
    // The index picks both the text and the line number, so a mix of the two threads shows in
    // either. Each thread writes its own element of seen, which is read after the joins.
    auto raise = [&seen](int i) {
        for (int n = 0; n < 200; ++n) {
            try {
                RaiseAssert(i ? "one" : "zero", "file", i, nullptr);
            } catch (const K_ASSERT_EXCEPTION& e) {
                if (std::string(e.Expression()) != (i ? "one" : "zero") || e.Line() != i)
                    seen[i] = "mixed";
            }
        }
    };
    std::thread a(raise, 0), b(raise, 1);
    a.join();
    b.join();
    EXPECT_EQ("", seen[0]);
    EXPECT_EQ("", seen[1]);
}

} // namespace

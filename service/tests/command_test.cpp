/*
 * Runs real system programs through run_command and checks what it reports: exit code, collected
 * output, time limit and failures. A program that ran and failed is still a result, with its code;
 * an error is kept for one that could not be started or whose end is unknown.
 */
#include <gtest/gtest.h>

#include "command.hpp"
#include "kavrel/testkit/testkit.hpp"

namespace kavrel::service {
namespace {

using namespace std::chrono_literals;

TEST(RunCommand, IsKilledAtItsTimeLimit) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = run_command({"/bin/sleep", "30"}, 300ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->code, std::nullopt);
    // The program would sleep 30 s, so ending within 10 s shows it was killed, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
}

struct CommandCase {
    std::vector<std::string> argv;
    std::optional<int> code;
    std::string output;  // found in the output
};

class RunCommandEnds : public ::testing::TestWithParam<CommandCase> {};

TEST_P(RunCommandEnds, CollectsBothOutputsAndTheCode) {
    auto r = run_command(GetParam().argv, 10s);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(r->timed_out);
    EXPECT_EQ(r->code, GetParam().code);
    // An empty expected text is found in any output, so the /bin/false row checks only the code.
    // The ls row finds its text on standard error.
    EXPECT_NE(r->output.find(GetParam().output), std::string::npos) << r->output;
}

INSTANTIATE_TEST_SUITE_P(Commands, RunCommandEnds,
                         ::testing::Values(CommandCase{{"/bin/echo", "xin chào"}, 0, "xin chào\n"},
                                           CommandCase{
                                               {"/bin/ls", "/nonexistent-kavrel"}, 2, "/nonexistent-kavrel"},
                                           CommandCase{{"/bin/false"}, 1, ""}));

TEST(RunCommand, AMissingProgramIsAStartFailure) {
    auto r = run_command({"/nonexistent/sing-box", "version"}, 5s);
    ASSERT_FALSE(r);
    // The failed start must come back to the caller as ENOENT, not as a child's exit code.
    EXPECT_EQ(r.error().os_code, ENOENT);
}

// A command whose end cannot be waited for (someone else reaped it) has no known outcome: a failure, never
// exit code 0.
TEST(RunCommand, AFailedWaitIsAFailure) {
    testkit::ChildrenReapedAway reaped;
    auto r = run_command({"/bin/false"}, 10s);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, ECHILD);
}

}  // namespace
}  // namespace kavrel::service

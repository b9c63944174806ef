/*
 * Runs real system programs through CommandRunner::run and checks the joined output bytes, the
 * exit status and the truncated and complete flags. Small shell scripts produce the awkward
 * children: slow ones, ones that ignore SIGTERM, ones that close their output early and ones that
 * leave a background process behind. Tests that must run into a time limit pass short limits, and
 * the rest use the defaults. Start failures are expected as a ProcessError, and the last test
 * reads /proc from inside the child to see what it inherited.
 */
#include "platform/process/command_runner.h"

#include "platform/process/process_error.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>

namespace morvane::platform::process {
namespace {

using namespace std::chrono_literals;

// The whole script is one argument after -c, so redirections, traps and background jobs are the
// shell's work and not the runner's.
FixedCommand shell(const std::string& script) {
    return {"/bin/sh", {"-c", script}};
}

// At 200 ms each, a child that would sleep for 30 s is ended by a limit and not by itself, and the
// test stays short.
CommandLimits quickLimits() {
    CommandLimits limits;
    limits.terminateAfter = 200ms;
    limits.killAfter = 200ms;
    limits.drainAfterExit = 200ms;
    return limits;
}

TEST(CommandRunner, JoinsOutputAndErrorAndReportsTheExitCode) {
    auto output = CommandRunner::run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(output.bytes, "out\nerr\n");
    EXPECT_EQ(output.exitStatus, 3);
    EXPECT_FALSE(output.truncated);
    EXPECT_TRUE(output.complete);
}

TEST(CommandRunner, PassesArgumentsVerbatimAndReadsNothingFromInput) {
    // printf repeats its format for each further argument, so every bar marks where one argument
    // ended: "a b" stays whole, and $(id) and * arrive unexpanded.
    auto output = CommandRunner::run({"/usr/bin/printf", {"%s|", "a b", "$(id)", ";", "*"}});
    EXPECT_EQ(output.bytes, "a b|$(id)|;|*|");
    // cat without arguments copies its standard input: /dev/null ends it at once.
    auto cat = CommandRunner::run({"/usr/bin/cat", {}});
    EXPECT_EQ(cat.bytes, "");
    EXPECT_EQ(cat.exitStatus, 0);
    EXPECT_EQ(FixedCommand({"/usr/bin/uname", {"-s", "-r"}}).text(), "/usr/bin/uname -s -r");
    EXPECT_EQ(FixedCommand({"/usr/bin/cat", {}}).text(), "/usr/bin/cat");
}

// The sizes sit around the limit: 65,536 bytes fit whole and are not truncated, while 65,537 lose
// one byte and set the flag.
TEST(CommandRunner, KeepsExactlyTheFirst64KiBAndReadsToTheEnd) {
    for (std::size_t size : {std::size_t{0}, std::size_t{65'535}, std::size_t{65'536}, std::size_t{65'537},
                             std::size_t{1'000'000}}) {
        SCOPED_TRACE(size);
        auto output = CommandRunner::run({"/usr/bin/head", {"-c", std::to_string(size), "/dev/zero"}});
        EXPECT_EQ(output.bytes.size(), std::min<std::size_t>(size, 65'536));
        EXPECT_EQ(output.truncated, size > 65'536);
        EXPECT_TRUE(output.complete);
        // A reader that stopped at the limit would leave head blocked or ended by SIGPIPE at
        // 1,000,000 bytes, so status 0 shows that the excess was read too.
        EXPECT_EQ(output.exitStatus, 0);
    }
    // Zeros look alike at every offset. The numbers 1 to 20000 make 108,894 distinguishable bytes,
    // which proves that the beginning is what was kept.
    std::ostringstream expected;
    for (int n = 1; n <= 20'000; ++n)
        expected << n << '\n';
    auto output = CommandRunner::run({"/usr/bin/seq", {"1", "20000"}});
    ASSERT_GT(expected.str().size(), 65'536u);
    EXPECT_EQ(output.bytes, expected.str().substr(0, 65'536));
    EXPECT_TRUE(output.truncated);
}

TEST(CommandRunner, TerminatesASlowChildEvenWhenTheCallerBlocksTheSignal) {
    // A blocked signal mask survives fork and exec. A child that inherited it would not react to
    // SIGTERM and would end by SIGKILL, which the status check below would show.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    // exec turns the shell into sleep, so the signal reaches the process that is waiting and no
    // grandchild is left holding the pipe.
    auto output = CommandRunner::run(shell("echo started; exec /usr/bin/sleep 30"), quickLimits());
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(output.bytes, "started\n");
    // A death by signal is reported as the bare signal number, not as the shell's 128 plus the
    // number.
    EXPECT_EQ(output.exitStatus, SIGTERM);
}

TEST(CommandRunner, KillsAChildThatIgnoresTheTerminateRequest) {
    // The loop uses only shell builtins, so the process that ignores SIGTERM is the direct child
    // and only the second limit can end it.
    auto output = CommandRunner::run(shell("trap '' TERM; echo started; while :; do :; done"), quickLimits());
    EXPECT_EQ(output.bytes, "started\n");
    EXPECT_EQ(output.exitStatus, SIGKILL);
}

TEST(CommandRunner, KeepsTimingAChildThatClosedItsOutput) {
    // Both outputs are closed at once, so the pipe reaches its end while the child still runs. The
    // output therefore counts as complete, yet the time limit must still apply.
    auto output = CommandRunner::run(shell("exec >&- 2>&-; exec /usr/bin/sleep 30"), quickLimits());
    EXPECT_EQ(output.bytes, "");
    EXPECT_TRUE(output.complete);
    EXPECT_EQ(output.exitStatus, SIGTERM);
}

TEST(CommandRunner, StopsReadingWhenADescendantHoldsThePipe) {
    auto started = std::chrono::steady_clock::now();
    // Default limits: the child ends at once, its background grandchild keeps the pipe for 30 s.
    auto output = CommandRunner::run(shell("/usr/bin/sleep 30 & echo $!"));
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(output.exitStatus, 0);
    EXPECT_FALSE(output.complete);
    // 20 s is well below the 30 s for which the grandchild keeps the pipe, so passing means that
    // run did not wait for the end of the pipe.
    EXPECT_LT(elapsed, 20s);
    pid_t grandchild = std::stoi(output.bytes);
    // kill treats 0 and negative numbers as groups or as all processes, and 1 is init, so a wrong
    // number must stop the test here.
    ASSERT_GT(grandchild, 1);
    kill(grandchild, SIGKILL);
}

TEST(CommandRunner, RefusesWhatItCannotStart) {
    struct Case {
        FixedCommand command;
        std::string expected;
    };
    // Each expected text is a fragment searched for in the message. The last argument is built
    // with its length, 3, because a plain literal would end at the NUL.
    const Case cases[] = {
        {{"/usr/bin/no-such-program-here", {}},
         "Could not start /usr/bin/no-such-program-here: No such file or directory."},
        {{"/etc/passwd", {}}, "Could not start /etc/passwd: Permission denied."},
        {{"cat", {"/etc/os-release"}}, "Could not start cat: the program must be given by an absolute path."},
        {{"/usr/bin/cat", {std::string("a\0b", 3)}}, "an argument holds a NUL character."},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.command.executable);
        try {
            CommandRunner::run(test.command);
            ADD_FAILURE() << "started";
        } catch (const ProcessError& error) {
            // The whole text is a sentence: the status that carries it can go on after it.
            const std::string text = error.what();
            EXPECT_NE(text.find(test.expected), std::string::npos) << text;
            EXPECT_EQ(text.back(), '.') << text;
        }
    }
}

TEST(CommandRunner, GivesTheChildItsOwnGroupAndNoneOfOurDescriptors) {
    // An inherited descriptor would show up in the listing: if 3 were passed on, ls would open the
    // folder as 4 and print five numbers.
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    auto listing = CommandRunner::run({"/usr/bin/ls", {"/proc/self/fd"}});
    close(leaked);
    // ls itself holds one more descriptor for the folder it lists.
    EXPECT_EQ(listing.bytes, "0\n1\n2\n3\n");

    auto stat = CommandRunner::run({"/usr/bin/cat", {"/proc/self/stat"}});
    // The line reads "pid (name) state parent group ...". The name may itself hold spaces or
    // brackets, so parsing starts two characters after the last closing bracket.
    std::istringstream fields(stat.bytes.substr(stat.bytes.rfind(')') + 2));
    std::string state;
    long parent = 0, group = 0;
    fields >> state >> parent >> group;
    EXPECT_EQ(parent, getpid());
    // stol stops at the first space and so yields the child's pid. A group equal to it means the
    // child leads its own group.
    EXPECT_EQ(group, std::stol(stat.bytes));
    EXPECT_NE(group, getpgrp());
}

}  // namespace
}  // namespace morvane::platform::process

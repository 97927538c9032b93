// Each task reports to the events it was given, and only to them: two tasks
// on two threads (the page's task beside its device watcher, say) never
// hear each other, and the update's console texts go where its events say.
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "jobs/check.h"
#include "jobs/update.h"

namespace {

// Collects what one task's events report: each line as "key: value", each message's text, and all
// console text appended in the order it arrived.
struct Heard {
    std::vector<std::string> lines;
    std::vector<std::string> messages;
    std::string console;
};

// Each callback casts the context back to this Heard, so tasks given different Heards write to
// separate objects; the Heard must outlive every task that uses these events.
JobEvents events_into(Heard* heard) {
    JobEvents events;
    events.context = heard;
    events.line = [](void* context, const JobLine& line) {
        static_cast<Heard*>(context)->lines.push_back(line.key + ": " + line.value);
    };
    events.message = [](void* context, int, const std::string& text, bool) {
        static_cast<Heard*>(context)->messages.push_back(text);
    };
    events.console = [](void* context, std::uint16_t, const std::string& text) {
        static_cast<Heard*>(context)->console += text;
    };
    return events;
}

// `rounds` checks of bytes named `name`, reporting to `heard`.
void check_often(const std::string& name, int rounds, Heard* heard, std::atomic<int>* started) {
    // Each thread counts itself in, then spins until both have, so the two threads' checks run
    // side by side rather than one after the other.
    started->fetch_add(1);
    while (started->load() < 2) {
    }
    std::vector<std::uint8_t> bytes(32 * 1024, 0);
    for (int i = 0; i < rounds; ++i) {
        const CheckResult result =
            job_check_bytes(name, bytes, nullptr, DatSources{}, events_into(heard));
        ASSERT_FALSE(result.outcome.lines.empty());
        // A check's first outcome line carries the name it was given; another thread's name here
        // would mean the reports crossed.
        ASSERT_EQ(result.outcome.lines[0].value, name);
    }
}

TEST(JobReport, TwoChecksOnTwoThreadsReportOnlyToTheirOwnEvents) {
    Heard first;
    Heard second;
    std::atomic<int> started{0};
    std::thread a(check_often, "first.gb", 300, &first, &started);
    std::thread b(check_often, "second.gb", 300, &second, &started);
    a.join();
    b.join();
    ASSERT_FALSE(first.lines.empty());
    ASSERT_FALSE(second.lines.empty());
    for (const std::string& line : first.lines)
        ASSERT_EQ(line.find("second.gb"), std::string::npos) << line;
    for (const std::string& line : second.lines)
        ASSERT_EQ(line.find("first.gb"), std::string::npos) << line;
    // Both threads run the same number of rounds on the same bytes, so each should hear the same
    // number of lines.
    EXPECT_EQ(first.lines.size(), second.lines.size());
    // Each of the 300 rounds must report exactly one "File: first.gb" line.
    EXPECT_EQ(std::count(first.lines.begin(), first.lines.end(), "File: first.gb"), 300);
}

class JobReportDevice : public DeviceTest {};

TEST_F(JobReportDevice, AnUpdatesConsoleTextsGoToItsEventsWhileAnotherThreadChecks) {
    attach(emu_config(EmuFamily::kNes, "302"));
    Heard update;
    Heard check;
    std::atomic<bool> done{false};
    // The checker keeps checking with its own events for as long as the update runs, so the two
    // overlap throughout.
    std::thread checker([&] {
        std::vector<std::uint8_t> bytes(32 * 1024, 0);
        while (!done.load())
            job_check_bytes("beside.gb", bytes, nullptr, DatSources{}, events_into(&check));
    });
    const UpdateResult result = job_update(UpdateRequest{}, events_into(&update));
    // The flag is set only after the update returns, so the checker may finish one more check
    // before the join.
    done = true;
    checker.join();
    EXPECT_EQ(result.outcome.status, kExitOk) << result.outcome.message;
    EXPECT_NE(update.console.find("Update firmware success."), std::string::npos) << update.console;
    EXPECT_NE(update.console.find("Init NES_PCB02_FW302 OK"), std::string::npos) << update.console;
    EXPECT_EQ(check.console, "");
    for (const std::string& line : check.lines)
        ASSERT_EQ(line.find("Update"), std::string::npos) << line;
    // Nothing reached the console itself, and after the task the print
    // layer's texts are the console's again.
    EXPECT_EQ(sim_console(), "");
    // Text printed after the task reaches the simulated console again, showing the task gave the
    // print layer back its target.
    print_std("after\n");
    EXPECT_EQ(sim_console(), "after\n");
}

TEST(JobReport, ANestedTaskGivesTheOuterTaskItsEventsBack) {
    Heard outer;
    Heard inner;
    // Installs the outer events and keeps the previous report, which the end call restores.
    const JobReport before = job_report_begin(events_into(&outer), nullptr);
    std::vector<std::uint8_t> bytes(1024, 0);
    job_check_bytes("inner.gb", bytes, nullptr, DatSources{}, events_into(&inner));
    // Reported after the nested check returns, this line and the print must reach the outer
    // events, not the inner ones.
    job_line("After", "inner");
    print_std("printed\n");
    job_report_end(before);
    EXPECT_EQ(outer.lines, std::vector<std::string>{"After: inner"});
    EXPECT_EQ(outer.console, "printed\n");
    ASSERT_FALSE(inner.lines.empty());
    EXPECT_EQ(inner.lines[0], "File: inner.gb");
    EXPECT_EQ(inner.console, "");
}

}  // namespace

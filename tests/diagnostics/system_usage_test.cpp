/*
 * Checks usage measurement at three levels: the 17-byte form of a usage record, the parsers for
 * the kernel's text files, and the sampler that turns successive readings into shares. The sampler
 * tests with fixed readings share one pattern. The sampler's constructor takes a first baseline
 * from a FixedReadings object, the test then changes that object's public fields, and sample()
 * measures the difference. Test and sampler hold the same object through a shared pointer, so each
 * change is seen at the next sample. The last test reads the real machine and can therefore check
 * ranges but not exact values.
 */
#include "diagnostics/system_usage.h"

#include "diagnostics/proc_usage_readings.h"
#include "diagnostics/system_usage_sampler.h"
#include "diagnostics/usage_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace morvane::diagnostics {
namespace {

using Pressure = SystemUsage::Pressure;

// Both shares are whole thousandths, so writing and reading them back loses nothing. The expected
// bytes and summary texts below are worked out from these values and must change with them.
SystemUsage exampleUsage() {
    SystemUsage usage;
    usage.appCPU = 0.25;
    usage.systemCPU = 1.0;
    usage.appMemoryMB = 300;
    usage.usedMemoryMB = 12000;
    usage.totalMemoryMB = 16384;
    usage.pressure = Pressure::elevated;
    return usage;
}

TEST(SystemUsage, WritesTheSeventeenBytePayload) {
    // Numbers are big-endian: the shares in thousandths at offsets 0 and 2 (250 = 0x00FA, 1000 =
    // 0x03E8), then three 4-byte sizes at 4, 8 and 12 (300 = 0x012C, 12000 = 0x2EE0, 16384 =
    // 0x4000), and the pressure's raw value at 16.
    const std::vector<std::uint8_t> expected = {0x00, 0xFA, 0x03, 0xE8, 0x00, 0x00, 0x01, 0x2C, 0x00,
                                                0x00, 0x2E, 0xE0, 0x00, 0x00, 0x40, 0x00, 0x01};
    auto data = exampleUsage().data();
    EXPECT_EQ(std::vector<std::uint8_t>(data.begin(), data.end()), expected);
    EXPECT_EQ(SystemUsage::fromData(expected), exampleUsage());
}

TEST(SystemUsage, WritesSharesInBoundedThousandths) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A finite share above 1 is cut to 1000, but NaN and both infinities become 0. 0.0005 is half
    // a thousandth and rounds up to 1, while 0.9994 is 999.4 thousandths and rounds down to 999.
    const std::pair<double, std::uint16_t> cases[] = {
        {1.7, 1000}, {-0.2, 0},     {nan, 0}, {inf, 0},    {-inf, 0},
        {0.0005, 1}, {0.9994, 999}, {0.0, 0}, {1.0, 1000},
    };
    for (auto [share, thousandths] : cases) {
        SCOPED_TRACE(share);
        SystemUsage usage;
        usage.appCPU = share;
        usage.systemCPU = share;
        usage.totalMemoryMB = 1;
        auto data = usage.data();
        // The shift binds tighter than the OR and works on int, so the high byte is not lost: 0x03
        // and 0xE8 give 1000.
        EXPECT_EQ(data[0] << 8 | data[1], thousandths);
        EXPECT_EQ(data[2] << 8 | data[3], thousandths);
    }
}

TEST(SystemUsage, ReaderRefusesWhatCannotBeAUsage) {
    const auto valid = exampleUsage().data();
    // Patches a fresh copy of the valid payload, so each refusal below has a single cause and no
    // case affects the next. The offset plus the new bytes must stay within the 17 bytes, because
    // std::copy does not check.
    auto with = [&](std::size_t offset, std::initializer_list<std::uint8_t> bytes) {
        auto copy = valid;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + offset);
        return copy;
    };
    EXPECT_FALSE(SystemUsage::fromData(with(0, {0x03, 0xE9})).has_value());  // appCPU 1001
    EXPECT_FALSE(SystemUsage::fromData(with(2, {0x03, 0xE9})).has_value());  // systemCPU 1001
    // 0x03E8 is 1000, a full share, and still accepted in both fields.
    EXPECT_TRUE(SystemUsage::fromData(with(0, {0x03, 0xE8, 0x03, 0xE8})).has_value());
    // Offset 12 holds the total memory, which must not be zero.
    EXPECT_FALSE(SystemUsage::fromData(with(12, {0, 0, 0, 0})).has_value());
    // The pressure byte runs from 0 to 2, so 3 is the first value refused.
    EXPECT_FALSE(SystemUsage::fromData(with(16, {3})).has_value());
    EXPECT_FALSE(SystemUsage::fromData(with(16, {255})).has_value());
    // The length must match exactly: 16 bytes are refused here and 18 below.
    EXPECT_FALSE(SystemUsage::fromData(std::span(valid).first(16)).has_value());
    std::vector<std::uint8_t> longer(valid.begin(), valid.end());
    longer.push_back(0);
    EXPECT_FALSE(SystemUsage::fromData(longer).has_value());

    auto overUsed = exampleUsage();
    // Used memory above the total is no reason to refuse the record. After the round trip 20000
    // comes back as the total, 16384.
    overUsed.usedMemoryMB = 20000;
    auto read = SystemUsage::fromData(overUsed.data());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->usedMemoryMB, 16384u);
    EXPECT_EQ(pressureFromRaw(2), Pressure::high);
    EXPECT_FALSE(pressureFromRaw(3));
}

TEST(SystemUsage, SummaryAndMegabytes) {
    EXPECT_EQ(exampleUsage().summary(),
              "Morvane CPU 25%, memory 300 MB; whole Mac CPU 100%, memory 12000 of 16384 MB in use, pressure "
              "elevated");
    auto usage = exampleUsage();
    usage.appCPU = 0.125;  // 12.5 %: printf's tie to even
    // This is about 13.5 %, where the even neighbour is 14, so this share goes up while the 12.5 %
    // above goes down.
    usage.systemCPU = 0.135;
    usage.pressure = Pressure::high;
    EXPECT_EQ(
        usage.summary(),
        "Morvane CPU 12%, memory 300 MB; whole Mac CPU 14%, memory 12000 of 16384 MB in use, pressure high");
    // A megabyte is 2^20 bytes and fractions are dropped, so one byte less gives 0. The largest
    // 64-bit count is 2^44 - 1 megabytes, too many for 32 bits, and gives the largest 32-bit
    // value.
    EXPECT_EQ(SystemUsage::megabytes((1ull << 20) - 1), 0u);
    EXPECT_EQ(SystemUsage::megabytes(3ull << 20), 3u);
    EXPECT_EQ(SystemUsage::megabytes(std::numeric_limits<std::uint64_t>::max()), 4'294'967'295u);
}

TEST(UsageParser, ReadsTheKernelTexts) {
    // The columns are user, nice, system, idle, iowait, irq, softirq, steal, guest and guest_nice.
    // Idle and iowait count in the total but not as busy. The guest columns are left out because
    // the kernel already counts them in user and nice. Here busy is 171 and total 576, and the
    // cpu0 line adds nothing.
    auto ticks = UsageParser::cpuTicks("cpu  100 20 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    ASSERT_TRUE(ticks);
    EXPECT_EQ(ticks->busy, 100u + 20 + 30 + 6 + 7 + 8);
    EXPECT_EQ(ticks->total, ticks->busy + 400 + 5);
    // Four columns are enough, and the absent ones count as zero: 1 + 2 + 3 + 4 = 10.
    auto old = UsageParser::cpuTicks("cpu 1 2 3 4");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->total, 10u);
    // The first column is 2^32, whose low 32 bits are all zero, so just the 5 is left as busy.
    auto wide = UsageParser::cpuTicks("cpu 4294967296 0 5 1 0 0 0 0");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->busy, 5u);  // cut to 32 bits

    // One bad column spoils the whole line; it is not skipped or read as zero. A cpu0 line belongs
    // to one processor and is not taken for the total. The last number does not fit in 64 bits.
    for (const char* bad : {"", "cpu", "cpu 1 2 3", "cpu0 1 2 3 4", "intr 1 2 3 4", "cpu 1 2 x 4",
                            "cpu 1 2 -3 4", "cpu 1 2 3 99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(UsageParser::cpuTicks(bad));
    }

    const char* meminfo = "MemTotal:       16000 kB\nMemFree:  100 kB\nMemAvailable:    4000 kB\n";
    // Used memory is MemTotal less MemAvailable, not less MemFree: 16000 - 4000 = 12000 kB.
    EXPECT_EQ(UsageParser::usedMemoryBytes(meminfo), 12000ull * 1024);
    // More available than total gives 0, where a plain unsigned subtraction would wrap to a huge
    // number.
    EXPECT_EQ(UsageParser::usedMemoryBytes("MemTotal: 100 kB\nMemAvailable: 900 kB\n"), 0u);
    // A missing line, a value that is no number and a unit other than kB each give no result at
    // all.
    EXPECT_FALSE(UsageParser::usedMemoryBytes("MemTotal: 100 kB\n"));
    EXPECT_FALSE(UsageParser::usedMemoryBytes("MemTotal: 100 kB\nMemAvailable: lots kB\n"));
    EXPECT_FALSE(UsageParser::usedMemoryBytes("MemTotal: 100 MB\nMemAvailable: 1 kB\n"));

    const char* status =
        "Name:\tviewer\nVmRSS:\t  9000 kB\nRssAnon:\t  3000 kB\nRssFile:\t 5000 kB\n"
        "RssShmem:\t  1000 kB\nVmSwap:\t  24 kB\n";
    // Counts memory without a file behind it, in RAM or swapped out: RssAnon, RssShmem and VmSwap
    // make 4024 kB. RssFile is left out, and so VmRSS, which includes it, cannot be used instead.
    EXPECT_EQ(UsageParser::appMemoryBytes(status), (3000ull + 1000 + 24) * 1024);
    // RssShmem and VmSwap may be absent and count as zero, and the last line needs no newline.
    EXPECT_EQ(UsageParser::appMemoryBytes("RssAnon:\t5 kB"), 5u * 1024);
    EXPECT_FALSE(UsageParser::appMemoryBytes("VmRSS:\t9000 kB\n"));
    // The key must match as a whole; starting with RssAnon is not enough.
    EXPECT_FALSE(UsageParser::appMemoryBytes("RssAnonymous:\t9000 kB\n"));
}

TEST(UsageParser, ClassifiesMemoryPressureByStallShares) {
    auto psi = [](const std::string& some, const std::string& full) {
        return "some avg10=" + some + " avg60=0.00 avg300=0.00 total=1\nfull avg10=" + full +
               " avg60=0.00 avg300=0.00 total=1\n";
    };
    struct Case {
        std::string text;
        Pressure expected;
    };
    // The limit of 10 % is inclusive and is tested for both shares. A full share of 10.00 gives
    // high even without a some line; below that, a some share of 10.00 gives elevated, and 55.10
    // is still no more than that. A missing or unreadable share, nan included, counts as no stall.
    const Case cases[] = {
        {psi("0.00", "0.00"), Pressure::normal},
        {psi("9.99", "9.99"), Pressure::normal},
        {psi("10.00", "0.00"), Pressure::elevated},
        {psi("55.10", "9.99"), Pressure::elevated},
        {psi("60.00", "10.00"), Pressure::high},
        {"full avg10=12.5 avg60=0 avg300=0 total=0\n", Pressure::high},
        {"", Pressure::normal},
        {"some avg10=nan avg60=0\n", Pressure::normal},
        {"some avg10=abc\nfull total=3\n", Pressure::normal},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text);
        EXPECT_EQ(UsageParser::pressure(test.text), test.expected);
    }
}

// Readings that the test sets one by one.
class FixedReadings : public UsageReadings {
  public:
    // The overrides return these fields as they stand at the moment of the call. An empty optional
    // plays a reading that could not be taken.
    std::uint64_t uptime = 1'000'000'000;
    std::uint64_t processCpu = 0;
    unsigned processors = 8;
    std::optional<std::uint64_t> physical = 16ull << 30;
    std::optional<std::string> stat = line(0, 0);
    // 16777216 - 4194304 kB is 12288 MB in use. The 307200 kB of the status text below are 300 MB.
    std::optional<std::string> meminfo = "MemTotal: 16777216 kB\nMemAvailable: 4194304 kB\n";
    std::optional<std::string> status = "RssAnon: 307200 kB\n";
    std::optional<std::string> psi = "some avg10=0.00\nfull avg10=0.00\n";

    // Puts busy in the user column and idle in the fourth, with zeros elsewhere, so the parser
    // gives back busy and a total of busy + idle.
    static std::string line(std::uint64_t busy, std::uint64_t idle) {
        return "cpu " + std::to_string(busy) + " 0 0 " + std::to_string(idle) + " 0 0 0 0 0 0\n";
    }

    std::uint64_t uptimeNanoseconds() override { return uptime; }
    std::uint64_t processCpuNanoseconds() override { return processCpu; }
    unsigned activeProcessorCount() override { return processors; }
    std::optional<std::uint64_t> physicalMemoryBytes() override { return physical; }
    std::optional<std::string> cpuStatistics() override { return stat; }
    std::optional<std::string> memoryInformation() override { return meminfo; }
    std::optional<std::string> processStatus() override { return status; }
    std::optional<std::string> memoryPressure() override { return psi; }
};

TEST(SystemUsageSampler, MeasuresOverTheIntervalSinceTheLastSample) {
    auto readings = std::make_shared<FixedReadings>();
    // The baseline is taken here, with no processor time and no ticks yet. Changes meant to be
    // measured must come after this line.
    SystemUsageSampler sampler(readings);
    // One thread fully busy for two seconds out of eight processors; a quarter of the ticks busy.
    readings->uptime += 2'000'000'000;
    // The app's share is processor time over elapsed time times processors: 2 s / (2 s * 8) =
    // 0.125. The ticks give 400 / (400 + 1200) = 0.25.
    readings->processCpu += 2'000'000'000;
    readings->stat = FixedReadings::line(400, 1200);
    auto usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_DOUBLE_EQ(usage->appCPU, 0.125);
    EXPECT_DOUBLE_EQ(usage->systemCPU, 0.25);
    EXPECT_EQ(usage->appMemoryMB, 300u);
    EXPECT_EQ(usage->usedMemoryMB, 12288u);
    EXPECT_EQ(usage->totalMemoryMB, 16384u);
    EXPECT_EQ(usage->pressure, Pressure::normal);

    // Same uptime nanosecond: nothing. Unchanged tick total: no machine load.
    EXPECT_FALSE(sampler.sample());
    // A single nanosecond is enough for a new interval. No processor time was added since the last
    // sample, so the app's share is 0 as well.
    readings->uptime += 1;
    readings->psi = "full avg10=50.00\n";
    usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->systemCPU, 0.0);
    EXPECT_EQ(usage->appCPU, 0.0);
    EXPECT_EQ(usage->pressure, Pressure::high);
}

TEST(SystemUsageSampler, CountsAcrossAWrappedTickCounterAndCapsShares) {
    auto readings = std::make_shared<FixedReadings>();
    // This starts six ticks below 2^32, so the next line passes the end of a 32-bit counter.
    readings->stat = FixedReadings::line(4'294'967'290ull, 0);
    readings->processors = 1;
    SystemUsageSampler sampler(readings);
    // 2^32 + 4 is kept as 4, and 4 - 4294967290 modulo 2^32 is 10. The total moves by 20 in the
    // same way, which gives 10 / 20 = 0.5.
    readings->stat = FixedReadings::line(4'294'967'296ull + 4, 10);  // busy +10, idle +10 past the wrap
    readings->uptime += 1'000;
    readings->processCpu += 5'000;  // more than the wall time: capped at 1
    auto usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_DOUBLE_EQ(usage->systemCPU, 0.5);
    EXPECT_EQ(usage->appCPU, 1.0);
}

TEST(SystemUsageSampler, MissingReadingsGiveNothingAndKeepTheBaseline) {
    auto readings = std::make_shared<FixedReadings>();
    SystemUsageSampler sampler(readings);
    readings->uptime += 1'000'000'000;
    readings->processCpu += 500'000'000;
    readings->stat = FixedReadings::line(100, 100);

    // Copies the values, so each reading can be broken alone and then put back. The sampler goes
    // on reading the original object.
    auto saved = *readings;
    readings->stat = "cpu garbage\n";
    EXPECT_FALSE(sampler.sample());
    readings->stat = saved.stat;
    readings->meminfo = std::nullopt;
    EXPECT_FALSE(sampler.sample());
    // A text that can be read but lacks MemAvailable counts like a text that is missing.
    readings->meminfo = "MemTotal: 5 kB\n";
    EXPECT_FALSE(sampler.sample());
    readings->meminfo = saved.meminfo;
    readings->status = "VmRSS: 12 kB\n";
    EXPECT_FALSE(sampler.sample());
    readings->status = saved.status;
    readings->physical = std::nullopt;
    EXPECT_FALSE(sampler.sample());
    readings->physical = saved.physical;
    readings->psi = std::nullopt;  // not an error: normal

    // A second more has passed; the baseline is still the one from construction.
    readings->uptime += 1'000'000'000;
    // Since construction this makes 1 s of processor time in 2 s on eight processors, so 1 / 16.
    // The ticks give 200 / 400 = 0.5.
    readings->processCpu += 500'000'000;
    readings->stat = FixedReadings::line(200, 200);
    auto usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_DOUBLE_EQ(usage->appCPU, 1.0 / 16);
    EXPECT_DOUBLE_EQ(usage->systemCPU, 0.5);
    EXPECT_EQ(usage->pressure, Pressure::normal);

    // Used memory never exceeds the installed memory.
    readings->physical = 1ull << 30;
    // Some time must pass or there is no sample. The memory text still says 12288 MB in use, which
    // is cut to the 1024 MB installed.
    readings->uptime += 1;
    usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_EQ(usage->usedMemoryMB, 1024u);
    EXPECT_EQ(usage->totalMemoryMB, 1024u);
}

TEST(SystemUsageSampler, TakesTheTickBaselineLaterWhenItWasMissingAtTheStart) {
    auto readings = std::make_shared<FixedReadings>();
    readings->stat = std::nullopt;
    readings->processors = 1;
    SystemUsageSampler sampler(readings);
    readings->uptime += 1'000;
    readings->stat = FixedReadings::line(10, 10);
    EXPECT_FALSE(sampler.sample());  // takes the baseline
    // The sample that gave nothing moved the time baseline too: 250 ns in the last 1000 ns is
    // 0.25, whereas counting from construction would give 0.125. The ticks add 3 busy and 1 idle,
    // so 3 / 4.
    readings->uptime += 1'000;
    readings->processCpu += 250;
    readings->stat = FixedReadings::line(13, 11);
    auto usage = sampler.sample();
    ASSERT_TRUE(usage);
    EXPECT_DOUBLE_EQ(usage->systemCPU, 0.75);
    EXPECT_DOUBLE_EQ(usage->appCPU, 0.25);
}

TEST(SystemUsageSampler, SamplesThisMachine) {
    SystemUsageSampler sampler;
    // Spin a little so the clocks advance.
    volatile double sink = 0;
    // The volatile sink keeps the compiler from removing this loop. Without elapsed time sample()
    // would return nothing.
    for (int i = 0; i < 2'000'000; ++i)
        sink = sink + std::sqrt(static_cast<double>(i));
    auto usage = sampler.sample();
    ASSERT_TRUE(usage) << "the kernel's files should be readable here";
    EXPECT_GE(usage->appCPU, 0.0);
    EXPECT_LE(usage->appCPU, 1.0);
    // Zero is allowed because the loop may end before the kernel has counted another tick.
    EXPECT_GE(usage->systemCPU, 0.0);
    EXPECT_LE(usage->systemCPU, 1.0);
    EXPECT_GT(usage->totalMemoryMB, 0u);
    EXPECT_LE(usage->usedMemoryMB, usage->totalMemoryMB);
    EXPECT_TRUE(SystemUsage::fromData(usage->data()).has_value());
}

}  // namespace
}  // namespace morvane::diagnostics

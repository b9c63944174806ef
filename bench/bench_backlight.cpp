// Backlight reads and writes: MonitorBrightness over the backlight class folder (a tree of our own
// with three devices) and over logind (a mock on a private bus), each measured beside, in the same
// iteration, the bare calls it makes: the folder scan and the attribute reads done with plain
// system calls, then the write the same way, or a do-nothing method of the same mock with the same
// arguments. The figures
// compared are medians, since this machine's speed drifts during a run.
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/display/sysfs_backlight.h"
#include "tests/support/private_bus.h"
#include "viewer/model/monitor_brightness.h"

namespace {

using morvane::platform::display::SysfsBacklight;
using morvane::viewer::model::MonitorBrightness;
using Clock = std::chrono::steady_clock;

// Reads the end time itself, so the call has to follow the timed work directly. As an argument to
// push_back it is evaluated before the vector grows, which keeps any reallocation out of the
// figure.
double seconds(Clock::time_point begin) {
    return std::chrono::duration<double>(Clock::now() - begin).count();
}

// Takes a copy, so sorting leaves the caller's samples in the order they were measured. It needs
// at least one value. An even count averages the two middle ones: {4, 1, 3, 2} sorts to {1, 2, 3,
// 4} and gives 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

class Tree {
  public:
    Tree() {
        // The process id keeps two runs at the same time from sharing a folder, and from removing
        // each other's in the destructor.
        root =
            std::filesystem::temp_directory_path() / ("morvane-bench-backlight-" + std::to_string(getpid()));
        // This is the one device of type "firmware", so bareScan chooses it and its maximum of 15
        // sets the scale of the bare writes.
        add("acpi_video0", "firmware", "15", "7");
        add("intel_backlight", "raw", "120000", "60000");
        add("vendor", "platform", "255", "128");
    }
    ~Tree() { std::filesystem::remove_all(root); }
    std::filesystem::path root;

  private:
    void add(const std::string& name, const std::string& type, const std::string& maximum,
             const std::string& value) {
        auto folder = root / name;
        std::filesystem::create_directories(folder);
        // Each attribute ends in a newline, as the kernel's own do, so readers have to cope with
        // it.
        std::ofstream(folder / "type") << type << "\n";
        std::ofstream(folder / "max_brightness") << maximum << "\n";
        std::ofstream(folder / "actual_brightness") << value << "\n";
        std::ofstream(folder / "brightness") << value << "\n";
    }
};

// Returns -1 when the file can't be opened or read, or is empty. One byte of the zeroed buffer is
// left unread, so the text stays terminated for strtol, which stops at the trailing newline.
long readNumber(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[64] = {};
    ssize_t length = fd >= 0 ? ::read(fd, buffer, sizeof buffer - 1) : -1;
    if (fd >= 0) ::close(fd);
    return length > 0 ? std::strtol(buffer, nullptr, 10) : -1;
}

// What one operation needs at the least: every device's type, maximum and level read, then (for a
// write) one value written into the chosen device.
long bareScan(const std::string& root, std::string& chosen) {
    DIR* folder = ::opendir(root.c_str());
    long maximum = -1;
    while (dirent* entry = ::readdir(folder)) {
        // Skips "." and "..", which readdir also lists.
        if (entry->d_name[0] == '.') continue;
        std::string device = root + "/" + entry->d_name;
        char type[32] = {};
        int fd = ::open((device + "/type").c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got = ::read(fd, type, sizeof type - 1);
        ::close(fd);
        long deviceMaximum = readNumber(device + "/max_brightness");
        // The level plays no part in the choice. It is read so that the scan pays for all nine
        // attribute reads, three for each of the three devices, and DoNotOptimize keeps the value
        // in use.
        long value = readNumber(device + "/actual_brightness");
        benchmark::DoNotOptimize(value);
        // Comparing eight characters ignores the newline after the type. Without a firmware
        // device, chosen stays as it was and the result is -1.
        if (got > 0 && std::strncmp(type, "firmware", 8) == 0) {
            chosen = device;
            maximum = deviceMaximum;
        }
    }
    ::closedir(folder);
    return maximum;
}

void bareWrite(const std::string& device, long value) {
    // The file is opened without O_TRUNC, so in the plain-file tree a shorter value leaves the
    // tail of a longer one: "2\n" over "15\n" gives "2\n\n", which still reads as 2.
    int fd = ::open((device + "/brightness").c_str(), O_WRONLY | O_CLOEXEC);
    std::string text = std::to_string(value) + "\n";
    benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    ::close(fd);
}

void sysfsSetLevel(benchmark::State& state) {
    // Declared before brightness, so the folder is removed only after the object using it is gone.
    Tree tree;
    MonitorBrightness brightness(std::make_shared<SysfsBacklight>(tree.root));
    std::vector<double> bare, measured;
    double level = 0;
    for (auto _ : state) {
        // Changes the level each time, so successive writes differ. It runs 0.1, 0.2 and so on up
        // to about 1, then 0, and starts again.
        level = level > 0.9 ? 0 : level + 0.1;
        auto begin = Clock::now();
        std::string device;
        long maximum = bareScan(tree.root, device);
        // Rounds halves away from zero: the first level, 0.1, of the maximum 15 is 1.5 and is
        // written as 2.
        bareWrite(device, std::lround(level * static_cast<double>(maximum)));
        bare.push_back(seconds(begin));
        begin = Clock::now();
        benchmark::DoNotOptimize(brightness.setLevel(level));
        measured.push_back(seconds(begin));
        // Only the measured half is handed to the library, so the reported time and the minimum
        // run time leave out the bare half.
        state.SetIterationTime(measured.back());
    }
    state.counters["bare_us"] = median(bare) * 1e6;
    // A ratio of the two medians, without a unit: 1 would mean that MonitorBrightness adds nothing
    // to the bare calls.
    state.counters["times_bare"] = median(measured) / median(bare);
}

void sysfsLevel(benchmark::State& state) {
    Tree tree;
    MonitorBrightness brightness(std::make_shared<SysfsBacklight>(tree.root));
    std::vector<double> bare, measured;
    for (auto _ : state) {
        auto begin = Clock::now();
        std::string device;
        bareScan(tree.root, device);
        // The scan only picks the device here, and its level is then read afresh, which makes ten
        // attribute reads in the bare half.
        benchmark::DoNotOptimize(readNumber(device + "/actual_brightness"));
        bare.push_back(seconds(begin));
        begin = Clock::now();
        benchmark::DoNotOptimize(brightness.level());
        measured.push_back(seconds(begin));
        state.SetIterationTime(measured.back());
    }
    state.counters["bare_us"] = median(bare) * 1e6;
    state.counters["times_bare"] = median(measured) / median(bare);
}

// logind's mock with session "auto" whose SetBrightness and Nothing both accept ("ssu") and do
// nothing, so the two calls differ only in the code on our side.
class LogindMock {
  public:
    // The order matters: the bus must exist before connecting, the mock must answer before it can
    // be configured, and the session must be added before methods can be put on its object.
    LogindMock() {
        bus.startMock({"--template", "logind", "--system"});
        connection = QDBusConnection::connectToBus(QString::fromStdString(bus.address()), "morvane-bench");
        // Pings until the mock has taken its bus name and replies, with up to 300 pauses of 20 ms,
        // about 6 s besides the time spent in the calls.
        for (int i = 0; i < 300 && !call("/org/freedesktop/login1", "org.freedesktop.DBus.Peer", "Ping", {});
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
             {QString("auto"), QString("seat0"), QVariant::fromValue<quint32>(getuid()), QString("user"),
              true});
        for (const char* method : {"SetBrightness", "Nothing"})
            call(session, "org.freedesktop.DBus.Mock", "AddMethod",
                 {QString("org.freedesktop.login1.Session"), QString(method), QString("ssu"), QString(""),
                  QString("")});
    }
    // Qt keeps connections by name for the whole process. The library may call the benchmark
    // several times while it settles on an iteration count, each time with a new bus, so the name
    // has to be free again.
    ~LogindMock() { QDBusConnection::disconnectFromBus("morvane-bench"); }

    // Blocks for at most one second. An error reply and a timeout both give false.
    bool call(const QString& path, const QString& interface, const QString& method,
              const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall("org.freedesktop.login1", path, interface, method);
        message.setArguments(arguments);
        return connection.call(message, QDBus::Block, 1000).type() == QDBusMessage::ReplyMessage;
    }

    morvane::testing::PrivateBus bus;
    // A placeholder until the constructor body has started the bus and knows its address.
    QDBusConnection connection{QString()};
    const QString session = "/org/freedesktop/login1/session/auto";
};

void logindSetLevel(benchmark::State& state) {
    LogindMock mock;
    Tree tree;
    auto logind =
        std::make_shared<morvane::platform::power::DbusService>(mock.connection, "org.freedesktop.login1");
    MonitorBrightness brightness(std::make_shared<SysfsBacklight>(tree.root, logind));
    std::vector<double> bare, measured;
    for (auto _ : state) {
        auto begin = Clock::now();
        std::string device;
        bareScan(tree.root, device);
        // The arguments have to match "ssu", hence the explicit quint32: a plain int would go out
        // as a signed "i".
        mock.call(mock.session, "org.freedesktop.login1.Session", "Nothing",
                  {QString("backlight"), QString("acpi_video0"), QVariant::fromValue<quint32>(7)});
        bare.push_back(seconds(begin));
        begin = Clock::now();
        // A refused write marks the run as an error, so its time does not pass for that of a
        // successful one.
        if (!brightness.setLevel(0.5)) state.SkipWithError("logind refused the write");
        measured.push_back(seconds(begin));
        state.SetIterationTime(measured.back());
    }
    state.counters["bare_us"] = median(bare) * 1e6;
    state.counters["times_bare"] = median(measured) / median(bare);
}

// UseManualTime relies on the SetIterationTime call in each iteration. The second of MinTime
// counts measured time only, so a run takes longer than that by the clock.
BENCHMARK(sysfsSetLevel)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(sysfsLevel)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(logindSetLevel)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();

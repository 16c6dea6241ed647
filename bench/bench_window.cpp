// The window as a user feels it, on the simulated enclosure:
//  1. start-up: QApplication to the first paint of HVRaidMgrDlg on the demo
//     enclosure, beside a bare 788 x 527 QWidget, each in a fresh process;
//  2. resident memory after that first paint, beside the bare widget's;
//  3. GUI stalls: the gaps of a 1 ms timer while the monitor polls four
//     controllers at 1 and 20 ms per command, while a user clicks through
//     every tree item and switches pages, and while a configuration runs;
//     beside them the device work that the GUI thread does on purpose (the
//     system-disk check before Apply, the rescan after a configuration, the
//     re-read after a password change).
// Runs on the offscreen platform, and on the X server too when DISPLAY is set.
//
//   bench_window [--seconds N] [--runs N]
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QReadWriteLock>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWidget>
#include <QWriteLocker>
#include <sys/resource.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Images/skin_resources.h"
#include "app/controller_dump.h"
#include "app/hvraidapi.h"
#include "app/widgets/shaped_button.h"
#include "app/windows/configure_raid_thread.h"
#include "app/windows/main_window.h"
#include "tests/support/enclosure_builder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
namespace fs = std::filesystem;

long residentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// --- 1 and 2: one start-up in this process ---------------------------------

// Prints "startup <ms> <resident kB> <application ms> <scan ms> <window ms>"
// once the first paint of the window (or the bare widget) is done: the whole
// time, then the parts spent making the QApplication, in the start-up scan
// and building the window.
int runStartup(int argc, char** argv, bool window, const QString& appDirectory) {
    registerSkinResources();
    const auto start = Clock::now();
    QApplication app(argc, argv);
    const auto made = Clock::now();
    auto scanned = made;
    std::unique_ptr<QWidget> shown;
    if (window) {
        g_raidApi.setDirectory(appDirectory);
        if (g_raidApi.heartbeat(false)) return 1;
        g_raidApi.heartbeat(true);
        if (g_raidApi.scanControllers() >= 1) {
            writeControllerDump(g_raidApi.copyControllers());
            g_raidApi.controllersPresent = 1;
        }
        g_raidApi.heartbeat(true);
        scanned = Clock::now();
        shown = std::make_unique<HVRaidMgrDlg>();
    } else {
        shown = std::make_unique<QWidget>();
        shown->resize(788, 527);
    }

    // The first paint event of the top-level widget; the figures are taken
    // once the event loop has finished that paint.
    struct FirstPaint : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint && !seen) {
                seen = true;
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            }
            return false;
        }
    } firstPaint;
    const auto built = Clock::now();
    shown->installEventFilter(&firstPaint);
    shown->show();
    app.exec();
    const double ms = Ms(Clock::now() - start).count();
    std::printf("startup %.3f %ld %.3f %.3f %.3f\n", ms, residentKb(), Ms(made - start).count(),
                Ms(scanned - made).count(), Ms(built - scanned).count());
    std::fflush(stdout);
    shown.reset();
    return 0;
}

// --- 3: stalls ---------------------------------------------------------------

hvtest::EnclosureBuilder fourControllers(uint32_t latencyMs) {
    hvtest::EnclosureBuilder enclosure;
    for (int c = 0; c < 4; ++c) {
        hvtest::SimBridge bridge;
        bridge.serial = "W" + std::to_string(c);
        bridge.deviceNumber = static_cast<uint32_t>(c + 1);
        bridge.latencyMs = latencyMs;
        for (int p = 0; p < 3; ++p) {
            hvtest::SimPort disk = hvtest::simDisk(p, 4'000'000 + 1'000'000 * static_cast<uint64_t>(p));
            disk.image = "c" + std::to_string(c) + "p" + std::to_string(p) + ".img";
            // Controllers 0 and 1 start with a stripe, 2 with a mirror, 3 plain.
            if (p < 2 && c < 3) disk.raid = c < 2 ? 1 : 2;
            bridge.ports.push_back(disk);
        }
        enclosure.add(bridge);
    }
    return enclosure;
}

// Nanoseconds the calling thread has run and has waited on a run queue
// for a processor, from the scheduler's account; zero when unreadable.
// Also the times it gave up the processor to wait, and its page faults that
// had to wait for a read.
struct ThreadTimes {
    double ranMs = 0;
    double queuedMs = 0;
    long waits = 0;
    long majorFaults = 0;
};

ThreadTimes threadTimes() {
    std::ifstream stat("/proc/thread-self/schedstat");
    unsigned long long ran = 0, queued = 0;
    stat >> ran >> queued;
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {static_cast<double>(ran) / 1e6, static_cast<double>(queued) / 1e6, usage.ru_nvcsw,
            usage.ru_majflt};
}

// The gaps between the firings of a 1 ms timer of the GUI thread, and each
// gap less the time the thread stood on a run queue (the machine's load,
// not the program's). Each tick also copies the controller table, as a page
// refresh does, and times it.
class GapMeter {
public:
    GapMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const ThreadTimes times = threadTimes();
            const double gap = Ms(now - last_).count();
            gaps_.push_back(gap);
            ownGaps_.push_back(std::max(0.0, gap - (times.queuedMs - lastTimes_.queuedMs)));
            lastTimes_ = times;
            last_ = now;
            const ControllerTable copy = g_raidApi.copyControllers();
            copies_.push_back(Ms(Clock::now() - now).count());
            count_ += copy.count;
        });
    }
    void start() {
        gaps_.clear();
        ownGaps_.clear();
        copies_.clear();
        lastTimes_ = threadTimes();
        last_ = Clock::now();
        timer_.start();
    }
    std::vector<double> stop() {
        timer_.stop();
        return gaps_;
    }
    const std::vector<double>& ownGaps() const { return ownGaps_; }
    double longestCopy() const {
        return copies_.empty() ? 0 : *std::max_element(copies_.begin(), copies_.end());
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    ThreadTimes lastTimes_;
    std::vector<double> gaps_;
    std::vector<double> ownGaps_;
    std::vector<double> copies_;
    long count_ = 0;
};

// Times every event the GUI thread dispatches from its event loop, to name
// the longest.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const int type = event->type();
        const char* className = receiver->metaObject()->className();
        const auto start = Clock::now();
        const ThreadTimes before = threadTimes();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = Ms(Clock::now() - start).count();
        --depth_;
        if (ms > longest_) {
            const ThreadTimes after = threadTimes();
            longest_ = ms;
            longestWhat_ =
                QStringLiteral("%1 on a %2, %3 ms of it running, %4 ms queued, %5 waits, %6 major faults")
                    .arg(type)
                    .arg(QLatin1String(className))
                    .arg(after.ranMs - before.ranMs, 0, 'f', 1)
                    .arg(after.queuedMs - before.queuedMs, 0, 'f', 1)
                    .arg(after.waits - before.waits)
                    .arg(after.majorFaults - before.majorFaults);
        }
        return handled;
    }
    void resetLongest() {
        longest_ = 0;
        longestWhat_.clear();
    }
    QString longestEvent() const {
        return QStringLiteral("%1 ms, event %2").arg(longest_, 0, 'f', 1).arg(longestWhat_);
    }

private:
    int depth_ = 0;
    double longest_ = 0;
    QString longestWhat_;
};

// A user: every `interval` the next tree item is clicked; after the last one
// the configuration tab, then the information tab, and round again.
class User : public QObject {
public:
    User(HVRaidMgrDlg& window, std::chrono::milliseconds interval) : window_(window) {
        timer_.setInterval(interval);
        connect(&timer_, &QTimer::timeout, this, &User::act);
    }
    void start() { timer_.start(); }
    void stop() { timer_.stop(); }
    // Rounds through every tree item and both pages.
    int rounds() const { return rounds_; }
    // The clicks since the last reset, and the longest time one took to
    // handle.
    QString summary() const {
        return QStringLiteral(", %1 clicks, %2 page switches, longest click %3 ms on a %4")
            .arg(clicks_)
            .arg(switches_)
            .arg(longest_, 0, 'f', 1)
            .arg(QLatin1String(longestName_));
    }
    void resetActions() {
        clicks_ = 0;
        switches_ = 0;
        longest_ = 0;
        longestName_ = "none";
    }

private:
    void act() {
        const auto start = Clock::now();
        const char* name = step();
        const double ms = Ms(Clock::now() - start).count();
        if (ms > longest_) {
            longest_ = ms;
            longestName_ = name;
        }
    }
    const char* step() {
        auto* tree = window_.findChild<QTreeWidget*>();
        if (onConfigPage_) {
            clickButton("infoTabButton");
            onConfigPage_ = false;
            ++rounds_;
            return "information tab";
        }
        std::vector<QTreeWidgetItem*> items;
        if (tree) {
            tree->expandAll();
            for (QTreeWidgetItemIterator it(tree); *it; ++it) items.push_back(*it);
        }
        if (next_ >= items.size()) {
            next_ = 0;
            clickButton("configTabButton");
            onConfigPage_ = true;
            return "configuration tab";
        }
        QTreeWidgetItem* item = items[next_++];
        tree->scrollToItem(item);
        const QRect rect = tree->visualItemRect(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        ++clicks_;
        return "tree item";
    }
    void clickButton(const char* name) {
        auto* button = window_.findChild<ShapedButton*>(QLatin1String(name));
        if (!button) return;
        const QPoint at(button->width() / 2, button->height() / 2);
        QTest::mousePress(button, Qt::LeftButton, {}, at);
        QTest::mouseRelease(button, Qt::LeftButton, {}, at);
        ++switches_;
    }

    HVRaidMgrDlg& window_;
    QTimer timer_;
    std::size_t next_ = 0;
    bool onConfigPage_ = false;
    int clicks_ = 0;
    int switches_ = 0;
    int rounds_ = 0;
    double longest_ = 0;
    const char* longestName_ = "none";
};

// Configurations back to back on controller 3: a stripe over ports 0 and 1,
// then plain disks again, through the configuration worker thread.
class Configurations : public QObject {
public:
    Configurations() { connect(&thread_, &QThread::finished, this, &Configurations::next); }
    ~Configurations() override { thread_.wait(); }
    void start() {
        running_ = true;
        next();
    }
    void stop() {
        running_ = false;
        thread_.wait();
        clearBusy();
    }
    int finished() const { return count_ - (thread_.isRunning() ? 1 : 0); }

private:
    static void clearBusy() {
        QWriteLocker lock(&g_busyLock);
        g_raidApi.busy = 0;
    }
    void next() {
        if (!running_) return;
        clearBusy();  // as the configuration page's refresh does
        const ControllerTable table = g_raidApi.copyControllers();
        RaidRequest request{};
        ControllerStatusRecord plain = table.controllers[3].Status;
        for (auto& port : plain.Sata)
            if (port.PortState == 2) port.PortState = 1;
        CHVRaidAPI::buildRaidRequest(plain, 0, request);
        const bool toPlain = count_ % 2 == 1;
        if (toPlain) request.RaidLevel = 3;
        thread_.setParameters(3, &request, 1, nullptr, 0, toPlain ? 2 : 1, table.controllers[3].Status);
        thread_.start();
        ++count_;
    }

    ConfigureRaidThread thread_;
    bool running_ = false;
    int count_ = 0;
};

void spin(std::chrono::milliseconds length) {
    QEventLoop loop;
    QTimer::singleShot(length, &loop, &QEventLoop::quit);
    loop.exec();
}

void printGaps(const char* platform, uint32_t latencyMs, const char* what, const std::vector<double>& gaps,
               const GapMeter& meter, TimedApplication& app, const QString& extra = {}) {
    const auto longestOf = [](const std::vector<double>& v) {
        return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
    };
    std::printf(
        "%-10s %4u ms  %-46s longest %7.1f ms  p99 %5.1f ms  | less run-queue waits: longest %7.1f ms  "
        "p99 %5.1f ms\n",
        platform, latencyMs, what, longestOf(gaps), percentile(gaps, 0.99), longestOf(meter.ownGaps()),
        percentile(meter.ownGaps(), 0.99));
    std::printf("%-10s %4u ms    %zu ticks, longest table copy %.3f ms, longest event %s%s\n", platform,
                latencyMs, gaps.size(), meter.longestCopy(), qPrintable(app.longestEvent()),
                qPrintable(extra));
    std::fflush(stdout);
    app.resetLongest();
}

void printDeviceWork(const char* platform, uint32_t latencyMs, const char* what,
                     const std::vector<double>& ms) {
    const double longest = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    std::printf("%-10s %4u ms  %-46s longest %8.1f ms  median %5.1f ms  (%zu calls)\n", platform, latencyMs,
                what, longest, median(ms), ms.size());
    std::fflush(stdout);
}

int runStalls(int argc, char** argv, uint32_t latencyMs, int seconds) {
    const hvtest::TempDir dir;
    const fs::path file = dir.write("enclosure.json", fourControllers(latencyMs).json());
    hvtest::ScopedSimPlatform platform(file);
    registerSkinResources();
    TimedApplication app(argc, argv);
    const QByteArray platformName = QApplication::platformName().toLatin1();
    const char* name = platformName.constData();

    g_raidApi.setDirectory(QString::fromStdString(dir.path().string()));
    if (g_raidApi.scanControllers() != 4) {
        std::fprintf(stderr, "bench_window: the enclosure's four controllers were not found\n");
        return 1;
    }
    g_raidApi.controllersPresent = 1;

    const std::chrono::milliseconds length{seconds * 1000};
    GapMeter meter;

    // The machine's own floor: the same meter beside a bare widget, before
    // the window and its threads exist.
    {
        QWidget bare;
        bare.resize(788, 527);
        bare.show();
        if (QTest::qWaitForWindowExposed(&bare)) {
            app.resetLongest();
            meter.start();
            spin(length);
            printGaps(name, latencyMs, "bare widget, no thread (the machine's floor)", meter.stop(), meter,
                      app);
        }
    }

    // The monitor polls without pause: the product waits 6 s between polls,
    // so this is the most it can get in the way.
    constexpr std::chrono::milliseconds kNoPause{1};
    HVRaidMgrDlg window(MonitorPeriods{kNoPause, kNoPause, kNoPause});
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "bench_window: the window was not exposed\n");
        return 1;
    }
    // The first round of clicks draws every item, table and page for the
    // first time (fonts, glyphs, pixmap conversions): shown on its own.
    User user(window, std::chrono::milliseconds(25));
    app.resetLongest();
    meter.start();
    user.start();
    for (int i = 0; i < 200 && user.rounds() == 0; ++i) spin(std::chrono::milliseconds(50));
    user.stop();
    const std::vector<double> cold = meter.stop();
    printGaps(name, latencyMs, "first round of clicks, monitor polling", cold, meter, app, user.summary());
    user.resetActions();

    app.resetLongest();
    meter.start();
    spin(length);
    printGaps(name, latencyMs, "monitor polling, window idle", meter.stop(), meter, app);

    meter.start();
    user.start();
    spin(length);
    user.stop();
    const std::vector<double> clicking = meter.stop();
    printGaps(name, latencyMs, "monitor polling, user clicking", clicking, meter, app, user.summary());

    if (latencyMs >= 20) {
        Configurations configurations;
        user.resetActions();
        meter.start();
        user.start();
        configurations.start();
        spin(length);
        user.stop();
        const std::vector<double> gaps = meter.stop();
        configurations.stop();
        printGaps(name, latencyMs, "monitor, user clicking, configuration running", gaps, meter, app,
                  QStringLiteral(", %1 configurations").arg(configurations.finished()) + user.summary());
    }

    // The device work that the GUI thread does on purpose, while the monitor
    // polls: the system-disk check before Apply, the rescan after a
    // successful configuration, and the volume's re-read after a password
    // change.
    std::vector<double> checks;
    std::vector<double> rescans;
    std::vector<double> rereads;
    const uint8_t ports[2] = {0, 1};
    for (int i = 0; i < 5; ++i) {
        spin(std::chrono::milliseconds(50));
        auto start = Clock::now();
        g_raidApi.controllerHoldsSystemDisk(0, 2, ports);
        checks.push_back(Ms(Clock::now() - start).count());
        start = Clock::now();
        g_raidApi.scanControllers();
        rescans.push_back(Ms(Clock::now() - start).count());
        start = Clock::now();
        g_raidApi.withLibrary(
            [](ControllerTable& table) { refreshRaidRecord(0, 0, &table.controllers[0].Status.Raid[0]); });
        rereads.push_back(Ms(Clock::now() - start).count());
    }
    printDeviceWork(name, latencyMs, "on purpose: system-disk check before Apply", checks);
    printDeviceWork(name, latencyMs, "on purpose: rescan after a configuration", rescans);
    printDeviceWork(name, latencyMs, "on purpose: volume re-read after a password change", rereads);
    return 0;
}

// --- The parent: runs every figure in processes of their own ----------------

std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

struct StartupFigure {
    double ms = 0;
    long rssKb = 0;
    double applicationMs = 0;
    double scanMs = 0;
    double windowMs = 0;
};

bool startupOnce(const std::string& platform, bool window, const fs::path& demo, const fs::path& appDir,
                 StartupFigure& figure) {
    fs::create_directories(appDir);
    const std::string command = "cd '" + appDir.string() + "' && QT_QPA_PLATFORM=" + platform +
                                " HVRAID_SIMULATION='" + demo.string() + "' '" + self() +
                                "' --child-startup " + (window ? "window" : "bare") + " '" + appDir.string() +
                                "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char line[256]{};
    bool ok = false;
    while (std::fgets(line, sizeof line, pipe))
        if (std::sscanf(line, "startup %lf %ld %lf %lf %lf", &figure.ms, &figure.rssKb, &figure.applicationMs,
                        &figure.scanMs, &figure.windowMs) == 5)
            ok = true;
    return pclose(pipe) == 0 && ok;
}

int runStartups(const std::string& platform, int runs) {
    const hvtest::TempDir dir;
    std::ifstream source(fs::path(HVRAID_SOURCE_DIR) / "examples" / "demo.json");
    const fs::path demo = dir.write("demo.json", std::string(std::istreambuf_iterator<char>(source), {}));
    std::vector<double> windowMs, bareMs, windowKb, bareKb, applicationMs, scanMs, buildMs;
    // One run first, uncounted: it creates the demo's disk images.
    StartupFigure figure;
    if (!startupOnce(platform, true, demo, dir / "warm-up", figure)) {
        std::fprintf(stderr, "bench_window: start-up on %s failed\n", platform.c_str());
        return 1;
    }
    for (int r = 0; r < runs; ++r) {
        if (!startupOnce(platform, true, demo, dir / ("window" + std::to_string(r)), figure)) return 1;
        windowMs.push_back(figure.ms);
        windowKb.push_back(static_cast<double>(figure.rssKb));
        applicationMs.push_back(figure.applicationMs);
        scanMs.push_back(figure.scanMs);
        buildMs.push_back(figure.windowMs);
        if (!startupOnce(platform, false, demo, dir / ("bare" + std::to_string(r)), figure)) return 1;
        bareMs.push_back(figure.ms);
        bareKb.push_back(static_cast<double>(figure.rssKb));
    }
    const double ms = median(windowMs), bare = median(bareMs);
    const double kb = median(windowKb), bareRss = median(bareKb);
    std::printf(
        "%-10s start-up to first paint (median of %d): window %7.1f ms, bare widget %7.1f ms, "
        "ratio %.2f (goal 1.30 or less)\n",
        platform.c_str(), runs, ms, bare, ms / bare);
    std::printf(
        "%-10s   of the window's: QApplication %.1f ms, start-up scan %.1f ms, window built %.1f ms, "
        "shown to first paint %.1f ms\n",
        platform.c_str(), median(applicationMs), median(scanMs), median(buildMs),
        ms - median(applicationMs) - median(scanMs) - median(buildMs));
    std::printf(
        "%-10s resident memory after first paint:    window %7.0f kB, bare widget %7.0f kB, "
        "ratio %.2f (goal 1.50 or less)\n",
        platform.c_str(), kb, bareRss, kb / bareRss);
    std::fflush(stdout);
    return 0;
}

int runStallsChild(const std::string& platform, uint32_t latencyMs, int seconds) {
    const std::string command = "QT_QPA_PLATFORM=" + platform + " '" + self() + "' --child-stalls " +
                                std::to_string(latencyMs) + " " + std::to_string(seconds);
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--child-startup" && argc > 3) {
        int qtArgc = 1;
        return runStartup(qtArgc, argv, std::string(argv[2]) == "window", QString::fromLocal8Bit(argv[3]));
    }
    if (first == "--child-stalls" && argc > 3) {
        int qtArgc = 1;
        return runStalls(qtArgc, argv, static_cast<uint32_t>(std::atoi(argv[2])), std::atoi(argv[3]));
    }

    int seconds = 3;
    int runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds") seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    }
    std::vector<std::string> platforms{"offscreen"};
    if (const char* display = std::getenv("DISPLAY"); display && *display) platforms.push_back("xcb");

    int failures = 0;
    for (const std::string& platform : platforms) {
        failures += runStartups(platform, runs);
        for (const uint32_t latency : {1u, 20u}) failures += runStallsChild(platform, latency, seconds);
    }
    std::printf(
        "GUI stall goal: the longest gap 16 ms or less for the GUI's own work at 20 ms per command\n");
    return failures == 0 ? 0 : 1;
}

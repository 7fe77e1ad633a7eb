// Starts either the program's window or a plain Qt window with the same controls, and
// prints what it cost: milliseconds from main() to the first paint, resident memory once
// shown, and the context switches and CPU time of the whole process over an idle stretch
// (for the program, with watching on, between Start and the first tick).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "bench/window/PlainWindow.h"
#include "toolkit/Application.h"
#include "toolkit/Timer.h"
#include "ui/Unit1.h"
#include "watch/Site.h"

namespace {

using Clock = std::chrono::steady_clock;

long StatusField(const std::string& path, const char* field)
{
    std::ifstream status(path);
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// Voluntary and involuntary switches of every thread: each one is a wake-up.
long ContextSwitches()
{
    long total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = std::string("/proc/self/task/") + entry->d_name + "/status";
        total += StatusField(path, "voluntary_ctxt_switches:") + StatusField(path, "nonvoluntary_ctxt_switches:");
    }
    closedir(tasks);
    return total;
}

double CpuMilliseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// Notes the first paint anywhere in the window.
class TFirstPaint : public QObject {
public:
    Clock::time_point Painted{};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && Painted == Clock::time_point{})
            Painted = Clock::now();
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char** argv)
{
    const Clock::time_point started = Clock::now();
    const bool ours = argc > 1 && std::strcmp(argv[1], "qwatch") == 0;
    std::unique_ptr<QApplication> application
        = ours ? std::make_unique<toolkit::TApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    TFirstPaint firstPaint;
    application->installEventFilter(&firstPaint);

    std::unique_ptr<QMainWindow> window;
    if (ours) {
        auto form = std::make_unique<TForm1>();
        Form1 = form.get();
        window = std::move(form);
    } else {
        Q_INIT_RESOURCE(qwatch);
        window = PlainWindow(TPlainPictures::Buttons);
    }
    window->show();

    long rssKb = 0;
    long switchesBefore = 0;
    double cpuBefore = 0;
    QTimer::singleShot(300, [&] {
        rssKb = StatusField("/proc/self/status", "VmRSS:");
        if (ours) {
            // Watching on: a category and Start, the first tick 5000 ms away.
            watch::SelectMainCategory(0, -1);
            Form1->Timer1->SetEnabled(true);
        }
        switchesBefore = ContextSwitches();
        cpuBefore = CpuMilliseconds();
    });
    QTimer::singleShot(300 + 4000, [&] {
        const long switches = ContextSwitches() - switchesBefore;
        const double cpu = CpuMilliseconds() - cpuBefore;
        const double paintMs = std::chrono::duration<double, std::milli>(firstPaint.Painted - started).count();
        std::printf(
            "first_paint_ms %.2f rss_kb %ld idle_switches %ld idle_cpu_ms %.2f\n", paintMs, rssKb, switches, cpu);
        QCoreApplication::exit(0);
    });
    application->exec();
    Form1 = nullptr;
    return 0;
}

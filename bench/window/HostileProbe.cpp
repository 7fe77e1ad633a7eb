// Starts the program's window on the offscreen platform, then puts one hostile input into it
// as a tick does and paints it. Prints the peak resident memory the input added (VmHWM is
// reset once the input's own bytes are in memory) and the time of its first paint.
// Usage: hostile_probe CASE [PICTURE.png]; hostile_probe list names the cases; the picture, when
// named, is the window as it shows right after the case's first paint. run-hostile.sh runs
// them all.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>

#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"
#include "tests/graphics/JpegFixtures.h"
#include "toolkit/Application.h"
#include "toolkit/Image.h"
#include "toolkit/MessageDialog.h"
#include "ui/Unit1.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace graphics::fixtures;

long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::strlen(field)));
    return 0;
}

// The thread's CPU time, which other processes on a busy machine do not inflate.
double CpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// From here on VmHWM counts up from the resident memory of this moment.
void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The whole input as the server sends it, and which control it goes to.
enum class TTarget { Avatar, Question, Identifier };
struct TCase {
    const char* name;
    TTarget target;
    std::function<std::string()> make;
};

std::string Repeated(const std::string& piece, std::size_t size)
{
    std::string text;
    text.reserve(size);
    while (text.size() + piece.size() <= size)
        text += piece;
    return text;
}

std::string Photo()
{
    return ReadFile(std::string(QWATCH_TEST_IMAGES) + "/testorig.jpg");
}

constexpr std::size_t FourMiB = 4u << 20;

const std::vector<TCase>& Cases()
{
    static const std::vector<TCase> cases = {
        {"avatar-90x90-photo", TTarget::Avatar, [] { return Enlarged(Photo(), 90, 90); }},
        {"avatar-4000x3000-photo", TTarget::Avatar, [] { return Enlarged(Photo(), 4000, 3000); }},
        {"avatar-8000x8000-baseline-2k", TTarget::Avatar,
            [] { return WithDimensions(EncodeJpeg({.width = 16, .height = 16}), 8000, 8000); }},
        {"avatar-8000x8000-progressive-2k", TTarget::Avatar,
            [] {
                return WithDimensions(
                    EncodeJpeg({.width = 16, .height = 16, .coding = TCoding::Progressive}), 8000, 8000);
            }},
        // Its coefficients for the whole picture come near libjpeg's limit.
        {"avatar-4000x4000-progressive-2k", TTarget::Avatar,
            [] {
                return WithDimensions(
                    EncodeJpeg({.width = 16, .height = 16, .coding = TCoding::Progressive}), 4000, 4000);
            }},
        {"avatar-8192x8192-baseline-2k", TTarget::Avatar,
            [] { return WithDimensions(EncodeJpeg({.width = 16, .height = 16}), 8192, 8192); }},
        {"avatar-65500x1024-baseline-2k", TTarget::Avatar,
            [] { return WithDimensions(EncodeJpeg({.width = 16, .height = 16}), 65500, 1024); }},
        {"avatar-65500x65500-baseline-2k", TTarget::Avatar,
            [] { return WithDimensions(EncodeJpeg({.width = 16, .height = 16}), 65500, 65500); }},
        {"avatar-65500x65500-progressive-2k", TTarget::Avatar,
            [] {
                return WithDimensions(
                    EncodeJpeg({.width = 16, .height = 16, .coding = TCoding::Progressive}), 65500, 65500);
            }},
        {"avatar-3000x3000-progressive-photo", TTarget::Avatar,
            [] {
                return EncodeJpeg({.width = 3000, .height = 3000, .coding = TCoding::Progressive, .textured = true});
            }},
        // Cyrillic words of five letters in windows-1251.
        {"question-4MiB-words", TTarget::Question, [] { return Repeated("\xF1\xEB\xEE\xE2\xEE ", FourMiB); }},
        {"question-4MiB-one-word", TTarget::Question, [] { return std::string(FourMiB, 'W'); }},
        {"question-4MiB-line-breaks", TTarget::Question, [] { return Repeated("\r\n", FourMiB); }},
        {"question-4MiB-access-marks", TTarget::Question, [] { return Repeated("&a", FourMiB); }},
        {"id-4MiB-digits", TTarget::Identifier, [] { return std::string(FourMiB, '7'); }},
        {"id-4MiB-line-breaks", TTarget::Identifier, [] { return Repeated("7\r\n", FourMiB); }},
    };
    return cases;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hostile_probe CASE | list\n");
        return 2;
    }
    if (std::strcmp(argv[1], "list") == 0) {
        for (const TCase& c : Cases())
            std::printf("%s\n", c.name);
        return 0;
    }
    const TCase* chosen = nullptr;
    for (const TCase& c : Cases())
        if (std::strcmp(argv[1], c.name) == 0)
            chosen = &c;
    if (chosen == nullptr) {
        std::fprintf(stderr, "no case %s\n", argv[1]);
        return 2;
    }

    int qtArgc = 1;
    toolkit::TApplication application(qtArgc, argv);
    std::string reported;
    // An error box is read and closed at once, as a user would.
    toolkit::SetDialogHook([&reported](QMessageBox& box) {
        reported = box.text().toStdString();
        QTimer::singleShot(0, &box, [&box] { box.reject(); });
    });
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->show();
    form->repaint();
    QApplication::processEvents();

    // The input is in memory as the client delivered it: the page or the avatar's body.
    std::string body = chosen->make();
    const std::size_t bodyBytes = body.size();
    ResetPeak();
    const long baseKb = StatusKb("VmRSS:");

    const Clock::time_point started = Clock::now();
    const double cpuStarted = CpuMilliseconds();
    if (chosen->target == TTarget::Avatar) {
        // The tick's steps: wrap, load (the one copy), hand over; the paint decodes.
        graphics::TJPEGImage avatar;
        graphics::TStringStream stream(std::move(body));
        try {
            avatar.LoadFromStream(stream);
        } catch (const std::exception& failure) {
            reported = failure.what();
        }
        form->Image1->Picture.Assign(avatar);
    } else {
        // The text is cut out of the page, which stays in memory meanwhile.
        form->SetTextAreaSize(90, 400);
        if (chosen->target == TTarget::Identifier)
            form->WriteIdentifier(body);
        else
            form->WriteQuestionText(body);
    }
    form->repaint();
    const double paintMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const double paintCpuMs = CpuMilliseconds() - cpuStarted;
    if (argc > 2)
        form->grab().save(QString::fromLocal8Bit(argv[2]));
    // The next tick's start lays the text out again at the fixed size.
    const Clock::time_point again = Clock::now();
    form->SetTextAreaSize(90, 400);
    form->repaint();
    const double repaintMs = std::chrono::duration<double, std::milli>(Clock::now() - again).count();
    for (int round = 0; round < 20; ++round)
        QApplication::processEvents();
    const long peakKb = StatusKb("VmHWM:");

    // The body was resident before the reset; an avatar is allowed its one copy as well.
    const double copyMiB = chosen->target == TTarget::Avatar ? bodyBytes / (1024.0 * 1024.0) : 0.0;
    const double extraMiB = (peakKb - baseKb) / 1024.0 - copyMiB;
    std::printf("%s bytes %zu peak_added_mib %.1f beyond_allowed_mib %.1f first_paint_ms %.1f first_paint_cpu_ms %.1f "
                "next_tick_paint_ms %.1f "
                "report \"%s\"\n",
        chosen->name, bodyBytes, (peakKb - baseKb) / 1024.0, extraMiB, paintMs, paintCpuMs, repaintMs,
        reported.c_str());
    Form1 = nullptr;
    return 0;
}

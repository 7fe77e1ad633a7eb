// The avatar picture's costs, each measured against its reference in the same run so that
// the printed ratio holds on any machine: the load against the decode it defers, the first
// draw against a bare libjpeg decode with the same settings, and a repaint against a decode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "graphics/Bitmap.h"
#include "graphics/JPEGImage.h"
#include "graphics/StringStream.h"
#include "tests/graphics/JpegFixtures.h"

namespace {

using graphics::TBitmap;
using graphics::TJPEGImage;
using graphics::TStringStream;

// The thread's CPU time, so that being preempted by another process does not count.
template <typename Work> double Nanoseconds(Work&& work)
{
    timespec start{};
    timespec end{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    work();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return static_cast<double>(end.tv_sec - start.tv_sec) * 1e9 + static_cast<double>(end.tv_nsec - start.tv_nsec);
}

// Per-iteration times; their median is what is compared, so a stray slow iteration on a
// busy machine moves neither side.
class TSamples {
public:
    void Add(double nanoseconds) { m_values.push_back(nanoseconds); }
    double Median()
    {
        if (m_values.empty())
            return 0;
        const auto middle = m_values.begin() + static_cast<std::ptrdiff_t>(m_values.size() / 2);
        std::nth_element(m_values.begin(), middle, m_values.end());
        return *middle;
    }

private:
    std::vector<double> m_values;
};

double DrawNanoseconds(TJPEGImage& image)
{
    return Nanoseconds([&] { benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0)); });
}

std::string Photo(int width, int height)
{
    return graphics::fixtures::EncodeJpeg({.width = width, .height = height, .quality = 85, .textured = true});
}

TJPEGImage Loaded(const std::string& jpeg)
{
    TJPEGImage image;
    TStringStream stream(jpeg);
    image.LoadFromStream(stream);
    return image;
}

// What the first draw does, written straight against libjpeg with nothing of ours around it.
void BareDecode(const std::string& jpeg, std::vector<JSAMPLE>& pixels)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(jpeg.data()), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.dct_method = JDCT_FLOAT;
    info.do_fancy_upsampling = TRUE;
    info.do_block_smoothing = TRUE;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    pixels.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
}

bool SameAs(const TBitmap& bitmap, const std::vector<JSAMPLE>& pixels)
{
    const std::size_t stride = static_cast<std::size_t>(bitmap.BytesPerLine());
    if (pixels.size() != stride * static_cast<std::size_t>(bitmap.Height()))
        return false;
    for (int y = 0; y < bitmap.Height(); ++y) {
        if (std::memcmp(bitmap.ScanLine(y), pixels.data() + stride * static_cast<std::size_t>(y), stride) != 0)
            return false;
    }
    return true;
}

void LoadAgainstDecode(benchmark::State& state)
{
    const std::string jpeg = Photo(1024, 768);
    {
        TJPEGImage image = Loaded(jpeg);
        const TBitmap& bitmap = image.DecodedBitmap();
        if (image.Width() != 1024 || image.Height() != 768 || bitmap.Width() != 1024 || bitmap.Height() != 768) {
            state.SkipWithError("the 1024 x 768 picture did not decode");
            return;
        }
    }
    TSamples load;
    TSamples decode;
    for (auto _ : state) {
        TStringStream stream(jpeg);
        TJPEGImage image;
        load.Add(Nanoseconds([&] { image.LoadFromStream(stream); }));
        decode.Add(DrawNanoseconds(image));
    }
    state.counters["load_us"] = load.Median() / 1000;
    state.counters["decode_us"] = decode.Median() / 1000;
    state.counters["load_of_decode_%"] = 100 * load.Median() / decode.Median();
    state.SetLabel("target: load under 2% of decode");
}
BENCHMARK(LoadAgainstDecode)->Unit(benchmark::kMillisecond);

void FirstDrawAgainstBareLibjpeg(benchmark::State& state)
{
    const std::string jpeg = Photo(90, 90);
    const TJPEGImage loaded = Loaded(jpeg);
    std::vector<JSAMPLE> pixels;
    {
        TJPEGImage image(loaded);
        BareDecode(jpeg, pixels);
        if (!SameAs(image.DecodedBitmap(), pixels)) {
            state.SkipWithError("the first draw differs from the bare decode");
            return;
        }
    }
    TSamples ours;
    TSamples bare;
    bool oursFirst = true;
    for (auto _ : state) {
        TJPEGImage image(loaded);
        const auto draw = [&] { ours.Add(DrawNanoseconds(image)); };
        const auto reference = [&] { bare.Add(Nanoseconds([&] { BareDecode(jpeg, pixels); })); };
        // Alternate the order, so that neither side always runs with the other's data in cache.
        if (oursFirst) {
            draw();
            reference();
        } else {
            reference();
            draw();
        }
        oursFirst = !oursFirst;
        benchmark::DoNotOptimize(pixels.data());
    }
    state.counters["first_draw_us"] = ours.Median() / 1000;
    state.counters["bare_libjpeg_us"] = bare.Median() / 1000;
    state.counters["first_draw_per_bare"] = ours.Median() / bare.Median();
    state.SetLabel("target: within 1.05 x a bare libjpeg decode");
}
BENCHMARK(FirstDrawAgainstBareLibjpeg)->Unit(benchmark::kMicrosecond);

void RepaintAgainstDecode(benchmark::State& state)
{
    constexpr int Repaints = 1000;
    const TJPEGImage loaded = Loaded(Photo(90, 90));
    {
        TJPEGImage image(loaded);
        const TBitmap* first = &image.DecodedBitmap();
        if (&image.DecodedBitmap() != first || image.State() != TJPEGImage::TState::Decoded || first->Width() != 90) {
            state.SkipWithError("a repaint did not return the kept bitmap");
            return;
        }
    }
    TSamples decode;
    TSamples repaint;
    for (auto _ : state) {
        TJPEGImage image(loaded);
        decode.Add(DrawNanoseconds(image));
        repaint.Add(Nanoseconds([&] {
            for (int i = 0; i < Repaints; ++i)
                benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0));
        }) / Repaints);
    }
    state.counters["decode_us"] = decode.Median() / 1000;
    state.counters["repaint_ns"] = repaint.Median();
    state.counters["repaint_per_decode"] = repaint.Median() / decode.Median();
    state.SetLabel("target: a repaint costs nothing beside a decode");
}
BENCHMARK(RepaintAgainstDecode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

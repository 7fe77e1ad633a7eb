// The avatar picture's costs, each measured against its reference in the same run so that
// the printed ratio holds on any machine: the load against the decode it defers, the first
// draw against a bare libjpeg decode with the same settings, and a repaint against a decode.
#include <benchmark/benchmark.h>

#include <chrono>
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
using Clock = std::chrono::steady_clock;

template <typename Work> double Nanoseconds(Work&& work)
{
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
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
    double load = 0;
    double decode = 0;
    for (auto _ : state) {
        TStringStream stream(jpeg);
        TJPEGImage image;
        load += Nanoseconds([&] { image.LoadFromStream(stream); });
        decode += Nanoseconds([&] { benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0)); });
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["load_us"] = load / iterations / 1000;
    state.counters["decode_us"] = decode / iterations / 1000;
    state.counters["load_of_decode_%"] = 100 * load / decode;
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
    double ours = 0;
    double bare = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        TJPEGImage image(loaded);
        const auto draw
            = [&] { ours += Nanoseconds([&] { benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0)); }); };
        const auto reference = [&] { bare += Nanoseconds([&] { BareDecode(jpeg, pixels); }); };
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
    const double iterations = static_cast<double>(state.iterations());
    state.counters["first_draw_us"] = ours / iterations / 1000;
    state.counters["bare_libjpeg_us"] = bare / iterations / 1000;
    state.counters["first_draw_per_bare"] = ours / bare;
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
    double decode = 0;
    double repaint = 0;
    for (auto _ : state) {
        TJPEGImage image(loaded);
        decode += Nanoseconds([&] { benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0)); });
        repaint += Nanoseconds([&] {
            for (int i = 0; i < Repaints; ++i)
                benchmark::DoNotOptimize(image.DecodedBitmap().ScanLine(0));
        }) / Repaints;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["decode_us"] = decode / iterations / 1000;
    state.counters["repaint_ns"] = repaint / iterations;
    state.counters["repaint_per_decode"] = repaint / decode;
    state.SetLabel("target: a repaint costs nothing beside a decode");
}
BENCHMARK(RepaintAgainstDecode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

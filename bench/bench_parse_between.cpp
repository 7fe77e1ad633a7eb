// Cutting the three pieces of a listing page whose newest question sits near the end, beside
// the same three cuts done directly with glibc's memmem.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"

namespace {

// Page filler that is rich in the markers' first bytes and partial matches, as HTML is.
std::string MakePage(std::size_t size)
{
    const std::string row = "<div class=\"subj\" id=\"qhead\"><a href=\"/mai\">x</a><indent>"
                            "\xcf\xf0\xe8\xe2\xe5\xf2</indent class=\"subj\"></div>\n";
    std::string page;
    page.reserve(size + 256);
    while (page.size() + 200 < size)
        page += row;
    page += "<a class=\"subj\" id=\"qheader:123456789\">q</a><index>\xc2\xee\xef\xf0\xee\xf1</index>"
            "<a href=\"/mail/ivan.petrov/\">ivan</a>";
    return page;
}

const std::string& Page(std::size_t size)
{
    static std::map<std::size_t, std::string> pages;
    auto [it, inserted] = pages.try_emplace(size);
    if (inserted)
        it->second = MakePage(size);
    return it->second;
}

std::string_view MemmemBetween(std::string_view start, std::string_view source, std::string_view end)
{
    const char* found = static_cast<const char*>(memmem(source.data(), source.size(), start.data(), start.size()));
    if (!found)
        return {};
    const char* rest = found + start.size();
    const std::size_t restSize = static_cast<std::size_t>(source.data() + source.size() - rest);
    const char* stop = static_cast<const char*>(memmem(rest, restSize, end.data(), end.size()));
    if (!stop)
        return {};
    return {rest, static_cast<std::size_t>(stop - rest)};
}

void CheckOnce(const std::string& identifier, const std::string& text, const std::string& authorKey)
{
    if (identifier != "123456789" || text != "\xc2\xee\xef\xf0\xee\xf1" || authorKey != "ivan.petrov") {
        std::fprintf(stderr, "wrong cut\n");
        std::abort();
    }
}

// The three cuts of a tick with the given cut operation, checked once.
template <class TCut> void CutThreePieces(benchmark::State& state, TCut cut)
{
    const std::string& page = Page(static_cast<std::size_t>(state.range(0)));
    bool checked = false;
    for (auto _ : state) {
        std::string identifier(cut(watch::IdentifierStart, page, watch::IdentifierEnd));
        std::string text(cut(watch::TextStart, page, watch::TextEnd));
        std::string authorKey(cut(watch::AuthorKeyStart, page, watch::AuthorKeyEnd));
        if (!checked) {
            CheckOnce(identifier, text, authorKey);
            checked = true;
        }
        benchmark::DoNotOptimize(identifier);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(authorKey);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0) * 3);
}

void BM_ParseBetween(benchmark::State& state)
{
    CutThreePieces(state, watch::ParseBetween);
}

void BM_Memmem(benchmark::State& state)
{
    CutThreePieces(state, MemmemBetween);
}

BENCHMARK(BM_ParseBetween)->Arg(30 << 10)->Arg(300 << 10)->Arg(3 << 20);
BENCHMARK(BM_Memmem)->Arg(30 << 10)->Arg(300 << 10)->Arg(3 << 20);

// Prints ours / memmem per page size after the run.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string size = name.substr(name.find('/') + 1);
            (name.starts_with("BM_ParseBetween") ? m_ours : m_memmem)[size] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [size, ours] : m_ours)
            if (m_memmem.count(size))
                std::printf("ratio ParseBetween/memmem at %s bytes: %.3f\n", size.c_str(), ours / m_memmem[size]);
    }

private:
    std::map<std::string, double> m_ours;
    std::map<std::string, double> m_memmem;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

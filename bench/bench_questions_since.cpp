// Cutting the questions since the one on display from a listing page of 10000 blocks,
// beside the same cut from a page of the first 100 of them (the most it reads), and beside
// the three cuts of the newest that a new-question tick makes anyway. The one on display is
// the fifth block or absent; broken, no block's text has its end marker, so ParseBetween
// reads the whole page to learn that. The bytes the cut allocates are counted too.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "watch/ParseBetween.h"
#include "watch/PollCycle.h"
#include "watch/QuestionsSince.h"

namespace {

std::atomic<std::size_t> s_allocated{0};

} // namespace

void* operator new(std::size_t size)
{
    s_allocated += size;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

constexpr int ManyBlocks = 10000;
constexpr int FewBlocks = static_cast<int>(watch::ListedBlockLimit);

// A block with the weight of the demo site's: the avatar, the header, the text, the author
// and the answer link. Without its text's end marker when broken.
std::string Block(int id, bool broken)
{
    const std::string number = std::to_string(id);
    return "<div class=\"question\" id=\"q" + number
        + "\">\r\n<div class=\"avatar\"><img src=\"http://127.0.0.1:18462/mail/ivan.petrov/_avatarsmall.jpg\" "
          "width=\"45\" height=\"45\" alt=\"\"></div>\r\n<div class=\"body\">\r\n<a href=\"/question/"
        + number + "/\" class=\"subj\" id=\"qheader:" + number
        + "\">\xca\xe0\xea \xe2\xfb\xe1\xf0\xe0\xf2\xfc \xe7\xe8\xec\xed\xfe\xfe \xf0\xe5\xe7\xe8\xed\xf3?</a>\r\n"
          "<div class=\"text\"><index>\xd8\xe8\xef\xfb \xe8\xeb\xe8 \xeb\xe8\xef\xf3\xf7\xea\xe0? \xc5\xe7\xe6\xf3 "
          "\xe2 \xee\xf1\xed\xee\xe2\xed\xee\xec \xef\xee \xe3\xee\xf0\xee\xe4\xf3."
        + (broken ? "</ind>" : "</index>")
        + "</div>\r\n<div class=\"info\">\xd1\xef\xf0\xe0\xf8\xe8\xe2\xe0\xe5\xf2 <a href=\"/mail/ivan.petrov/\">"
          "\xc8\xe2\xe0\xed</a> \xb7 <a href=\"/question/"
        + number + "/?begin_reply=1#reply\">\xce\xf2\xe2\xe5\xf2\xe8\xf2\xfc</a></div>\r\n</div>\r\n</div>\r\n";
}

const std::string& Page(int blocks, bool broken)
{
    static std::map<std::pair<int, bool>, std::string> pages;
    auto [it, inserted] = pages.try_emplace({blocks, broken});
    if (inserted) {
        it->second = "<html><body><div id=\"content\">\r\n";
        for (int id = blocks; id >= 1; --id)
            it->second += Block(id, broken);
        it->second += "</div></body></html>\r\n";
    }
    return it->second;
}

// Where the one on display is: the fifth block, or nowhere.
enum TWhere { Fifth, Absent };

void BM_QuestionsSince(benchmark::State& state)
{
    const int blocks = static_cast<int>(state.range(2));
    const std::string& page = Page(blocks, state.range(1) != 0);
    const std::string onDisplay = state.range(0) == Fifth ? std::to_string(blocks - 4) : "absent";
    const auto check = watch::QuestionsSince(page, onDisplay, 5);
    if (state.range(0) == Fifth ? !check || check->Count != 4 || check->Questions.size() != 4 : check.has_value()) {
        std::fprintf(stderr, "wrong cut\n");
        std::abort();
    }
    std::size_t allocated = 0;
    for (auto _ : state) {
        const std::size_t before = s_allocated;
        auto since = watch::QuestionsSince(page, onDisplay, 5);
        allocated = s_allocated - before;
        benchmark::DoNotOptimize(since);
    }
    state.counters["allocated_bytes"] = static_cast<double>(allocated);
    state.counters["page_bytes"] = static_cast<double>(page.size());
}

// The newest's three cuts, as the tick makes them.
void BM_NewestThreeCuts(benchmark::State& state)
{
    const std::string& page = Page(static_cast<int>(state.range(2)), state.range(1) != 0);
    for (auto _ : state) {
        std::string identifier = watch::ParseBetween(watch::IdentifierStart, page, watch::IdentifierEnd);
        std::string text = watch::ParseBetween(watch::TextStart, page, watch::TextEnd);
        std::string authorKey = watch::ParseBetween(watch::AuthorKeyStart, page, watch::AuthorKeyEnd);
        benchmark::DoNotOptimize(identifier);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(authorKey);
    }
}

BENCHMARK(BM_QuestionsSince)
    ->ArgsProduct({{Fifth, Absent}, {0, 1}, {FewBlocks, ManyBlocks}})
    ->ArgNames({"absent", "broken", "blocks"});
BENCHMARK(BM_NewestThreeCuts)
    ->ArgsProduct({{Fifth, Absent}, {0, 1}, {ManyBlocks}})
    ->ArgNames({"absent", "broken", "blocks"});

// Prints the cut from the big page against the cut from the first blocks, and against the
// newest's three cuts on the same page.
class TRatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            const std::string arguments = name.substr(name.find('/') + 1);
            (name.starts_with("BM_QuestionsSince") ? m_cut : m_newest)[arguments] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const std::string many = "blocks:" + std::to_string(ManyBlocks);
        const std::string few = "blocks:" + std::to_string(FewBlocks);
        for (const auto& [arguments, cut] : m_cut) {
            if (!arguments.ends_with(many))
                continue;
            const std::string shorter = arguments.substr(0, arguments.size() - many.size()) + few;
            if (m_cut.count(shorter))
                std::printf(
                    "ratio QuestionsSince %s / %s: %.3f\n", arguments.c_str(), few.c_str(), cut / m_cut[shorter]);
            if (m_newest.count(arguments))
                std::printf("ratio QuestionsSince/newest's three cuts at %s: %.3f\n", arguments.c_str(),
                    cut / m_newest[arguments]);
        }
    }

private:
    std::map<std::string, double> m_cut;
    std::map<std::string, double> m_newest;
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

/*
 * Simulates the listing pages of a question-and-answer site whose questions keep arriving. The
 * constructor makes one feed per category, first the main ones and then the computer
 * subcategories, each filled with 40 questions; AdvanceTo then posts the questions whose time has
 * come, and the page methods render HTML from the feeds. m_questions holds every question still on
 * some feed, so QuestionPage finds a question only while it is listed. Pages are built as UTF-8
 * and converted at the end to windows-1251, the charset their head declares.
 */
#include "tools/DemoCatalogue.h"

#include <algorithm>

#include "codepage/Cp1251.h"
#include "tools/DemoContent.h"
#include "watch/Site.h"

namespace demo {

namespace {

// Each feed holds exactly this many: the constructor fills it and AdvanceTo drops the oldest for
// each new one.
constexpr std::size_t QuestionsPerPage = 40;

// Enough style and navigation to give the page the weight of the real one.
constexpr std::string_view StyleSheet = R"(<style type="text/css">
body { margin: 0; font: 13px Arial, Helvetica, sans-serif; color: #222; background: #fff; }
#header { background: #168de2; color: #fff; padding: 8px 16px; height: 40px; }
#header a.logo { color: #fff; font-size: 22px; font-weight: bold; text-decoration: none; }
#header form { float: right; margin-top: 6px; }
#header input.query { width: 320px; padding: 3px; border: 1px solid #0c5a94; }
#menu { float: left; width: 210px; padding: 10px 0 10px 16px; }
#menu ul { list-style: none; margin: 0; padding: 0; }
#menu li { padding: 2px 0; }
#menu li.current a { font-weight: bold; color: #000; text-decoration: none; }
#content { margin-left: 240px; padding: 10px 16px; }
h1 { font-size: 20px; font-weight: normal; margin: 6px 0 12px; }
div.question { border-bottom: 1px solid #e4e4e4; padding: 8px 0; overflow: hidden; }
div.question div.avatar { float: left; width: 45px; height: 45px; margin-right: 10px; }
div.question div.body { margin-left: 55px; }
div.question a.subj { font-size: 15px; color: #0857a6; text-decoration: none; }
div.question div.text { margin: 4px 0; color: #444; }
div.question div.info { color: #888; font-size: 11px; }
div.question div.info a { color: #888; }
#footer { clear: both; border-top: 1px solid #ccc; padding: 10px 16px; color: #888; font-size: 11px; }
</style>
)";

// Minutes are truncated: 135 minutes gives 2 hours, and any age under a minute, negative included,
// takes the first branch.
std::string Ago(std::chrono::steady_clock::duration age)
{
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(age).count();
    if (minutes < 1)
        return "только что";
    if (minutes < 60)
        return std::to_string(minutes) + " мин. назад";
    return std::to_string(minutes / 60) + " ч. назад";
}

} // namespace

// maximumGap is raised to at least minimumGap so that NextGap's span is never negative; with seed
// 12345 the first id is 18000000 + 12345 * 10 = 18123450.
TDemoCatalogue::TDemoCatalogue(std::uint32_t seed, std::chrono::milliseconds minimumGap,
    std::chrono::milliseconds maximumGap, std::string avatarBase, TClock::time_point now,
    TMissingAvatars missingAvatars)
    : m_random(seed)
    , m_minimumGap(minimumGap)
    , m_maximumGap(std::max(minimumGap, maximumGap))
    , m_avatarBase(std::move(avatarBase))
    // Eight digits, so the id fits the space its label has before the Start button.
    , m_nextId(18000000 + seed % 100000 * 10)
{
    // With Sometimes every author may be picked, otherwise only those with an avatar; MakeQuestion
    // needs at least one to pass.
    for (std::size_t author = 0; author < DemoAuthors().size(); ++author)
        if (missingAvatars == TMissingAvatars::Sometimes || !DemoAuthors()[author].Avatar.empty())
            m_authors.push_back(author);
    // This order is the order of the menu and of the index page, and decides which feed wins a tie
    // in AdvanceTo.
    for (const auto& category : watch::MainCategories)
        m_feeds.push_back({std::string(category.PagePath), std::string(category.Label), {}, {}});
    for (const auto& category : watch::ComputerSubcategories)
        m_feeds.push_back({std::string(category.PagePath), std::string(category.Label), {}, {}});
    // Each page starts full, with older questions posted a few minutes apart.
    for (TCategoryFeed& feed : m_feeds) {
        // i runs from 39 down to 0 and each question goes to the front, so the oldest, 120 minutes
        // back, ends last and the newest, 3 minutes back, first.
        for (std::size_t i = QuestionsPerPage; i-- > 0;) {
            TDemoQuestion question = MakeQuestion(now - std::chrono::minutes(3) * (i + 1));
            question.Answers = static_cast<int>(m_random() % 12);
            feed.Questions.push_front(question);
            m_questions[question.Id] = question;
        }
        feed.NextArrival = now + NextGap();
    }
}

TDemoQuestion TDemoCatalogue::MakeQuestion(TClock::time_point posted)
{
    TDemoQuestion question;
    question.Id = m_nextId;
    // Ids come from one counter shared by all feeds and grow by 1 to 7 each time, so no two
    // questions share one.
    m_nextId += 1 + m_random() % 7;
    question.Text = m_random() % DemoQuestionTexts().size();
    question.Author = m_authors[m_random() % m_authors.size()];
    question.Posted = posted;
    return question;
}

TDemoCatalogue::TClock::duration TDemoCatalogue::NextGap()
{
    // Uniform in milliseconds: a minimum of 2000 and a maximum of 5000 give 2000 to 5000; equal
    // bounds give exactly the minimum.
    const auto span = (m_maximumGap - m_minimumGap).count();
    return m_minimumGap + std::chrono::milliseconds(span > 0 ? m_random() % (span + 1) : 0);
}

// One question in three brings one or two more close behind it, as a busy category does
// between two of the program's ticks.
TDemoCatalogue::TClock::duration TDemoCatalogue::NextGapAfterPosting(TCategoryFeed& feed)
{
    // With a minimum gap of 2000 ms the close gaps run from 300 to 1000 ms; min/4 never exceeds
    // min/2, so the range is never negative.
    const auto shortest = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(300), m_minimumGap / 4);
    const auto longest = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(1500), m_minimumGap / 2);
    const auto closeBehind
        = [&] { return shortest + std::chrono::milliseconds(m_random() % ((longest - shortest).count() + 1)); };
    // Trace: a starter sets BurstLeft to 2 and returns a close gap; the next posting drops it to 1
    // and returns another; the third drops it to 0 and returns a normal gap, so three questions
    // came close together.
    if (feed.BurstLeft > 0) {
        --feed.BurstLeft;
        return feed.BurstLeft > 0 ? closeBehind() : NextGap();
    }
    if (m_random() % 3 != 0)
        return NextGap();
    feed.BurstLeft = 1 + static_cast<int>(m_random() % 2);
    return closeBehind();
}

void TDemoCatalogue::AdvanceTo(TClock::time_point now)
{
    for (;;) {
        // The earliest due feed posts first, so questions across feeds come in time order, each
        // stamped with its scheduled time rather than now.
        auto due = std::min_element(m_feeds.begin(), m_feeds.end(),
            [](const TCategoryFeed& a, const TCategoryFeed& b) { return a.NextArrival < b.NextArrival; });
        if (due == m_feeds.end() || due->NextArrival > now)
            return;
        const TDemoQuestion question = MakeQuestion(due->NextArrival);
        due->Questions.push_front(question);
        m_questions[question.Id] = question;
        // Trimming keeps the page at QuestionsPerPage and takes the dropped question out of the
        // index, so its question page goes too.
        if (due->Questions.size() > QuestionsPerPage) {
            m_questions.erase(due->Questions.back().Id);
            due->Questions.pop_back();
        }
        const auto gap = NextGapAfterPosting(*due);
        due->NextArrival += gap;
        // A page left unread for long catches up without posting its whole backlog; the
        // questions close behind one still come.
        if (due->NextArrival < now && gap >= m_minimumGap)
            due->NextArrival = now + NextGap();
    }
}

const TDemoQuestion* TDemoCatalogue::Newest(std::string_view path) const
{
    // Feeds are never empty, so front() is the newest question of a found feed; an unknown path
    // gives nullptr.
    for (const TCategoryFeed& feed : m_feeds)
        if (feed.Path == path)
            return &feed.Questions.front();
    return nullptr;
}

std::string TDemoCatalogue::Head(std::string_view title) const
{
    // Lines end in CRLF, and the declared charset matches the conversion each page method applies
    // last; the caller adds the body and closes the page.
    std::string page = "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\r\n<html>\r\n<head>\r\n"
                       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1251\">\r\n<title>";
    page.append(title).append(" — Вопросы и ответы</title>\r\n");
    page.append(StyleSheet);
    page += "</head>\r\n<body>\r\n<div id=\"header\"><a class=\"logo\" href=\"/\">Вопросы и ответы</a>\r\n"
            "<form action=\"/search/\" method=\"get\"><input class=\"query\" type=\"text\" name=\"q\" value=\"\">"
            " <input type=\"submit\" value=\"Найти\"></form></div>\r\n";
    return page;
}

std::string TDemoCatalogue::Item(const TDemoQuestion& question, TClock::time_point now) const
{
    const TDemoQuestionText& text = DemoQuestionTexts()[question.Text];
    const TDemoAuthor& author = DemoAuthors()[question.Author];
    const std::string id = std::to_string(question.Id);
    // The question id appears in the element ids q<id> and qheader:<id> and in the links to
    // /question/<id>/; the avatar path joins m_avatarBase, /mail/, the author's key and a fixed
    // file name.
    std::string item = "<div class=\"question\" id=\"q" + id + "\">\r\n<div class=\"avatar\"><img src=\"";
    item.append(m_avatarBase).append("/mail/").append(author.Key);
    item += "/_avatarsmall.jpg\" width=\"45\" height=\"45\" alt=\"\"></div>\r\n<div class=\"body\">\r\n";
    item += "<a href=\"/question/" + id + "/\" class=\"subj\" id=\"qheader:" + id + "\">";
    item.append(text.Title).append("</a>\r\n<div class=\"text\"><index>").append(text.Text);
    item += "</index></div>\r\n<div class=\"info\">Спрашивает <a href=\"/mail/";
    item.append(author.Key).append("/\">").append(author.Name).append("</a> · ");
    // The age is measured against the now the page is rendered for, not the clock.
    item += Ago(now - question.Posted) + " · ответов: " + std::to_string(question.Answers);
    item += " · <a href=\"/question/" + id + "/?begin_reply=1#reply\">Ответить</a></div>\r\n</div>\r\n</div>\r\n";
    return item;
}

std::optional<std::string> TDemoCatalogue::ListingPage(std::string_view path, TClock::time_point now) const
{
    // Only an exact match of a stored path finds a feed; any other path gives no page.
    const auto feed = std::find_if(
        m_feeds.begin(), m_feeds.end(), [path](const TCategoryFeed& candidate) { return candidate.Path == path; });
    if (feed == m_feeds.end())
        return std::nullopt;
    std::string page = Head(feed->Label);
    page += "<div id=\"menu\"><ul>\r\n";
    for (const TCategoryFeed& other : m_feeds) {
        // The current feed is found by address, so only the page's own entry is marked.
        page += &other == &*feed ? "<li class=\"current\">" : "<li>";
        page += "<a href=\"" + other.Path + "\">" + other.Label + "</a></li>\r\n";
    }
    page += "</ul></div>\r\n<div id=\"content\">\r\n<h1>" + feed->Label + "</h1>\r\n";
    for (const TDemoQuestion& question : feed->Questions)
        page += Item(question, now);
    page += "</div>\r\n<div id=\"footer\">Демонстрационный сайт. Вопросы придуманы, совпадения случайны.</div>\r\n"
            "</body>\r\n</html>\r\n";
    return codepage::ToCp1251(page);
}

std::optional<std::string> TDemoCatalogue::QuestionPage(std::uint64_t id, TClock::time_point now) const
{
    // A question dropped off its feed is no longer in the index and has no page.
    const auto found = m_questions.find(id);
    if (found == m_questions.end())
        return std::nullopt;
    const TDemoQuestion& question = found->second;
    const TDemoQuestionText& text = DemoQuestionTexts()[question.Text];
    const TDemoAuthor& author = DemoAuthors()[question.Author];
    const std::string number = std::to_string(id);
    std::string page = Head(text.Title);
    page += "<div id=\"content\">\r\n<h1>";
    page.append(text.Title).append("</h1>\r\n<p>").append(text.Text).append("</p>\r\n<p class=\"info\">Спрашивает ");
    page.append(author.Name).append(", ").append(Ago(now - question.Posted)).append("</p>\r\n");
    page += "<a name=\"reply\"></a><h2>Ваш ответ</h2>\r\n<form action=\"/question/" + number
        + "/\" method=\"get\">\r\n<textarea name=\"answer\" rows=\"8\" cols=\"70\"></textarea><br>\r\n"
          "<input type=\"submit\" value=\"Ответить\"> (демонстрационный сайт: ответы не сохраняются)\r\n"
          "</form>\r\n</div>\r\n</body>\r\n</html>\r\n";
    return codepage::ToCp1251(page);
}

std::string TDemoCatalogue::IndexPage() const
{
    // Lists every feed in order, with no menu.
    std::string page = Head("Все категории");
    page += "<div id=\"content\">\r\n<h1>Все категории</h1>\r\n<ul>\r\n";
    for (const TCategoryFeed& feed : m_feeds)
        page += "<li><a href=\"" + feed.Path + "\">" + feed.Label + "</a></li>\r\n";
    page += "</ul>\r\n</div>\r\n</body>\r\n</html>\r\n";
    return codepage::ToCp1251(page);
}

std::string TDemoCatalogue::NotFoundPage() const
{
    return codepage::ToCp1251(Head("Страница не найдена")
        + "<div id=\"content\"><h1>Страница не найдена</h1><p><a href=\"/\">Все категории</a></p></div>\r\n"
          "</body>\r\n</html>\r\n");
}

} // namespace demo

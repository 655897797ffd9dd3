// Timing of a page's compared text beside libxml2's parse alone (the floor: the text cannot
// be had faster than the tree it is read from) and BeautifulSoup's text of the same page.
//
//   bench_text [folder] [KiB] [rounds]
//
// The page is generated here, the same for every run; it is written to a fresh folder under
// `folder` (default $TMPDIR or /tmp) for the Python yardstick and removed at the end. Rounds
// alternate the contenders; medians are printed. BENCH_TEXT_KEEP=1 keeps the page.
#include "core/text/TextRules.h"

#include <libxml/HTMLparser.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

// The process environment, handed unchanged to the Python child by posix_spawn.
extern char** environ;

using namespace sentorix;

namespace
{

using Clock = std::chrono::steady_clock;

// Times one call of `run` on the steady clock and returns seconds.
double seconds(const std::function<void()>& run)
{
    const auto t0 = Clock::now();
    run();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Works on a copy. It returns the upper middle for an even count, and 0 for no values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A news-and-shop page of about `bytes` bytes, the same for every run.
class PageMaker
{
public:
    // The head gets 150 style rules and 250 script functions, then a 40-entry menu. Random blocks
    // follow until the page is within 600 bytes of `bytes`, then a footer closes it. The last
    // block can run past the target, so the size is approximate. Because the seed is fixed, the
    // same `bytes` always gives the same page.
    std::string make(std::size_t bytes)
    {
        std::string p = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                        "<title>Daily Ledger &ndash; News and Shop</title>\n<style>";
        for (int i = 0; i < 150; ++i) // minified: one long line
            p += ".c" + std::to_string(i) + "{margin:0 " + std::to_string(i % 9) + "px;color:#" +
                 std::to_string(100 + i % 800) + ";font:12px/1.4 sans-serif}";
        p += "</style>\n<script>";
        for (int i = 0; i < 250; ++i)
            p += "function f" + std::to_string(i) + "(a,b){return a<b?\"<\\/div>\"+a:b&&" +
                 std::to_string(i) + "}";
        p += "</script></head>\n<body class=\"home\"><header><nav><ul class=\"menu\">";
        for (int i = 0; i < 40; ++i)
            p += "<li class=\"menu-item\"><a href=\"/section/" + std::to_string(i) +
                 "\" class=\"nav-link\">" + word() + "</a></li>";
        p += "</ul></nav></header>\n<main>\n";
        // The loop stops once fewer than 600 bytes remain to the target. That leaves room for the
        // footer, though a block added just before may already have passed the target.
        while (p.size() + 600 < bytes) {
            // Picks one of ten values: 0 and 1 add a table, 2 a list, 3 a script, 4 a promo, and 5
            // to 9 an article. So articles make up half the blocks.
            switch (m_random() % 10) {
            case 0:
            case 1:
                table(p);
                break;
            case 2:
                list(p);
                break;
            case 3:
                script(p);
                break;
            case 4:
                promo(p);
                break;
            default:
                article(p);
            }
        }
        p += "</main><footer><p>&copy; 2026 Daily Ledger &middot; <a href=\"/about\">About</a>"
             "</p></footer></body></html>\n";
        return p;
    }

private:
    // Returns one of the 38 entries with equal chance. Some entries carry escaped bytes and some
    // are HTML entity references, so the extracted text has to handle both.
    std::string word()
    {
        static const char* words[] = {"market",
                                      "council",
                                      "river",
                                      "price",
                                      "winter",
                                      "station",
                                      "report",
                                      "league",
                                      "garden",
                                      "energy",
                                      "school",
                                      "bridge",
                                      "museum",
                                      "harbour",
                                      "vote",
                                      "storm",
                                      "coffee",
                                      "tablet",
                                      "lamp",
                                      "jacket",
                                      "bike",
                                      "kettle",
                                      "novel",
                                      "train",
                                      "the",
                                      "a",
                                      "of",
                                      "and",
                                      "to",
                                      "in",
                                      "with",
                                      "after",
                                      "caf\xC3\xA9",
                                      "na\xC3\xAFve",
                                      "\xC3\xBC"
                                      "ber",
                                      "&amp;",
                                      "&quot;quoted&quot;",
                                      "d&eacute;j&agrave;"};
        // The sizeof ratio counts the entries, so adding a word needs no other change.
        return words[m_random() % (sizeof words / sizeof words[0])];
    }

    // Builds n tokens separated by spaces. Each token has a 1 in 40 chance of being bold, a
    // two-word link, emphasis or a number up to 9999, and is otherwise a plain word. After any
    // token there is a 1 in 15 chance of a line break with indent.
    std::string words(int n)
    {
        std::string s;
        for (int i = 0; i < n; ++i) {
            if (i > 0)
                s += ' ';
            const unsigned r = m_random() % 40;
            if (r == 0)
                s += "<b>" + word() + "</b>";
            else if (r == 1)
                s += "<a href=\"/story/" + std::to_string(m_random() % 99999) + "\">" + word() +
                     " " + word() + "</a>";
            else if (r == 2)
                s += "<em>" + word() + "</em>";
            else if (r == 3)
                s += std::to_string(m_random() % 10000);
            else
                s += word();
            if (m_random() % 15 == 0)
                s += "\n      ";
        }
        return s;
    }

    // The meta line ends in a span "N comments", which the "comments$" ignore rule in main can
    // match.
    void article(std::string& p)
    {
        p += "<article class=\"story c" + std::to_string(m_random() % 150) +
             "\">\n  <h2><a href=\"/story/" + std::to_string(m_random() % 99999) + "\">" +
             words(8) + "</a></h2>\n  <p class=\"meta\">By " + word() + " &middot; " +
             std::to_string(1 + m_random() % 28) + " Dec 2026 &ndash; <span class=\"count\">" +
             std::to_string(m_random() % 500) + " comments</span></p>\n";
        // This gives 3 to 6 paragraphs, each 40 to 89 words long.
        const int paragraphs = 3 + static_cast<int>(m_random() % 4);
        for (int i = 0; i < paragraphs; ++i)
            p += "  <p>" + words(40 + static_cast<int>(m_random() % 50)) + "</p>\n";
        p += "</article>\n";
    }

    // Adds a product table of 10 to 29 rows. Each row has a linked name, a price and a stock
    // state.
    void table(std::string& p)
    {
        p += "<table class=\"products\"><thead><tr><th>Product</th><th>Price</th><th>Stock</th>"
             "</tr></thead><tbody>\n";
        const int rows = 10 + static_cast<int>(m_random() % 20);
        for (int i = 0; i < rows; ++i)
            p += "<tr class=\"row\"><td><a href=\"/p/" + std::to_string(m_random() % 99999) +
                 "\">" + word() + " " + word() + "</a></td><td>&euro;" +
                 std::to_string(m_random() % 200) + "." + std::to_string(10 + m_random() % 90) +
                 "</td><td>" + (m_random() % 3 ? "In stock" : "Sold out") + "</td></tr>\n";
        p += "</tbody></table>\n";
    }

    void list(std::string& p)
    {
        p += "<ul class=\"related\">";
        const int items = 5 + static_cast<int>(m_random() % 10);
        for (int i = 0; i < items; ++i)
            p += "<li><a href=\"/r/" + std::to_string(m_random() % 9999) + "\">" + words(6) +
                 "</a></li>";
        p += "</ul>\n";
    }

    // Adds a script pushing 60 random key values, followed by an ad box whose paragraph
    // "Advertisement" is what the "^Advertisement$" ignore rule in main targets.
    void script(std::string& p)
    {
        p += "<script>window.dataLayer=window.dataLayer||[];dataLayer.push({";
        for (int i = 0; i < 60; ++i)
            p += "\"k" + std::to_string(i) + "\":\"" + std::to_string(m_random()) + "\",";
        p += "\"end\":1});</script>\n<div class=\"ad\"><p>Advertisement</p><img src=\"/ad/" +
             std::to_string(m_random() % 999) + ".png\" alt=\"\"></div>\n";
    }

    // Adds 60 colored spans of one word each, all on one line.
    void promo(std::string& p)
    {
        p += "<div class=\"promo\">"; // minified: no line ends
        for (int i = 0; i < 60; ++i)
            p += "<span style=\"color:#" + std::to_string(100 + m_random() % 800) + "\">" + word() +
                 "</span> ";
        p += "</div>\n";
    }

    // std::mt19937's output sequence is fixed by the C++ standard, so a fixed seed yields the same
    // page on any platform.
    std::mt19937 m_random{20261213};
};

// BeautifulSoup's seconds for one text of the page, timed inside the interpreter; negative
// when the parser is not available.
double beautifulSoup(const std::string& page, const char* parser)
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the write end becomes stdout and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", 0x1 /* O_WRONLY */, 0);
    // The script gets the page's path, not its text, so the page must already be on disk.
    std::vector<std::string> args{"/usr/bin/python3", SENTORIX_BS4_SCRIPT, page, parser, "1"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its own write end. Otherwise read would never see end of file after the
    // child exits.
    close(fds[1]);
    std::string out;
    char buffer[256];
    ssize_t n = 0;
    // Reading happens only after a successful spawn, and continues until the child closes stdout.
    while (rc == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    // A failed spawn returns -1 without waiting, since there is no child to reap.
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A non-zero exit or no output counts as unavailable. That is how a missing parser module
    // shows up.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
        return -1;
    // std::atof reads the leading number of the output as seconds.
    return std::atof(out.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = argc > 1 ? argv[1] : (tmp ? tmp : "/tmp");
    // The default of 1024 KiB gives a page of about 1 MiB.
    const std::size_t kib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;

    const std::string page = PageMaker().make(kib * 1024);
    std::string folder = base + "/bench_text.XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so `folder` then names the new folder.
    if (mkdtemp(folder.data()) == nullptr) {
        std::fprintf(stderr, "bench_text: cannot make a folder under %s\n", base.c_str());
        return 1;
    }
    const std::string pagePath = folder + "/page.html";
    std::ofstream(pagePath, std::ios::binary) << page;

    WatchSettings settings;
    settings.text = true;
    // Lines that match these patterns are ignored, and numbers are ignored as well, so the timed
    // text carries the same filtering a watch would.
    settings.ignore = {"^Advertisement$", "comments$"};
    settings.ignoreNumbers = true;
    // (c), for the record: a selection needs the tree and an XPath evaluation.
    WatchSettings selection = settings;
    selection.select = "article > p, table td";
    // One untimed run checks that the page yields a text and reports its size. A failure stops the
    // program with its reason.
    const TextResult sample = comparedText(page, settings, TextBounds{});
    if (!sample.ok) {
        std::fprintf(stderr, "bench_text: %s\n", sample.reason.c_str());
        return 1;
    }
    std::printf("page %zu bytes, compared text %zu bytes in %zu lines\n", page.size(),
                sample.text.size(),
                static_cast<std::size_t>(std::count(sample.text.begin(), sample.text.end(), '\n')));

    // Nonet keeps the parse off the network, and recover lets it build a tree from malformed
    // markup. The two suppress flags keep diagnostics out of the timing.
    const int options =
        HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER;
    std::vector<double> parse, text, selected, soup, soupLxml;
    bool lxml = true;
    // Each round times every contender once in turn, so slow drift in the machine affects all of
    // them alike.
    for (int r = 0; r < rounds; ++r) {
        parse.push_back(seconds([&] {
            // The time covers building the tree and freeing it.
            htmlDocPtr doc = htmlReadMemory(page.data(), static_cast<int>(page.size()), nullptr,
                                            "UTF-8", options);
            xmlFreeDoc(doc);
        }));
        text.push_back(seconds([&] {
            const TextResult t = comparedText(page, settings, TextBounds{});
            // The sample above passed with the same page and settings, so a failure here aborts
            // rather than timing a partial run.
            if (!t.ok)
                std::abort();
        }));
        selected.push_back(seconds([&] {
            const TextResult t = comparedText(page, selection, TextBounds{});
            if (!t.ok)
                std::abort();
        }));
        // A failed html.parser run is skipped for that round only.
        const double s = beautifulSoup(pagePath, "html.parser");
        if (s >= 0)
            soup.push_back(s);
        // After lxml fails once, it is not tried again, so a missing module costs a single spawn.
        if (lxml) {
            const double l = beautifulSoup(pagePath, "lxml");
            if (l >= 0)
                soupLxml.push_back(l);
            else
                lxml = false;
        }
    }
    // Any value of BENCH_TEXT_KEEP, even "0" or an empty one, keeps the page.
    if (std::getenv("BENCH_TEXT_KEEP") != nullptr)
        std::printf("page kept in %s\n", pagePath.c_str());
    else
        std::filesystem::remove_all(folder);

    // The ratios divide by the parse median. For example, a parse of 10 ms and a text of 15 ms
    // give 1.50.
    const double a = median(parse);
    const double b = median(text);
    std::printf("medians of %d alternating rounds:\n", rounds);
    std::printf("  (a) libxml2 parse alone          %8.2f ms\n", a * 1e3);
    std::printf("  (b) comparedText                 %8.2f ms   (b)/(a) = %.2f\n", b * 1e3, b / a);
    std::printf("  (c) comparedText of a selection  %8.2f ms   (c)/(a) = %.2f\n",
                median(selected) * 1e3, median(selected) / a);
    if (!soup.empty())
        std::printf("  BeautifulSoup html.parser        %8.2f ms   bs4/(b) = %.1f\n",
                    median(soup) * 1e3, median(soup) / b);
    else
        std::printf("  BeautifulSoup: not available (python3-bs4)\n");
    if (!soupLxml.empty())
        std::printf("  BeautifulSoup lxml               %8.2f ms   bs4/(b) = %.1f\n",
                    median(soupLxml) * 1e3, median(soupLxml) / b);
    else
        std::printf("  BeautifulSoup lxml: not available (python3-lxml)\n");
    return 0;
}

// The list written in each format and read back: the same documents and settings, and what a
// format cannot hold written as comments rather than dropped silently.
#include "core/exchange/Exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sentorix;

namespace
{

// The first name holds a quote, an ampersand, angle brackets and a colon. The locations hold an
// ampersand, a space and a '#'. Each format has to carry all of these.
std::vector<ExportDocument> sampleList()
{
    std::vector<ExportDocument> docs(5);
    docs[0].name = "News: \"today\" & <more>";
    docs[0].location = "https://example.com/news?a=1&b=2";
    docs[0].settings.select = "div.main > p";
    docs[0].settings.text = true;
    docs[0].settings.keep = {"price: [0-9]+"};
    docs[0].settings.ignore = {"^ad", "#cookie"};
    docs[0].settings.ignoreWhitespace = true;
    docs[0].settings.tries = 4;
    docs[1].name = "Report";
    docs[1].kind = DocumentKind::WebFile;
    docs[1].location = "https://example.com/report.pdf";
    docs[2].name = "Listing";
    docs[2].kind = DocumentKind::FtpFile;
    docs[2].location = "ftp://ftp.example.net/pub/ls-lR.txt";
    docs[3].name = "Notes";
    docs[3].kind = DocumentKind::LocalFile;
    docs[3].location = "/home/me/my notes#1.txt";
    docs[4].name = "Path";
    docs[4].location = "https://example.com/p";
    docs[4].settings.xpath = "//div[@id='x']";
    return docs;
}

TEST(ExportRoundTrip, EachFormatReadsBackAsTheSameDocumentsAndSettings)
{
    const std::vector<ExportDocument> docs = sampleList();
    // The same five documents go through each of the three formats in turn.
    for (ExchangeFormat format :
         {ExchangeFormat::JobList, ExchangeFormat::Opml, ExchangeFormat::Bookmarks}) {
        SCOPED_TRACE(exchangeFormatName(format));
        const std::string text = writeExport(docs, format);
        // readImport is given no format, yet read.format must match, so the format is found from
        // the text alone.
        const ImportRead read = readImport(text);
        ASSERT_TRUE(read.ok) << read.error << "\n" << text;
        EXPECT_EQ(read.format, format);
        ASSERT_EQ(read.entries.size(), docs.size()) << text;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const ImportEntry& e = read.entries[i];
            EXPECT_EQ(e.skipReason, "");
            EXPECT_EQ(e.input.kind, docs[i].kind) << i;
            EXPECT_EQ(e.input.location, docs[i].location) << i;
            // The bookmark file holds names and addresses only; the others hold the settings.
            if (format != ExchangeFormat::Bookmarks) {
                EXPECT_EQ(e.settings, docs[i].settings) << i;
            }
            // The characters the name rules refuse become '-', the rest stays.
            EXPECT_EQ(e.input.displayName, usableNameFrom(docs[i].name)) << i;
        }
    }
}

TEST(ExportRoundTrip, WhatAFormatCannotHoldIsWrittenAsComments)
{
    std::vector<ExportDocument> docs(2);
    docs[0].name = "Counted";
    docs[0].location = "https://example.com/c";
    docs[0].countString = "item";
    docs[0].account = true;
    docs[0].userName = "ann";
    docs[0].settings.ignoreCase = true;
    docs[0].settings.ignoreNumbers = true;
    docs[0].settings.when = NotifyWhen::Appears;
    docs[0].settings.whenText = "sold\nout";
    docs[0].settings.everyMinutes = 90;
    docs[0].settings.render = true;
    docs[1].name = "Between";
    docs[1].location = "https://example.com/m";
    docs[1].middleStart = "<main>";
    docs[1].middleEnd = "-->";
    // Every setting the job list has no place for must appear as its own "# not in this format:"
    // line. The line break in whenText is expected as a space.
    const std::string yaml = writeExport(docs, ExchangeFormat::JobList);
    for (const char* line :
         {"# not in this format: compared by the count of: item\n",
          "# not in this format: an account (user ann; its password is not written)\n",
          "# not in this format: ignore-numbers\n", "# not in this format: ignore-case\n",
          "# not in this format: when: appears:sold out\n",
          "# not in this format: every: 90 minutes\n", "# not in this format: render\n",
          "# not in this format: compared between: <main> ... -->\n"})
        EXPECT_NE(yaml.find(line), std::string::npos) << line << "\n" << yaml;
    const std::string opml = writeExport(docs, ExchangeFormat::Opml);
    // In OPML the note sits inside an XML comment, where "--" may not appear. middleEnd "-->" is
    // therefore expected as "- ->", followed by the comment's own closing "-->".
    EXPECT_NE(opml.find("compared between: <main> ... - -> -->"), std::string::npos) << opml;
    // The comments do not change what is read back.
    for (const std::string& text : {yaml, opml}) {
        const ImportRead read = readImport(text);
        ASSERT_TRUE(read.ok) << read.error;
        ASSERT_EQ(read.entries.size(), 2u);
        EXPECT_EQ(read.entries[0].input.displayName, "Counted");
        EXPECT_EQ(read.entries[1].input.displayName, "Between");
    }
}

} // namespace

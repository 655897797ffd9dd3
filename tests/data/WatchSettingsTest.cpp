// A document's watch settings in its ".watch" file: every key written and read back, unknown
// keys kept as they were written, the defaults as no file at all, and each kind of broken file
// read as the defaults with its reason.
#include "tests/support/TestSupport.h"

#include "core/store/WatchSettings.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

using namespace sentorix;
using namespace sentorix::test;

namespace
{

// Each test gets a temporary folder, and load and save are tied to the one document name "doc", so
// path() is the file that both of them read and write.
struct WatchFolder {
    std::string path() const { return dir.file("doc.watch"); }
    WatchFile load() const { return loadWatchSettings(dir.path(), "doc"); }
    bool save(const WatchSettings& settings) const
    {
        return saveWatchSettings(dir.path(), "doc", settings);
    }
    // Each WatchFolder owns its own TempDir. A WatchFolder made inside a loop therefore gets a new
    // folder and never sees an earlier case's file.
    TempDir dir;
};

TEST(WatchSettings, EveryKeyIsWrittenOnlyWhenSetAndReadBack)
{
    // Each case names a key, a setter that moves only that key off its default, and the exact text
    // the key is expected to take in the file.
    struct Case {
        const char* key;
        std::function<void(WatchSettings&)> set;
        std::string json; // the key's line in the file
    };
    const std::vector<Case> cases = {
        {"text", [](WatchSettings& s) { s.text = true; }, R"("text": true)"},
        {"select", [](WatchSettings& s) { s.select = "div#main > p"; },
         R"("select": "div#main > p")"},
        {"xpath", [](WatchSettings& s) { s.xpath = "//div[@id=\"a\"]"; },
         R"("xpath": "//div[@id=\"a\"]")"},
        {"keep",
         [](WatchSettings& s) {
             s.keep = {"^Price", "\\d+ €"};
         },
         R"("keep": ["^Price", "\\d+ €"])"},
        {"ignore", [](WatchSettings& s) { s.ignore = {"Visitors: .*"}; },
         R"("ignore": ["Visitors: .*"])"},
        {"ignoreWhitespace", [](WatchSettings& s) { s.ignoreWhitespace = true; },
         R"("ignoreWhitespace": true)"},
        {"ignoreNumbers", [](WatchSettings& s) { s.ignoreNumbers = true; },
         R"("ignoreNumbers": true)"},
        {"ignoreCase", [](WatchSettings& s) { s.ignoreCase = true; }, R"("ignoreCase": true)"},
        {"when added", [](WatchSettings& s) { s.when = NotifyWhen::Added; }, R"("when": "added")"},
        {"when removed", [](WatchSettings& s) { s.when = NotifyWhen::Removed; },
         R"("when": "removed")"},
        {"when disappears",
         [](WatchSettings& s) {
             // A disappears condition carries its text. The expected output has "when" and
             // "whenText" on separate lines, each indented by two spaces.
             s.when = NotifyWhen::Disappears;
             s.whenText = "Sold out";
         },
         "\"when\": \"disappears\",\n  \"whenText\": \"Sold out\""},
        {"when appears",
         [](WatchSettings& s) {
             s.when = NotifyWhen::Appears;
             // The line break and tab are expected as \n and \t escapes, so the value stays on a
             // single line of the file.
             s.whenText = "line\nbreak\ttab";
         },
         "\"when\": \"appears\",\n  \"whenText\": \"line\\nbreak\\ttab\""},
        {"everyMinutes", [](WatchSettings& s) { s.everyMinutes = kWatchEveryMaxMinutes; },
         R"("everyMinutes": 525600)"},
        {"manual", [](WatchSettings& s) { s.manual = true; }, R"("manual": true)"},
        {"tries", [](WatchSettings& s) { s.tries = kWatchTriesMax; }, R"("tries": 100)"},
        {"sound", [](WatchSettings& s) { s.sound = "/usr/share/sounds/bell.oga"; },
         R"("sound": "/usr/share/sounds/bell.oga")"},
        {"render", [](WatchSettings& s) { s.render = true; }, R"("render": true)"},
    };
    // `all` receives every setter in turn, so after the loop it holds every key set at once.
    WatchSettings all;
    for (const Case& c : cases) {
        WatchFolder f;
        WatchSettings settings;
        c.set(settings);
        c.set(all);
        ASSERT_TRUE(f.save(settings)) << c.key;
        // The file must hold exactly the version line and the one set key. This shows that keys
        // left at their defaults are not written at all.
        EXPECT_EQ(readFile(f.path()), "{\n  \"version\": 1,\n  " + c.json + "\n}\n") << c.key;
        const WatchFile read = f.load();
        EXPECT_EQ(read.error, "") << c.key;
        EXPECT_EQ(read.settings, settings) << c.key;
        // A single changed key is enough to make the settings non-default.
        EXPECT_FALSE(read.settings.isDefault()) << c.key;
    }
    // All of them at once, and the file private to the user.
    WatchFolder f;
    ::umask(022);
    // Under umask 022 a plain create would give mode 0644, so the 0600 checked below must come
    // from the save itself.
    ASSERT_TRUE(f.save(all));
    EXPECT_EQ(f.load().settings, all);
    // Serialising the loaded settings gives the file's exact bytes, so a load followed by a save
    // rewrites nothing.
    EXPECT_EQ(watchSettingsJson(f.load().settings), readFile(f.path())) << "stable";
    struct stat st {
    };
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    // Masking st_mode with 07777 keeps only the permission bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A file that others could read is replaced by a private one.
    ASSERT_EQ(::chmod(f.path().c_str(), 0644), 0);
    // Saving after the chmod to 0644 must bring the mode back to 0600, so a save does not inherit
    // the existing file's mode.
    ASSERT_TRUE(f.save(all));
    ASSERT_EQ(::stat(f.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(WatchSettings, DefaultsMeanNoFileAndAMissingFileMeansDefaults)
{
    WatchFolder f;
    // With no file present, load reports no error and gives the defaults.
    WatchFile read = f.load();
    EXPECT_EQ(read.error, "");
    EXPECT_TRUE(read.settings.isDefault());

    WatchSettings settings;
    // tries = 3 is a single non-default value, which is enough for a file to be written.
    settings.tries = 3;
    ASSERT_TRUE(f.save(settings));
    EXPECT_TRUE(exists(f.path()));
    // Saving the defaults deletes the file, so "default settings" and "no file" mean the same
    // thing.
    ASSERT_TRUE(f.save(WatchSettings{}));
    EXPECT_FALSE(exists(f.path())) << "a document without settings has no file";
    // A second save of the defaults, with no file left to delete, still returns true.
    EXPECT_TRUE(f.save(WatchSettings{})) << "nothing to remove is no failure";

    // Unknown keys alone are not the defaults: they are kept.
    settings = {};
    // The unknown value "1" is JSON text, not a string. It is expected written verbatim as
    // `"later": 1`, a number without quotes.
    settings.unknown["later"] = "1";
    ASSERT_TRUE(f.save(settings));
    EXPECT_EQ(readFile(f.path()), "{\n  \"version\": 1,\n  \"later\": 1\n}\n");
}

TEST(WatchSettings, UnknownKeysAreKeptAsWrittenThroughALoadAndASave)
{
    WatchFolder f;
    // Three thousand nested empty arrays must be read without error and kept as one raw value.
    const std::string deep = std::string(3000, '[') + std::string(3000, ']');
    // The text mixes tabs, CR LF, a key holding an escaped quote, and the key "alpha" twice. Each
    // of these must be accepted.
    const std::string file = "\xEF\xBB\xBF{ \"version\":1,\n"
                             "  \"zebra\" : {\"b\": 1.50, \"a\": [true, null, \"\\u00e9\"]},\n"
                             "\t\"text\": true, \"x\\\"y\": -0.0e+2,\r\n"
                             "  \"deep\": " +
                             deep + ", \"alpha\": \"s p a c e s\", \"alpha\": \"last\"}";
    writeFile(f.path(), file);
    const WatchFile read = f.load();
    ASSERT_EQ(read.error, "");
    EXPECT_TRUE(read.settings.text);
    const std::map<std::string, std::string> unknown = {
        {"zebra", R"({"b": 1.50, "a": [true, null, "\u00e9"]})"},
        {"x\"y", "-0.0e+2"},
        {"deep", deep},
        {"alpha", "\"last\""},
    };
    EXPECT_EQ(read.settings.unknown, unknown);
    ASSERT_TRUE(f.save(read.settings));
    // On save, the version comes first, then the known key "text", then the unknown keys in
    // std::map order: alpha, deep, x"y, zebra. Each value is written exactly as it was read.
    EXPECT_EQ(readFile(f.path()),
              "{\n  \"version\": 1,\n  \"text\": true,\n  \"alpha\": \"last\",\n"
              "  \"deep\": " +
                  deep +
                  ",\n  \"x\\\"y\": -0.0e+2,\n"
                  "  \"zebra\": {\"b\": 1.50, \"a\": [true, null, "
                  "\"\\u00e9\"]}\n}\n");
    // Reloading the saved file gives equal settings, so unknown keys survive any number of load
    // and save rounds.
    EXPECT_EQ(f.load().settings, read.settings);
}

TEST(WatchSettings, ANewerVersionIsReadAsFarAsKnownAndWrittenBackAsSuch)
{
    WatchFolder f;
    // Version 2 is above the 1 this code writes, but inside the range 1 to 1000000 that a
    // broken-file case expects.
    writeFile(f.path(), R"({"version": 2, "tries": 4, "newThing": {"on": true}})");
    const WatchFile read = f.load();
    EXPECT_EQ(read.error, "");
    // A newer version is not an error. It yields a notice, and the known key "tries" is still
    // read.
    EXPECT_NE(read.notice.find("newer format (version 2)"), std::string::npos) << read.notice;
    EXPECT_EQ(read.settings.tries, 4);
    EXPECT_EQ(read.settings.unknown.at("newThing"), R"({"on": true})");
    ASSERT_TRUE(f.save(read.settings));
    // The save keeps version 2 instead of writing 1, and keeps newThing as read. The file is
    // therefore not relabelled as the older format.
    EXPECT_EQ(readFile(f.path()),
              "{\n  \"version\": 2,\n  \"tries\": 4,\n  \"newThing\": {\"on\": true}\n}\n");
    // The reloaded file gives the same notice again.
    EXPECT_EQ(f.load().notice, read.notice);
}

TEST(WatchSettings, ABrokenFileGivesTheDefaultsAndItsReason)
{
    struct Case {
        const char* what;
        std::string content;
        std::string error;
    };
    // This text is one byte over kWatchTextMaxBytes, which the messages report as 4096.
    const std::string longText(kWatchTextMaxBytes + 1, 'x');
    std::string manyPatterns = "[";
    // k runs from 0 to kWatchListMaxEntries inclusive, and only the first entry has no comma. This
    // gives one entry more than the limit, so 65 when the limit is 64.
    for (std::size_t k = 0; k <= kWatchListMaxEntries; ++k)
        manyPatterns += k == 0 ? "\"a\"" : ",\"a\"";
    manyPatterns += "]";
    // The "too large" content is kWatchFileMaxBytes x's plus the 9 bytes around them, so it is
    // over the limit. The huge number is the largest unsigned 64-bit value and must be reported
    // with all its digits.
    const std::vector<Case> cases = {
        {"not JSON", "{\n  \"text\": true,\n  \"tries\": three\n}",
         "it is not JSON: line 3: syntax error while parsing value - invalid literal; last read: "
         "'\"tries\": th'"},
        {"cut short", "{\"text\": true,\n", "it is not JSON: line 2: "},
        {"empty", "", "it is not JSON: line 1: "},
        {"a text without its end", "{\n\n\"x\": \"" + std::string(20000, 'x'),
         "it is not JSON: line 3: syntax error while parsing value - invalid string: missing "
         "closing quote; last read: '\"xxxx"},
        {"not an object", "[1, 2]", "it is not a JSON object"},
        {"too large", "{\"x\": \"" + std::string(kWatchFileMaxBytes, 'x') + "\"}",
         "it is larger than 64 KiB"},
        {"a flag of the wrong type", R"({"text": "yes", "tries": 2})",
         "\"text\" must be true or false"},
        {"a text of the wrong type", R"({"select": 1})", "\"select\" must be a text"},
        {"a list of the wrong type", R"({"keep": "a"})", "\"keep\" must be a list of texts"},
        {"a list with a number", R"({"ignore": ["a", 2]})", "\"ignore\" must be a list of texts"},
        {"a number of the wrong type", R"({"tries": "2"})", "\"tries\" must be a whole number"},
        {"a fraction", R"({"everyMinutes": 1.5})", "\"everyMinutes\" must be a whole number"},
        {"an unknown condition", R"({"when": "sometimes"})",
         "\"when\" must be one of \"any\", \"added\", \"removed\", \"appears\", \"disappears\""},
        {"tries 0", R"({"tries": 0})", "\"tries\" is 0, out of its range 1 to 100"},
        {"tries 101", R"({"tries": 101})", "\"tries\" is 101, out of its range 1 to 100"},
        {"a negative interval", R"({"everyMinutes": -1})",
         "\"everyMinutes\" is -1, out of its range 0 to 525600"},
        {"an interval past a year", R"({"everyMinutes": 525601})",
         "\"everyMinutes\" is 525601, out of its range 0 to 525600"},
        {"a huge number", R"({"tries": 18446744073709551615})",
         "\"tries\" is 18446744073709551615, out of its range 1 to 100"},
        {"version 0", R"({"version": 0})", "\"version\" is 0, out of its range 1 to 1000000"},
        {"a long text", "{\"sound\": \"" + longText + "\"}", "\"sound\" is longer than 4096 bytes"},
        {"a long pattern", "{\"keep\": [\"" + longText + "\"]}",
         "\"keep\" is longer than 4096 bytes"},
        {"too many patterns", "{\"keep\": " + manyPatterns + "}",
         "\"keep\" holds more than 64 entries"},
        {"a NUL", R"({"sound": "a\u0000b"})", "\"sound\" holds a NUL character"},
        {"not UTF-8", "{\"select\": \"\xff\"}", "it is not JSON: line 1: "},
    };
    for (const Case& c : cases) {
        WatchFolder f;
        writeFile(f.path(), c.content);
        const WatchFile read = f.load();
        // Only a prefix of the error is compared. The cut-short, empty and non-UTF-8 cases
        // therefore check just "it is not JSON: line N: " and not the parser's wording after it.
        EXPECT_EQ(read.error.substr(0, c.error.size()), c.error) << c.what << ": " << read.error;
        // The 20000-character unterminated text shows that the parser's quote of the input is cut
        // so the whole error stays within 200 bytes.
        EXPECT_LE(read.error.size(), 200u) << c.what << ": the parser's quote is cut";
        EXPECT_TRUE(read.settings.isDefault()) << c.what;
        // Whatever the failure, nothing from the file is kept, not even unknown keys.
        EXPECT_TRUE(read.settings.unknown.empty()) << c.what;
    }
}

TEST(WatchSettings, ALinkOrAFolderIsNeverRead)
{
    WatchFolder f;
    writeFile(f.dir.file("elsewhere"), R"({"text": true})");
    // The link points at a valid file in the same folder, so the refusal comes from the entry
    // being a link, not from what it leads to.
    ASSERT_EQ(::symlink(f.dir.file("elsewhere").c_str(), f.path().c_str()), 0);
    WatchFile read = f.load();
    EXPECT_EQ(read.error, "it is a symbolic link");
    EXPECT_TRUE(read.settings.isDefault());

    WatchFolder g;
    // A folder under the file's name gets its own error, distinct from the link error.
    ASSERT_EQ(::mkdir(g.path().c_str(), 0700), 0);
    read = g.load();
    EXPECT_EQ(read.error, "it is not a regular file");
}

TEST(WatchSettings, SettingsOutOfBoundsAreNotWritten)
{
    struct Case {
        const char* what;
        std::function<void(WatchSettings&)> set;
        std::string problem;
    };
    const std::vector<Case> cases = {
        {"tries", [](WatchSettings& s) { s.tries = 0; }, "\"tries\" is 0, out of its range"},
        {"interval", [](WatchSettings& s) { s.everyMinutes = kWatchEveryMaxMinutes + 1; },
         "\"everyMinutes\" is 525601"},
        {"long select", [](WatchSettings& s) { s.select.assign(kWatchTextMaxBytes + 1, 's'); },
         "\"select\" is longer than 4096 bytes"},
        {"many ignores", [](WatchSettings& s) { s.ignore.assign(kWatchListMaxEntries + 1, "x"); },
         "\"ignore\" holds more than 64 entries"},
        {"not UTF-8", [](WatchSettings& s) { s.sound = "\xc3("; }, "\"sound\" is not valid UTF-8"},
        {"NUL", [](WatchSettings& s) { s.whenText = std::string("a\0b", 3); },
         "\"whenText\" holds a NUL character"},
        {"unknown value not JSON", [](WatchSettings& s) { s.unknown["x"] = "{oops"; },
         "\"x\" does not hold a JSON value"},
        {"unknown key that is known", [](WatchSettings& s) { s.unknown["text"] = "true"; },
         "\"text\" is a known key"},
    };
    for (const Case& c : cases) {
        WatchFolder f;
        // A good file (tries 2) is saved first, so each refused save can be shown to leave it
        // unchanged.
        WatchSettings good;
        good.tries = 2;
        ASSERT_TRUE(f.save(good));
        WatchSettings bad;
        c.set(bad);
        // The same problem text that makes the save fail is returned by watchSettingsProblem,
        // worded like the load errors.
        const std::string problem = watchSettingsProblem(bad);
        EXPECT_EQ(problem.substr(0, c.problem.size()), c.problem) << c.what << ": " << problem;
        EXPECT_FALSE(f.save(bad)) << c.what;
        // After the refused save, the file still loads as the good settings.
        EXPECT_EQ(f.load().settings, good) << c.what << ": the file is as it was";
        // The text is JSON whatever the settings hold.
        EXPECT_EQ(parseWatchSettings(watchSettingsJson(bad)).error.find("not JSON"),
                  std::string::npos)
            << c.what;
    }
}

TEST(WatchSettings, TheViewAndItsComparison)
{
    WatchSettings s;
    EXPECT_FALSE(s.textView());
    // tries and render are set here, yet the next check expects textView to stay false.
    s.tries = 5;
    s.render = true;
    EXPECT_FALSE(s.textView()) << "schedule and source are not the view";
    // Each setter changes one view field. It must turn textView on, make the view differ from s,
    // and be undone by clearView.
    for (const std::function<void(WatchSettings&)>& set :
         std::vector<std::function<void(WatchSettings&)>>{
             [](WatchSettings& v) { v.text = true; },
             [](WatchSettings& v) { v.select = "p"; },
             [](WatchSettings& v) { v.xpath = "//p"; },
             [](WatchSettings& v) { v.keep = {"a"}; },
             [](WatchSettings& v) { v.ignore = {"a"}; },
             [](WatchSettings& v) { v.ignoreWhitespace = true; },
             [](WatchSettings& v) { v.ignoreNumbers = true; },
             [](WatchSettings& v) { v.ignoreCase = true; },
             [](WatchSettings& v) { v.when = NotifyWhen::Added; },
         }) {
        // v starts as a copy of s, so tries 5 and render true are carried along.
        WatchSettings v = s;
        set(v);
        EXPECT_TRUE(v.textView());
        EXPECT_FALSE(v.sameView(s));
        // clearView resets only the view fields. Afterwards v equals s again, with tries 5 and
        // render true still set.
        v.clearView();
        EXPECT_EQ(v, s);
    }
    WatchSettings other = s;
    other.tries = 9;
    other.everyMinutes = 60;
    other.sound = "x.wav";
    other.manual = true;
    // tries, everyMinutes, sound and manual all differ from s, yet sameView still holds.
    EXPECT_TRUE(other.sameView(s));
    other.render = false;
    // render differs from s (false against true), and that alone makes the views differ.
    EXPECT_FALSE(other.sameView(s)) << "a rendered page is another text";
}

} // namespace

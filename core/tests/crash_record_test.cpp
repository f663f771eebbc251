/*
 * Tests the text formats behind crash reporting. Spool and marker lines escape tabs, newlines and
 * "%", so each record stays one tab-separated line, and parsing rejects malformed lines. Spool
 * text becomes at most five deduplicated reports. Panic fields are cleaned, have paths redacted
 * and are cut to length limits before they are stored.
 */
#include <gtest/gtest.h>

#include "parlette/crash_spool.hpp"
#include "parlette/text.hpp"

namespace parlette {
namespace {

CrashRecord sample(std::string message, std::string location = "src/a.cpp:1:2") {
  // Only the message and location vary. The other fields are fixed: version "0.1.7", platform
  // "linux", thread "main", stack "#0 f" and atMs 42.
  return CrashRecord{"0.1.7", "linux", "main", std::move(location), std::move(message), "#0 f", 42};
}

TEST(CrashRecord, FieldsRoundTripThroughTheSpoolLine) {
  // Every text field holds a tab, newline, CR or "%" that must be escaped and then restored
  // exactly.
  CrashRecord r{"1.0%", "li\tnux", "th\nread", "a\rb", "100% of\tit\r\nfailed", "s1\ns2\\%0A", 1};
  // The largest 64-bit value must survive as the time field.
  r.atMs = 18446744073709551615ULL;
  const std::string line = formatSpoolLine(r);
  // Nine fields give eight tabs, and the only newline is the one that ends the line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 8);
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(parseSpoolLine(line), r);
  const auto marker = RunMarker{5, 6, "v\t%", "o\n"};
  EXPECT_EQ(parseMarkerLine(formatMarkerLine(marker)), marker);
}

TEST(CrashRecord, SpoolLineValidity) {
  // The fields are the "v1" tag, atMs, version, platform, thread, location, message and stack,
  // then "." as the end mark.
  const std::string good = "v1\t7\tv\to\tt\tl\tm\ts\t.";
  // A trailing CR, a leading "+" and lower-case hex escapes are accepted. Lines are refused for
  // any of these: a missing end mark; a wrong field count or tag; a time that is empty, a lone
  // sign, negative, non-numeric or past 64 bits; a broken escape; bytes that are not valid UTF-8
  // after unescaping.
  const std::pair<std::string, bool> cases[] = {
      {good, true},
      {good + "\r", true},
      {"v1\t+7\tv\to\tt\tl\tm\ts\t.", true},
      {"v1\t7\tv\to\tt\tl\tm%0a\ts%0D\t.", true},  // lower-case hex digits
      {"v1\t7\tv\to\tt\tl\tm%C3%A9\ts\t.", true},
      {"v1\t7\tv\to\tt\tl\tm\ts\t", false},      // cut short: no end mark
      {"v1\t7\tv\to\tt\tl\tm\ts", false},        // eight fields
      {"v1\t7\tv\to\tt\tl\tm\ts\tx\t.", false},  // ten fields
      {"v2\t7\tv\to\tt\tl\tm\ts\t.", false},
      {"v1\t\tv\to\tt\tl\tm\ts\t.", false},
      {"v1\t+\tv\to\tt\tl\tm\ts\t.", false},  // a lone sign
      {"v1\t-7\tv\to\tt\tl\tm\ts\t.", false},
      {"v1\t7x\tv\to\tt\tl\tm\ts\t.", false},
      {"v1\t18446744073709551616\tv\to\tt\tl\tm\ts\t.", false},  // past 64 bits
      {"v1\t7\tv\to\tt\tl\tm%zz\ts\t.", false},
      {"v1\t7\tv\to\tt\tl\tm%\ts\t.", false},  // "%" at the end of a field
      {"v1\t7\tv\to\tt\tl\tm%4\ts\t.", false},
      {"v1\t7\tv\to\tt\tl\tm%FF\ts\t.", false},  // unescapes to invalid UTF-8
      {"v1\t7\tv\to\tt\tl\tm%C3\ts\t.", false},
      {"v1\t7\tv\to\tt\tl\tm\xFF\ts\t.", false},
      {"", false},
  };
  for (const auto& [line, valid] : cases) {
    EXPECT_EQ(parseSpoolLine(line).has_value(), valid) << line;
  }
}

TEST(CrashRecord, MarkerLineValidity) {
  // Marker lines hold "m1", start, alive, version, platform and "." as the end mark. Trailing
  // CR/LF pairs are allowed, and the same kinds of fault as in spool lines refuse them.
  const std::pair<std::string, bool> cases[] = {
      {"m1\t1\t2\tv\to\t.\n", true},    {"m1\t1\t2\tv\to\t.\r\n\r\n", true},
      {"m1\t+1\t+2\tv%25\to\t.", true}, {"m1\t1\t2\tv\to\t", false},
      {"m1\t1\t2\tv\to", false},        {"m2\t1\t2\tv\to\t.", false},
      {"m1\t+\t2\tv\to\t.", false},     {"m1\t1\t2\tv%\to\t.", false},
      {"m1\t1\t2\tv\to\t.\tx", false},  {"", false},
  };
  for (const auto& [line, valid] : cases) {
    EXPECT_EQ(parseMarkerLine(line).has_value(), valid) << line;
  }
}

TEST(CrashRecord, ReportsDeduplicateKeepTheLastFiveAndSkipBadLines) {
  std::string spool;
  spool += formatSpoolLine(sample("one"));
  spool += formatSpoolLine(sample("one"));                   // same message and location
  spool += formatSpoolLine(sample("one", "src/b.cpp:1:1"));  // same message, other place
  spool += "v1\t9\tcut\toff\n";
  spool += "garbage\r\n";
  for (const char* m : {"two", "three", "four", "five"}) spool += formatSpoolLine(sample(m));
  spool += "v1\t7\tv\to\tt\tl\tbad%\ts\t.\n";
  spool += formatSpoolLine(sample("six")).substr(0, 20);  // the last line, cut by a crash
  // Worked through: the two identical "one" lines collapse into one, while "one" at b.cpp stays a
  // separate report. The cut, garbage and bad-escape lines are skipped, and so is the truncated
  // last line. That leaves six reports, and the last five are kept, starting with "one" at b.cpp.
  const auto reports = reportsFromSpool(spool);
  ASSERT_EQ(reports.size(), 5U);
  EXPECT_EQ(reports[0].message, "one");
  // The stack starts with a header built from version, platform, thread and location, then the
  // record's own stack.
  EXPECT_EQ(reports[0].stack, "native panic 0.1.7 (linux) thread 'main' at src/b.cpp:1:1\n#0 f");
  EXPECT_EQ(reports[4].message, "five");
  EXPECT_EQ(reports[4].name, "NativePanic");

  std::string six;
  for (const char* m : {"1", "2", "3", "4", "5", "6"}) six += formatSpoolLine(sample(m));
  // With six distinct records the oldest is dropped, so the reports run from "2" to "6".
  const auto last = reportsFromSpool(six);
  ASSERT_EQ(last.size(), 5U);
  EXPECT_EQ(last.front().message, "2");
  EXPECT_EQ(last.back().message, "6");
}

TEST(CrashRecord, InvalidUtf8InTheSpoolIsReplacedNotFatal) {
  // The 0xFF byte inside a field becomes U+FFFD instead of refusing the line. The second line is
  // not a record at all and is skipped.
  std::string spool = "v1\t1\tv\to\tt\tl\tbad \xFF byte\t\t.\n";
  spool += "\xC3\x28\xFF\n";
  const auto reports = reportsFromSpool(spool);
  ASSERT_EQ(reports.size(), 1U);
  EXPECT_EQ(reports[0].message, "bad \uFFFD byte");
  EXPECT_EQ(reports[0].stack, "native panic v (o) thread 't' at l");  // empty stack: header only
}

TEST(CrashRecord, UncleanExitRecord) {
  // It ran 75 500 − 10 000 = 65 500 ms and was last alive 100 000 − 75 500 = 24 500 ms before this
  // start. Both are cut down to whole seconds, giving 65s and 24s.
  const auto r = uncleanExitRecord(RunMarker{10'000, 75'500, "0.1.6", "linux"}, 100'000);
  EXPECT_EQ(r.location, "unclean-exit");
  EXPECT_EQ(r.thread, "<none>");
  EXPECT_EQ(r.message, "the previous run of 0.1.6 ended without a clean shutdown");
  EXPECT_EQ(r.stack, "ran about 65s; last alive about 24s before this start");
  EXPECT_EQ(r.atMs, 100'000U);
  const auto report = toCrashReport(r);
  EXPECT_EQ(report.name, "UncleanExit");
  EXPECT_EQ(report.stack, "native unclean exit 0.1.6 (linux)\n" + r.stack);

  // Clocks that went backwards give 0, never a wrapped number.
  const auto back = uncleanExitRecord(RunMarker{80'000, 70'000, "v\tx", "o"}, 60'000);
  EXPECT_EQ(back.stack, "ran about 0s; last alive about 0s before this start");
  // The tab in the version becomes a space, and the cleaned version is the one used in the
  // message.
  EXPECT_EQ(back.version, "v x");
  EXPECT_EQ(back.message, "the previous run of v x ended without a clean shutdown");
  const auto longVersion = uncleanExitRecord(RunMarker{0, 0, std::string(100, 'v'), "o"}, 0);
  // A 100-character version is cut to 64 characters.
  EXPECT_EQ(countChars(longVersion.version), 64U);
}

TEST(CrashRecord, CleanField) {
  // Without the flag, tab and newline become spaces. CR, other control bytes, DEL and the C1
  // control U+009F are dropped, while a no-break space is kept.
  EXPECT_EQ(cleanField("a\tb\nc\r\x01\x7f\xC2\x9F"
                       "d\u00a0e",
                       false),
            "a b cd\u00a0e");
  // With the flag, newlines are kept and the CR before one is dropped.
  EXPECT_EQ(cleanField("a\tb\nc\r\n", true), "a b\nc\n");
  EXPECT_EQ(cleanField("x\xFFy", false), "x\uFFFDy");
}

TEST(CrashRecord, RedactsHomeAndUserFolders) {
  struct Case {
    std::string text;
    std::optional<std::string> home;
    std::string out;
  };
  // A given home folder, with its trailing separators dropped, becomes "~" only when a separator
  // or the end follows it. Elsewhere, a user name under /home, /Users or \Users (any case) becomes
  // "<user>". This happens only when the mark comes after the start, white space, a quote, a
  // bracket, "=" or "/", and never after a letter or a non-ASCII character. A mark with no name
  // after it is left alone.
  const Case cases[] = {
      {"open /home/alice/x.txt failed", "/home/alice", "open ~/x.txt failed"},
      {"open /home/alice/x.txt failed", "/home/alice///", "open ~/x.txt failed"},
      {"/home/alicebob/x and /home/alice", "/home/alice", "/home/<user>/x and ~"},
      {"/home/alice.old/x", "/home/alice", "/home/<user>/x"},
      {"/home/alice-2 /home/alice\u00e9", "/home/alice", "/home/<user> /home/<user>"},
      {"C:\\Users\\Ann Lee\\app.log", "C:\\Users\\Ann Lee", "~\\app.log"},
      {"C:\\Users\\Ann Lee\\app.log", std::nullopt, "C:\\Users\\<user>\\app.log"},
      {"c:\\USERS\\Ann Lee", std::nullopt, "c:\\USERS\\<user>"},
      {"at /home/bob:12 and /Users/carol/x", std::nullopt,
       "at /home/<user>:12 and /Users/<user>/x"},
      {"/home/bob\tx /home/ann\u3000y", std::nullopt, "/home/<user>\tx /home/<user>\u3000y"},
      {"('/home/bob') [/home/eve] {/home/z} `/home/q`", std::nullopt,
       "('/home/<user>') [/home/<user>] {/home/<user>} `/home/<user>`"},
      {"/data/home/bob and x/home/bob and =/home/bob", std::nullopt,
       "/data/home/bob and x/home/bob and =/home/<user>"},
      {"\u00e9/home/bob", std::nullopt, "\u00e9/home/bob"},
      {"//home/bob", std::nullopt, "//home/<user>"},
      {"/home/", std::nullopt, "/home/"},
      {"/home//x", std::nullopt, "/home//x"},
      {"/home/bob", "/h", "/home/<user>"},  // a home of two bytes is ignored
      {"abc", "abc", "abc"},                // a home without a separator is ignored
      {"/home/\xFF\xFE/x", std::nullopt, "/home/<user>/x"},
      {"\\users\\a\"b", std::nullopt, "\\users\\<user>\"b"},
      // Found by fuzzing: the second mark is judged by the original character before it.
      {"/home/bob$An/home/n x", std::nullopt, "/home/<user>/home/n x"},
  };
  for (const auto& c : cases) {
    // Turns the owned optional string into the optional view that redactPaths takes.
    const auto home = c.home ? std::optional<std::string_view>(*c.home) : std::nullopt;
    EXPECT_EQ(redactPaths(c.text, home), c.out) << c.text;
  }
}

TEST(CrashRecord, PanicRecordLimitsAndLocation) {
  const PanicHookSettings settings{"/tmp/unused", "0.1.7", "linux", "/home/dev"};
  PanicInfo info{std::string(1001, 'm'),
                 "/home/dev/src/core/deep/file.cpp",
                 12,
                 5,
                 "worker",
                 "#0 /home/dev/bin/app",
                 9};
  // The 1001-character message is cut to 1000 characters, the last of which is an ellipsis.
  auto r = panicRecord(info, settings);
  EXPECT_EQ(countChars(r.message), 1000U);
  EXPECT_TRUE(r.message.ends_with(std::string(999 - 990, 'm') + "\u2026"));
  EXPECT_EQ(r.location, "core/deep/file.cpp:12:5");
  // The stack gets the same home redaction, so "/home/dev" becomes "~".
  EXPECT_EQ(r.stack, "#0 ~/bin/app");
  info.message = std::string(1000, 'm');
  info.file = "main.cpp";
  r = panicRecord(info, settings);
  // A message of exactly 1000 characters passes unchanged.
  EXPECT_EQ(r.message, std::string(1000, 'm'));
  EXPECT_EQ(r.location, "main.cpp:12:5");
  // With no home given, the Windows user folder is still redacted and backslashes become forward
  // slashes. In the next case, leading and doubled slashes are collapsed.
  EXPECT_EQ(locationText("C:\\Users\\x\\src\\a.cpp", 1, 2, std::nullopt), "<user>/src/a.cpp:1:2");
  EXPECT_EQ(locationText("//a//b", 3, 4, std::nullopt), "a/b:3:4");
  info.thread = std::string(70, 't');
  info.stack = std::string(7000, 's');
  r = panicRecord(info, settings);
  // Thread names are limited to 64 characters and stacks to 6000.
  EXPECT_EQ(countChars(r.thread), 64U);
  EXPECT_EQ(countChars(r.stack), 6000U);
}

}  // namespace
}  // namespace parlette

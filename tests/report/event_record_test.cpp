// The event SDK without a network: JSON output of values and objects, the
// checks with their messages, record building, the staging file reader and
// the batch body encoding (decoded back by the test server's decoder, which
// uses other libraries than the encoder).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <sstream>

#include "report/event_analytics.h"
#include "report/event_checks.h"
#include "report/event_queue.h"
#include "report/event_upload.h"
#include "report/event_value.h"
#include "testing/analytics/analytics_server.h"
#include "tests/common/output_capture.h"
#include "tests/common/planted_files.h"
#include "tests/common/test_files.h"

namespace ea = event_analytics;
using ea::PropertiesNode;
using ea::PropertyValue;
using ea::utils::ObjectNode;
using qiv::test::ScratchDir;
using qiv::test::OutputCapture;

namespace {

// Appends into an empty string, so the result is exactly the one value's JSON text with nothing
// before or after it.
std::string Json(const PropertyValue& v) {
  std::string out;
  v.AppendJson(&out);
  return out;
}

// A stream's default output of a double, in the classic locale.
std::string StreamDouble(double d) {
  // The classic locale keeps this reference independent of the global C++ locale, and default
  // stream precision gives six significant digits: 3.14159265 prints as 3.14159 and 1234567 as
  // 1.23457e+06.
  std::ostringstream s;
  s.imbue(std::locale::classic());
  s << d;
  return s.str();
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The old value is copied into a string at once, because the text getenv points to may change
    // once setenv rewrites TZ; had_ separates "TZ was set" from "TZ was absent", so the destructor
    // can unset it instead of setting an empty zone.
    if (const char* old = std::getenv("TZ")) old_ = old, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  // Restores the earlier TZ or removes it, then calls tzset again so the C library rereads the
  // zone before any later local-time conversion in other tests.
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Meaningful only when had_ is true; otherwise it stays empty and is never used.
  std::string old_;
  bool had_ = false;
};

// Keys sort by raw byte value: '$' (0x24) before 'B' (0x42) before '_' (0x5F) before 'a' and 'b',
// and the lead byte 0xC3 after all of them. The second PutInt for "b" replaces the value in its
// sorted place instead of adding a duplicate key.
TEST(EventJson, ObjectKeysComeInByteOrderWithoutBlanks) {
  ObjectNode o;
  o.PutInt("b", 1);
  o.PutInt("\xC3\xA9", 2);  // non-ASCII sorts after every ASCII key
  o.PutInt("a1", 3);
  o.PutInt("_", 4);
  o.PutInt("B", 5);
  o.PutInt("$x", 6);
  o.PutInt("b", 7);  // replaces
  EXPECT_EQ(o.ToJson(), "{\"$x\":6,\"B\":5,\"_\":4,\"a1\":3,\"b\":7,\"\xC3\xA9\":2}");
  // An empty object is just the two braces.
  EXPECT_EQ(ObjectNode().ToJson(), "{}");
}

TEST(EventJson, EachKindHasItsForm) {
  struct Case {
    PropertyValue value;
    const char* json;
  } cases[] = {
      {PropertyValue::Integer(0), "0"},
      {PropertyValue::Integer(-1), "-1"},
      {PropertyValue::Integer(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {PropertyValue::Integer(1650000000000), "1650000000000"},
      {PropertyValue::Boolean(true), "true"},
      {PropertyValue::Boolean(false), "false"},
      {PropertyValue::Text(""), "\"\""},
      {PropertyValue::Text("a\bb\tc\nd\fe\rf\"g\\h"), "\"a\\bb\\tc\\nd\\fe\\rf\\\"g\\\\h\""},
      // Other control bytes, "/" and non-ASCII bytes are copied as they are.
      {PropertyValue::Text("\x01/\xE4\xB8\xAD\x7F"), "\"\x01/\xE4\xB8\xAD\x7F\""},
      {PropertyValue::TextList({}), "[]"},
      {PropertyValue::TextList({"a", "b\"c", ""}), "[\"a\",\"b\\\"c\",\"\"]"},
  };
  // Only the seven short JSON escapes appear in the output, and the int64 minimum prints in full
  // without overflowing.
  for (const Case& c : cases) EXPECT_EQ(Json(c.value), c.json);
}

// Each case is checked twice, against its fixed text and against StreamDouble, so the encoder must
// match a classic-locale stream exactly: 0.1 + 0.2 rounds to "0.3" at six digits and -0.0 keeps
// its sign.
TEST(EventJson, NumbersPrintAsAStreamDoes) {
  // The reference is the stream itself; the fixed texts pin the common cases.
  struct Case {
    double value;
    const char* json;
  } cases[] = {{1.5, "1.5"},           {0.1 + 0.2, "0.3"},     {3.14159265, "3.14159"}, {1e6, "1e+06"},
               {123456, "123456"},     {1234567, "1.23457e+06"}, {1e-5, "1e-05"},     {-0.0, "-0"},
               {0, "0"},               {-2.5e-300, "-2.5e-300"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Json(PropertyValue::Number(c.value)), c.json);
    EXPECT_EQ(Json(PropertyValue::Number(c.value)), StreamDouble(c.value));
  }
  // The process locale does not change the decimal point (scripts/bootstrap
  // makes the locale; without it this check cannot be made, which fails).
  const char* before = setlocale(LC_NUMERIC, nullptr);
  // setlocale may overwrite the text it returned on its next call, so the old name is copied
  // before switching; a null answer falls back to "C".
  std::string saved = before ? before : "C";
  const bool switched = setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  // Read while the switched locale is active, so it shows the decimal point a locale-following
  // encoder would have used.
  const std::string point = localeconv()->decimal_point;
  const std::string json = Json(PropertyValue::Number(1.5));
  // Restored before any assertion, so an ASSERT that returns early cannot leave the process in the
  // other locale for later tests.
  setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(switched) << "locale de_DE.UTF-8 is missing (scripts/bootstrap makes it)";
  EXPECT_EQ(point, ",") << "the locale's own decimal point";
  EXPECT_EQ(json, "1.5");
}

// Times are printed in the zone TZ names, and milliseconds always take three zero-padded digits: 7
// gives ".007" and 120 gives ".120".
TEST(EventJson, DateTimeIsLocalTimeWithMilliseconds) {
  // 1650000000 is 2022-04-15 05:20:00 UTC.
  {
    // The inner block ends this zone, restoring the earlier TZ, before the second zone is set.
    ScopedTimeZone utc("UTC0");
    EXPECT_EQ(Json(PropertyValue::Time({1650000000, 7})), "\"2022-04-15 05:20:00.007\"");
    EXPECT_EQ(Json(PropertyValue::Time({0, 999})), "\"1970-01-01 00:00:00.999\"");
  }
  // POSIX TZ offsets have the inverted sign, so "JST-9" is nine hours east of UTC: 05:20 UTC
  // becomes 14:20.
  ScopedTimeZone nine_east("JST-9");
  EXPECT_EQ(Json(PropertyValue::Time({1650000000, 120})), "\"2022-04-15 14:20:00.120\"");
}

TEST(EventJson, ObjectsNestButEventPropertiesRefuseThem) {
  ObjectNode inner;
  inner.PutString("k", "v");
  ObjectNode outer;
  outer.PutObject("o", inner);
  outer.PutBool("z", true);
  // The change to inner after PutObject does not reach outer's JSON, which shows the object was
  // stored by value.
  inner.PutInt("later", 1);  // the stored object is a copy
  EXPECT_EQ(outer.ToJson(), "{\"o\":{\"k\":\"v\"},\"z\":true}");
  ASSERT_NE(outer.Find("o"), nullptr);
  EXPECT_EQ(outer.Find("o")->kind(), ea::utils::PropertyKind::kObject);

  PropertiesNode properties;
  properties.PutObject("o", inner);
  // PropertiesNode refuses object values even when PutObject is called through an ObjectNode
  // reference, so the override is dynamic; neither call stores anything.
  ObjectNode& as_base = properties;
  as_base.PutObject("p", inner);  // the override holds through the base
  EXPECT_TRUE(properties.empty());
}

TEST(EventChecks, VariableNames) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"a", true},           {"_", true},           {"$time", true},  {"Z9_$", true},
      {std::string(100, 'k'), true},                {std::string(101, 'k'), false},
      {"", false},           {"9lives", false},     {"my-key", false}, {"a b", false},
      {"\xC3\xA9t\xC3\xA9", false},                 {std::string("a\0b", 3), false},
  };
  // Names must be 1 to 100 bytes of ASCII letters, digits, '_' and '$', and must not start with a
  // digit. The three-byte case with an embedded NUL shows that the whole length is scanned, not a
  // C string.
  for (const Case& c : cases) EXPECT_EQ(ea::IsVariableName(c.name), c.valid) << c.name;
}

// Length is checked before the character rule, so an empty name gets the length message. Name
// messages end without a newline, while identity messages end with one.
TEST(EventChecks, NameAndIdentityMessagesNameTheLabel) {
  // Each Take returns the text printed since the previous Take, so every message is compared on
  // its own.
  OutputCapture err;
  EXPECT_FALSE(ea::CheckName("", "Event Name"));
  EXPECT_EQ(err.Take(), "The Event Name is empty or too long, max length is 100");
  EXPECT_FALSE(ea::CheckName(std::string(101, 'a'), "Property Key"));
  EXPECT_EQ(err.Take(), "The Property Key is empty or too long, max length is 100");
  EXPECT_FALSE(ea::CheckName("my-key", "Property Key"));
  EXPECT_EQ(err.Take(), "The Property Key need to be a valid variable name.");
  EXPECT_TRUE(ea::CheckName(std::string(100, 'a'), "Event Name"));
  EXPECT_FALSE(ea::CheckIdentity("", "Distinct ID"));
  EXPECT_EQ(err.Take(), "The Distinct ID is empty.\n");
  // 256 bytes is one over the identity limit; 255 bytes passes and prints nothing.
  EXPECT_FALSE(ea::CheckIdentity(std::string(256, 'i'), "Distinct ID"));
  EXPECT_EQ(err.Take(), "The Distinct ID is too long, max length is 255.\n");
  EXPECT_TRUE(ea::CheckIdentity(std::string(255, 'i'), "Distinct ID"));
  EXPECT_EQ(err.Take(), "");
}

TEST(EventChecks, TextValuesMustBeShortValidUtf8) {
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"tab\tline\nreturn\r", true},
      {"\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", true},   // 2, 3 and 4 bytes
      {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true},           // U+FFFF, U+10FFFF
      {std::string(9000, 'x'), true},  // length is PutString's check, below
      {"\xFF", false},
      {"a\x01z", false},
      {std::string("nul\0", 4), false},
      {"del\x7F", false},
      {"\xC0\x80", false},          // overlong NUL
      {"\xE0\x80\xAF", false},      // overlong "/"
      {"\xED\xA0\x80", false},      // a surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"\xE2\x82", false},          // cut short
      {"\x80", false},              // a lone continuation byte
      {"\xC3\x28", false},          // lead without continuation
  };
  // Tab, LF and CR are the only control bytes accepted. Other C0 bytes, NUL and DEL are refused,
  // as are overlong forms, surrogates, code points above U+10FFFF, and truncated or stray
  // continuation bytes.
  for (const Case& c : cases) EXPECT_EQ(ea::IsValidUtf8Text(c.value), c.valid) << testing::PrintToString(c.value);

  OutputCapture err;
  PropertiesNode p;
  // 8193 bytes is one over the limit that PutString enforces; the 8192-byte value below is
  // accepted.
  std::string long_text(8193, 'x');
  EXPECT_FALSE(p.PutString("note", long_text));
  // A refused value is echoed in full inside the message.
  EXPECT_EQ(err.Take(), "String property 'note' is too long, value: " + long_text + "\n");
  EXPECT_FALSE(p.PutString("note", "bad\xFF"));
  EXPECT_EQ(err.Take(), "String property 'note' is not valid UTF-8 string, value: bad\xFF\n");
  // Neither refused PutString left an entry behind.
  EXPECT_TRUE(p.empty());
  EXPECT_TRUE(p.PutString("note", std::string(8192, 'y')));
  EXPECT_EQ(err.Take(), "");
}

// common stands in for the common properties passed to every record; tests add to it before
// calling Build.
class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    common.PutString("$lib", "cpp");
    common.PutString("$lib_version", "0.8");
  }
  // The distinct id is fixed to "ID" and the time to 1650000000000 ms, so only the event name and
  // properties vary between tests.
  bool Build(const std::string& name, const PropertiesNode& p, std::string* record) {
    return ea::BuildTrackRecord("ID", common, name, p, 1650000000000, record);
  }
  PropertiesNode common;
};

// Record keys come out in byte order. "lib" is built from $lib and $lib_version of the common
// properties plus "$lib_method":"code", and "properties" merges common and event entries with
// "$is_login_id":true added.
TEST_F(RecordTest, OneProgramEventComesOutByteForByte) {
  common.PutInt("pid", 1234);
  common.PutString("pver", "5.1");
  PropertiesNode p;
  p.PutString("download_version", "3.0.3");
  std::string record;
  ASSERT_TRUE(Build("downloader_startup", p, &record));
  EXPECT_EQ(record,
            "{\"distinct_id\":\"ID\",\"event\":\"downloader_startup\",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":"
            "\"code\",\"$lib_version\":\"0.8\"},\"properties\":{\"$is_login_id\":true,\"$lib\":\"cpp\",\"$lib_"
            "version\":\"0.8\",\"download_version\":\"3.0.3\",\"pid\":1234,\"pver\":\"5.1\"},\"time\":"
            "1650000000000,\"type\":\"track\"}");
}

// A DateTime $time becomes the record's "time" in milliseconds: 1600000000 s with 250 ms gives
// 1600000000250, which replaces the default. A string $project becomes the top-level "project".
// Neither stays in properties, and on a key clash the event's value replaces the common one.
TEST_F(RecordTest, TimeAndProjectPropertiesMoveOutOfTheProperties) {
  common.PutString("pver", "common");
  PropertiesNode p;
  p.PutDateTime("$time", 1600000000, 250);
  p.PutString("$project", "UA_Reelix_Win");
  p.PutString("pver", "event wins");
  std::string record;
  ASSERT_TRUE(Build("e", p, &record));
  EXPECT_EQ(record,
            "{\"distinct_id\":\"ID\",\"event\":\"e\",\"lib\":{\"$lib\":\"cpp\",\"$lib_method\":\"code\",\"$lib_"
            "version\":\"0.8\"},\"project\":\"UA_Reelix_Win\",\"properties\":{\"$is_login_id\":true,\"$lib\":"
            "\"cpp\",\"$lib_version\":\"0.8\",\"pver\":\"event wins\"},\"time\":1600000000250,\"type\":\"track\"}");
}

TEST_F(RecordTest, RefusedEventsSayWhyInCheckOrder) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(PropertiesNode&)> fill;
    std::string message;
  } cases[] = {
      {"text $time", "e", [](PropertiesNode& p) { p.PutString("$time", "2022-04-15"); },
       "The property '$time' should be DateTime type."},
      {"integer $time", "e", [](PropertiesNode& p) { p.PutInt("$time", 1650000000000); },
       "The property '$time' should be DateTime type."},
      {"integer $project", "e", [](PropertiesNode& p) { p.PutInt("$project", 7); },
       "The property '$project' should be String type."},
      {"bad key", "e", [](PropertiesNode& p) { p.PutInt("my-key", 1); },
       "The Property Key need to be a valid variable name."},
      {"long key", "e", [](PropertiesNode& p) { p.PutInt(std::string(101, 'k'), 1); },
       "The Property Key is empty or too long, max length is 100"},
      {"bad name", "9lives", [](PropertiesNode&) {}, "The Event Name need to be a valid variable name."},
      {"empty name", "", [](PropertiesNode&) {}, "The Event Name is empty or too long, max length is 100"},
      // Keys are checked before the name: one message only.
      {"bad key and name", "9lives", [](PropertiesNode& p) { p.PutInt("my-key", 1); },
       "The Property Key need to be a valid variable name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PropertiesNode p;
    c.fill(p);
    OutputCapture err;
    // Preset so the test can see that a refused build leaves the output untouched.
    std::string record = "unchanged";
    EXPECT_FALSE(Build(c.name, p, &record));
    EXPECT_EQ(record, "unchanged");
    // Exactly one message per refusal, with no trailing newline.
    EXPECT_EQ(err.Take(), c.message);
  }
  // Both limits are inclusive: a 100-byte key and a 100-byte event name are accepted.
  PropertiesNode p;
  p.PutInt(std::string(100, 'k'), 1);
  std::string record;
  EXPECT_TRUE(Build(std::string(100, 'e'), p, &record));
}

// ---- staging file ------------------------------------------------------------

TEST(StagingFile, OnlyRecordLinesAreTaken) {
  ScratchDir dir("qiv-staging");
  // This line is wrapped in braces but is two bytes over kMaxStagingLine, so only its length can
  // make it fail.
  std::string huge = "{" + std::string(ea::kMaxStagingLine, 'h') + "}";
  ASSERT_TRUE(qiv::test::WriteAll(dir / "f",
                                  "{\"a\":1}\n"
                                  "\n"
                                  "not json\n"
                                  "  {\"indented\":1}\n"
                                  "{\"crlf\":1}\r\n"
                                  "{\"nul\":\"\0\"}\n"
                                  "{ missing end\n" +
                                      huge + "\n" + std::string("{\"b\":2}\n{\"last\":true}")));
  // Only brace-delimited lines come back, with a trailing CR dropped first. Blank, indented and
  // non-JSON lines are skipped, and a final line without a newline still counts.
  std::vector<std::string> all = ea::ReadStagingFile((dir / "f").string(), 100);
  EXPECT_EQ(all, (std::vector<std::string>{"{\"a\":1}", "{\"crlf\":1}", "{\"b\":2}", "{\"last\":true}"}));
  // Only the last ones when room is short.
  EXPECT_EQ(ea::ReadStagingFile((dir / "f").string(), 2), (std::vector<std::string>{"{\"b\":2}", "{\"last\":true}"}));
  // A limit of zero, a missing path and a directory each give an empty list rather than an error.
  EXPECT_TRUE(ea::ReadStagingFile((dir / "f").string(), 0).empty());
  EXPECT_TRUE(ea::ReadStagingFile((dir / "missing").string(), 100).empty());
  std::filesystem::create_directory(dir / "folder");
  EXPECT_TRUE(ea::ReadStagingFile((dir / "folder").string(), 100).empty());
}

TEST(StagingFile, WrittenRecordsReadBack) {
  ScratchDir dir("qiv-staging");
  std::vector<std::string> records = {"{\"x\":\"a\\nb\"}", "{}", "{\"y\":[1]}"};
  // Each record is followed by a newline. The "\\n" inside the first record is two characters, a
  // backslash and an n, so it stays on one line and reads back unchanged.
  ASSERT_TRUE(ea::WriteStagingFile((dir / "f").string(), records));
  EXPECT_EQ(qiv::test::ReadAll(dir / "f"), "{\"x\":\"a\\nb\"}\n{}\n{\"y\":[1]}\n");
  EXPECT_EQ(ea::ReadStagingFile((dir / "f").string(), 100), records);
  // Writing fails when the parent directory does not exist.
  EXPECT_FALSE(ea::WriteStagingFile((dir / "no" / "such").string(), records));
}

// What another user leaves under the staging name is neither read, written
// nor emptied through, and a FIFO does not hold the queue: nothing is taken
// back and the shutdown's write fails.
TEST(StagingFile, WhatIsNotARegularFileOfOursIsLeftAlone) {
  ScratchDir dir("qiv-staging");
  const std::filesystem::path staging = dir / "staging", victim = dir / "victim";
  // The body runs once for each kind of path planted under the staging name; the returned text
  // must be empty for the test to pass.
  EXPECT_EQ(qiv::test::ForEachPlanted(staging, victim, [&](const qiv::test::PlantedKind& k) {
    SCOPED_TRACE(k.name);
    // A record line in the victim: read through a link it would be taken.
    ASSERT_TRUE(qiv::test::WriteAll(victim, "{\"stolen\":1}\n"));
    // An empty result shows the victim's record line was not read through the staging name.
    EXPECT_TRUE(ea::ReadStagingFile(staging.string(), 100).empty());
    ASSERT_TRUE(qiv::test::WriteAll(victim, qiv::test::kVictimText));

    ea::EventQueue queue(staging.string(), {});
    ASSERT_TRUE(queue.Add("{\"n\":1}"));
    // Loading adds nothing from the planted path, so the queue still holds only the record added
    // in memory.
    queue.LoadStaging();
    EXPECT_EQ(queue.Records(), (std::vector<std::string>{"{\"n\":1}"}));
    // A zero-wait Close reports failure because the queue cannot be written to the planted path.
    EXPECT_FALSE(queue.Close(std::chrono::milliseconds(0)));
    EXPECT_TRUE(qiv::test::PlantedIntact(k.kind, staging, victim));
  }), "");
}

// ---- the queue without a server ---------------------------------------------

std::vector<std::string> Numbered(int from, int to) {
  // Both ends are inclusive: Numbered(1, 3) gives {"n":1}, {"n":2} and {"n":3}.
  std::vector<std::string> r;
  for (int i = from; i <= to; ++i) r.push_back("{\"n\":" + std::to_string(i) + "}");
  return r;
}

TEST(EventQueue, OverflowDropsTheOldest) {
  ScratchDir dir("qiv-queue");
  ea::EventQueue q((dir / "staging").string(), {});
  // The queue holds 100 records, so the 101st Add still succeeds and pushes out {"n":1}.
  for (const std::string& r : Numbered(1, 101)) ASSERT_TRUE(q.Add(r));
  EXPECT_EQ(q.Records(), Numbered(2, 101));
}

TEST(EventQueue, AFailedBatchGoesBackInFront) {
  ScratchDir dir("qiv-queue");
  OutputCapture err;
  // No server at all: every flush fails at once.
  ea::EventQueue q((dir / "staging").string(), {});
  for (const std::string& r : Numbered(1, 45)) q.Add(r);
  // With no server the flush fails, and the error line ends right after the colon.
  EXPECT_FALSE(q.Flush());
  EXPECT_EQ(err.Take(), "EventAnalytics SDK send failed: ");
  // The failed batch is put back ahead of everything else in its original order; all 45 fit
  // because none were dropped.
  EXPECT_EQ(q.Records(), Numbered(1, 45));  // all back, in order

}

TEST(EventQueue, DebugModeShowsQueueActivityOnStandardOutput) {
  ScratchDir dir("qiv-queue");
  ea::EventQueue q((dir / "staging").string(), {});
  std::string quiet, shown, flushed;
  {
    // Checked after the capture: gtest reports failures on standard output.
    OutputCapture out(STDOUT_FILENO);
    // Also catches the failing flush's error so it does not reach the test log.
    OutputCapture err;
    q.Add("{\"quiet\":1}");
    // Nothing is printed before set_debug(true).
    quiet = out.Take();
    q.set_debug(true);
    // {"quiet":1} is already queued, so the 100th of these Adds is the 101st record: it prints the
    // overflow notice and drops {"quiet":1}.
    for (const std::string& r : Numbered(1, 100)) q.Add(r);
    shown = out.Take();
    // The flush prints its batch as a JSON array before sending it. The batch holds the first 30
    // queued records, {"n":1} to {"n":30}, because {"quiet":1} was already dropped.
    q.Flush();
    flushed = out.Take();
  }
  EXPECT_EQ(quiet, "");
  EXPECT_TRUE(shown.starts_with("add record:{\"n\":1}\nadd record:{\"n\":2}\n")) << shown;
  EXPECT_TRUE(shown.ends_with("add record:{\"n\":100}\nrecord is full, delete record\n")) << shown;
  std::string batch = "[";
  // The comma is skipped only while batch is still just "[", that is, before the first record.
  for (const std::string& r : Numbered(1, 30)) batch += (batch.size() > 1 ? "," : "") + r;
  EXPECT_EQ(flushed, "flush record : " + batch + "]\n");
}

// ---- the body of an upload --------------------------------------------------

TEST(BatchBody, EncodingEscapesBase64AndDecodesBack) {
  // Raw bytes whose Base64 is "+/8=".
  EXPECT_EQ(ea::EncodeBatchBody(std::string("\xFB\xFF", 2)), "data_list=%2B%2F8%3D&gzip=1");
  // Empty input gives an empty data_list, and the gzip flag is still present.
  EXPECT_EQ(ea::EncodeBatchBody(""), "data_list=&gzip=1");

  std::string batch = "[{\"a\":\"\xE4\xB8\xAD\"},{\"b\":2}]";
  // Each entry is inserted before the closing bracket, so the array grows to 202 records.
  for (int i = 0; i < 200; ++i) batch.insert(batch.size() - 1, ",{\"n\":" + std::to_string(i * 7919) + "}");
  std::string gzip;
  ASSERT_TRUE(ea::GzipCompress(batch, &gzip));
  ASSERT_GE(gzip.size(), 10u);
  // These are the gzip header bytes: magic 1F 8B, method 8 for deflate, and an extra-flags byte of
  // 2, which marks maximum compression.
  EXPECT_EQ(static_cast<unsigned char>(gzip[0]), 0x1F);
  EXPECT_EQ(static_cast<unsigned char>(gzip[1]), 0x8B);
  EXPECT_EQ(gzip[2], 8);  // deflate
  EXPECT_EQ(gzip[8], 2);  // "maximum compression": level 9

  std::string body = ea::EncodeBatchBody(gzip);
  std::string decoded_gzip, decoded, error;
  // Decoding happens in two stages: URL and Base64 decoding back to the gzip bytes, then inflating
  // to the batch text. Both results must equal what was encoded.
  ASSERT_TRUE(qiv::testing::DecodeUploadBody(body, &decoded_gzip, &decoded, &error)) << error;
  EXPECT_EQ(decoded_gzip, gzip);
  EXPECT_EQ(decoded, batch);
  std::vector<std::string> records;
  ASSERT_TRUE(qiv::testing::SplitBatch(decoded, &records));
  // The 2 original records plus the 200 inserted ones.
  EXPECT_EQ(records.size(), 202u);
  EXPECT_EQ(records[0], "{\"a\":\"\xE4\xB8\xAD\"}");
}

TEST(BatchBody, TheTestDecoderRefusesWhatIsNotAnUpload) {
  std::string gzip, batch, error;
  std::string good;
  ASSERT_TRUE(ea::GzipCompress("[{}]", &good));
  // A valid body, cut short in the last case.
  std::string body = ea::EncodeBatchBody(good);
  struct Case {
    std::string body;
  } cases[] = {
      {""},
      {"data_list=abc"},                                       // no "&gzip=1"
      {"data_list=+/8=&gzip=1"},                               // Base64 not escaped
      {"data_list=QUJD&gzip=1"},                               // "ABC": not gzip
      {body.substr(0, body.size() - 12) + "%3D&gzip=1"},       // cut gzip data
  };
  // The last case drops "&gzip=1" and five more encoded bytes, then appends an escaped '=' and the
  // flag. The form still looks complete, but the gzip stream inside it is truncated.
  for (const Case& c : cases) EXPECT_FALSE(qiv::testing::DecodeUploadBody(c.body, &gzip, &batch, &error)) << c.body;
  std::vector<std::string> records;
  // The refused inputs are: a non-array, an array with no closing bracket, a trailing comma, a
  // non-object element, and an open array whose object holds a brace inside a string.
  for (const char* bad : {"{}", "[{}", "[{},]", "[1]", "[{\"a\":\"}\"}"}) {
    EXPECT_FALSE(qiv::testing::SplitBatch(bad, &records)) << bad;
  }
  // Braces and escaped quotes inside strings do not end a record.
  ASSERT_TRUE(qiv::testing::SplitBatch("[{\"a\":\"}{\\\"\"},{}]", &records));
  EXPECT_EQ(records, (std::vector<std::string>{"{\"a\":\"}{\\\"\"}", "{}"}));
}

}  // namespace

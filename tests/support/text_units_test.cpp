// Sizes, rates and times in words; the rate over a window of samples.
#include "support/text_units.h"

#include <gtest/gtest.h>

namespace {

TEST(TextUnits, UnitsInWords) {
  struct {
    int64_t bytes;
    const char* text;
  } sizes[] = {{0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KiB"},         {1536, "1.5 KiB"},
               {1048575, "1.0 MiB"}, {30000000, "28.6 MiB"}, {1LL << 30, "1.0 GiB"},    {-1, "?"}};
  for (const auto& c : sizes) EXPECT_EQ(c.text, FormatBytes(c.bytes)) << c.bytes;

  EXPECT_EQ("0 B/s", FormatRate(0));
  EXPECT_EQ("512 B/s", FormatRate(512));
  EXPECT_EQ("5.7 MiB/s", FormatRate(5976883));
  EXPECT_EQ("0 B/s", FormatRate(-3));

  struct {
    double seconds;
    const char* eta;
    const char* duration;
  } times[] = {{0, "0:00", "0.0 s"},           {0.4, "0:01", "0.4 s"},          {9.44, "0:10", "9.4 s"},
               {72, "1:12", "1 min 12 s"},     {3725, "1:02:05", "1 h 02 min"}, {-1, "--:--", "0.0 s"},
               {400000, "--:--", "111 h 06 min"}};
  for (const auto& c : times) {
    EXPECT_EQ(c.eta, FormatEta(c.seconds)) << c.seconds;
    EXPECT_EQ(c.duration, FormatDuration(c.seconds)) << c.seconds;
  }
}

TEST(TextUnits, RateIsTakenOverTheLastSeconds) {
  RateMeter meter(5000);
  EXPECT_EQ(0, meter.Rate());
  meter.Add(1000, 0);
  meter.Add(1200, 100000);
  EXPECT_EQ(0, meter.Rate()) << "under 400 ms of samples says nothing";
  for (uint64_t t = 1400; t <= 11000; t += 200) meter.Add(t, static_cast<int64_t>(t - 1000) * 500);  // 500 KB/s
  EXPECT_NEAR(500000, meter.Rate(), 1);
  // The connection slows to 100 KB/s: after one window only the new rate counts.
  int64_t at = 10000 * 500;
  for (uint64_t t = 11200; t <= 17000; t += 200) meter.Add(t, at += 20000);
  EXPECT_NEAR(100000, meter.Rate(), 1);
  // A new attempt starts the count lower: the meter starts over.
  meter.Add(17200, 1000);
  EXPECT_EQ(0, meter.Rate());
  meter.Add(17800, 61000);
  EXPECT_NEAR(100000, meter.Rate(), 1);
}

}  // namespace

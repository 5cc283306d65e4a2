#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The standard offset ignores daylight-saving time, whatever the date.
TEST(StandardOffsetMinutes, FollowsTheZonesStandardTime) {
  struct Case {
    const char* tz;
    int minutes;
  } cases[] = {
      {"UTC0", 0}, {"CST-8", 480}, {"IST-5:30", 330}, {"EST5EDT,M3.2.0,M11.1.0", -300},
      {"NST3:30NDT,M3.2.0,M11.1.0", -210}, {"CET-1CEST,M3.5.0,M10.5.0/3", 60},
  };
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    setenv("TZ", c.tz, 1);
    EXPECT_EQ(platform::StandardOffsetMinutes(), c.minutes);
  }
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}

}  // namespace

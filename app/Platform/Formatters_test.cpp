/*
 * Checks the formatters against tables of inputs and exact expected texts, chosen mostly around
 * the points where rounding, units or clamping change the result. Each test starts in US English;
 * those that switch the default locale to German do so to show which texts follow it and which do
 * not. Inputs are streamed into the table assertions so that a failure names its case.
 */
#include "Platform/Formatters.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <QLocale>

using namespace vesk;

namespace {

// The default locale is global to the process, so the fixture sets it before each test and puts
// the C locale back afterwards. A test may therefore switch it midway without affecting the next
// one.
class FormattersTest : public ::testing::Test {
protected:
    void SetUp() override { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }
};

TEST_F(FormattersTest, ClockTruncatesAndNeverCapsHours)
{
    // Infinity is clamped to 9.0e15 seconds, which divided by 3600 is exactly 2,500,000,000,000
    // hours with no minutes or seconds left over.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "00:00:00"},           {59.9, "00:00:59"},      {60, "00:01:00"},
        {3599.99, "00:59:59"},     {3600, "01:00:00"},      {86399, "23:59:59"},
        {360000, "100:00:00"},     {-5, "00:00:00"},        {std::nan(""), "00:00:00"},
        {std::numeric_limits<double>::infinity(), "2500000000000:00:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format::clock(c.seconds).toStdString(), c.text) << c.seconds;
}

// One decimal whatever the locale: a German user still reads "2.3s", as the format fixes it.
TEST_F(FormattersTest, TenthsOfSecondsKeepTheirPoint)
{
    // 0.25 is 2.5 tenths, a tie that goes to the even 2, while 59.96 is 599.6 tenths and carries
    // to 60.0. The two huge inputs hit the clamp after the multiplication by ten, so 9.0e15 counts
    // tenths here, not seconds.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0, "0.0s"},          {2.34, "2.3s"},       {2.36, "2.4s"},   {0.25, "0.2s"},
        {59.96, "60.0s"},     {1234.5, "1234.5s"}, {-1.5, "0.0s"},   {std::nan(""), "0.0s"},
        {1e300, "900000000000000.0s"},
        {std::numeric_limits<double>::infinity(), "900000000000000.0s"},
    };
    // German writes a decimal comma, so a number formatted through the default locale would fail
    // here with "2,3s".
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto &c : cases)
        EXPECT_EQ(format::tenthsOfSeconds(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(FormattersTest, DurationSwitchesToHoursAtOneHour)
{
    // 3599 and 3600 sit on either side of the switch to hours. 36061 is 10 hours, 1 minute and 1
    // second, which shows that minutes are padded only behind an hour field.
    const struct {
        std::int64_t seconds;
        const char *text;
    } cases[] = {
        {0, "0:00"}, {9, "0:09"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {36061, "10:01:01"}, {-3, "0:00"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format::duration(c.seconds).toStdString(), c.text) << c.seconds;
    // One millisecond short of an hour must not round up into the longer form.
    EXPECT_EQ(format::durationMs(3'599'999).toStdString(), "59:59");
    EXPECT_EQ(format::durationMs(3'600'000).toStdString(), "1:00:00");
}

TEST_F(FormattersTest, FileSizeInDecimalUnits)
{
    // 999'499 and 999'999 lie on either side of the step from KB to MB. 1.25 GB keeps both
    // decimals, 1.2 GB loses its trailing zero and 3 TB loses the decimals altogether.
    const struct {
        std::int64_t bytes;
        const char *text;
    } cases[] = {
        {0, "Zero KB"},           {1, "1 byte"},           {999, "999 bytes"},       {1000, "1 KB"},
        {34'400, "34 KB"},        {999'499, "999 KB"},     {999'999, "1 MB"},        {2'400'000, "2.4 MB"},
        {2'000'000, "2 MB"},      {1'250'000'000, "1.25 GB"}, {1'200'000'000, "1.2 GB"}, {3'000'000'000'000, "3 TB"},
        {-7, "Zero KB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(format::fileSize(c.bytes).toStdString(), c.text) << c.bytes;
}

TEST_F(FormattersTest, FileSizeUsesTheLocaleDecimalSeparator)
{
    // Takes effect because the formatter constructs its locale during the call; the unit name is
    // not translated.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(format::fileSize(2'400'000).toStdString(), "2,4 MB");
}

TEST_F(FormattersTest, MinutesLeftRoundHalfAwayFromZero)
{
    EXPECT_EQ(format::minutesLeft(std::nullopt).toStdString(), "Unlimited");
    // 30 and 90 seconds are exact halves and go up; 29 and 89 fall just short of them.
    const struct {
        std::int64_t seconds;
        const char *text;
    } cases[] = {{90, "2 min left"}, {89, "1 min left"}, {30, "1 min left"}, {29, "0 min left"}, {0, "0 min left"}};
    for (const auto &c : cases)
        EXPECT_EQ(format::minutesLeft(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(FormattersTest, MinutesRemainingRoundHalfAwayFromZeroAndKeepTheSign)
{
    EXPECT_EQ(format::minutesRemaining(std::nullopt).toStdString(), "Unlimited");
    // -30 seconds are exactly -0.5 minutes and go away from zero to -1, whereas -29 must read as a
    // plain 0 without a minus sign.
    const struct {
        std::int64_t seconds;
        const char *text;
    } cases[] = {{90, "2 min remaining"},  {89, "1 min remaining"},   {30, "1 min remaining"},
                 {29, "0 min remaining"},  {-29, "0 min remaining"},  {-30, "-1 min remaining"},
                 {-90, "-2 min remaining"}, {36'000, "600 min remaining"}};
    for (const auto &c : cases)
        EXPECT_EQ(format::minutesRemaining(c.seconds).toStdString(), c.text) << c.seconds;
}

TEST_F(FormattersTest, PercentTruncates)
{
    // 0.999 would become 100% if the value were rounded instead of truncated.
    const struct {
        double fraction;
        const char *text;
    } cases[] = {{0, "0%"}, {0.5, "50%"}, {0.999, "99%"}, {1, "100%"}, {-0.2, "0%"}, {std::nan(""), "0%"}};
    for (const auto &c : cases)
        EXPECT_EQ(format::percent(c.fraction).toStdString(), c.text) << c.fraction;
}

TEST_F(FormattersTest, RelativeTimeInShortEnglishUnits)
{
    constexpr double minute = 60, hour = 3600, day = 86400;
    // Many cases sit on a unit's boundary or just short of it. 364 days divided by 30 give 12
    // months, since a year starts at 365 days, and 2 hours 59 minutes still count as 2 hours.
    const struct {
        double offset; // the time minus now, in seconds
        const char *text;
    } cases[] = {
        {0, "now"},                        {-0.999, "now"},                   {0.5, "now"},
        {-1, "1 sec. ago"},                {-59.9, "59 sec. ago"},            {-minute, "1 min. ago"},
        {-(hour - 1), "59 min. ago"},      {-hour, "1 hr. ago"},              {-(2 * hour + 59 * minute), "2 hr. ago"},
        {-day, "1 day ago"},               {-(2 * day), "2 days ago"},        {-(7 * day - 1), "6 days ago"},
        {-7 * day, "1 wk. ago"},           {-(29 * day), "4 wk. ago"},        {-30 * day, "1 mo. ago"},
        {-364 * day, "12 mo. ago"},        {-365 * day, "1 yr. ago"},         {-(3 * 365 * day + day), "3 yr. ago"},
        {5 * minute, "in 5 min."},         {day, "in 1 day"},                 {2 * 365 * day, "in 2 yr."},
        {std::nan(""), "now"},
    };
    // A fixed moment rather than the system clock keeps the results the same on every run.
    const Timestamp now = fromSecondsSince1970(1'750'000'000);
    for (const auto &c : cases) {
        const Timestamp time = fromSecondsSince1970(1'750'000'000 + c.offset);
        EXPECT_EQ(format::relativeTime(time, now).toStdString(), c.text) << c.offset;
    }
    // Whatever the user's language, and as far as the calendar goes.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // 300,000 seconds are 3.47 days, truncated to 3; the text stays English under the German
    // locale.
    EXPECT_EQ(format::relativeTime(fromSecondsSince1970(300'000), fromSecondsSince1970(0)).toStdString(),
              "in 3 days");
    // The distance is clamped to 9.0e15 seconds; divided by the 31,536,000 seconds of a 365-day
    // year and truncated, that gives this count.
    EXPECT_EQ(format::relativeTime(fromSecondsSince1970(-1e300), now).toStdString(), "285388127 yr. ago");
}

TEST_F(FormattersTest, MediumDateTimeInTheUsersLocale)
{
    // Built without a time zone, so it is already local time and the expected texts hold in
    // whatever zone the test runs. The 7 seconds must not appear.
    const QDateTime time(QDate(2025, 3, 3), QTime(9, 5, 7));
    EXPECT_EQ(format::mediumDateTime(time).toStdString(), "Mar 3, 2025 9:05 AM");
    // The same moment now has the day first and a 24-hour time, so both the date pattern and the
    // time style come from the locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(format::mediumDateTime(time).toStdString(), "3. März 2025 09:05");
}

} // namespace

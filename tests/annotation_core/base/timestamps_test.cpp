/*
 * Checks the timestamp formatters against fixed texts and against Python's datetime. The local
 * formats depend on the process time zone, so tests set TZ through a scoped guard before
 * formatting and the guard restores it at the end of the scope. Instants are built from whole
 * seconds and nanoseconds since the epoch, independent of any zone, which lets one instant be
 * formatted under several zones. Where zone data may not be installed, an equivalent POSIX rule
 * stands in or the zone is left out.
 */
#include "annotation_core/base/timestamps.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "core_support/python_oracle.h"

namespace quorrin {
namespace {

using namespace std::chrono;

// Sets the process time zone for one test and puts the previous one back.
class ScopedTimeZone {
public:
    // TZ belongs to the whole process, so two guards must not be live on different threads. The
    // old value is copied before setenv, which may invalidate the pointer that getenv returned,
    // and tzset makes the C library take up the new zone.
    explicit ScopedTimeZone(const std::string& zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone.c_str(), 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // An unset TZ and an empty one mean different things, so the optional keeps them apart:
        // unset is restored by removing the variable, not by storing an empty string.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly in the middle of another test.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> saved_;
};

// The named zone when tzdata has it, else a POSIX rule with the same offsets for the test dates.
std::string zone_or(const std::string& name, const std::string& posix_rule) {
    // POSIX rules count hours west of Greenwich as positive, so "IST-5:30" is five and a half
    // hours east and "<-03>3" three hours west.
    return std::filesystem::exists("/usr/share/zoneinfo/" + name) ? name : posix_rule;
}

TimePoint at(long long seconds, long long nanoseconds = 0) {
    // The sum is taken in nanoseconds and then cut to the system clock's own tick, which may be
    // coarser. Negative nanoseconds reach back before the given second: at(0, -500000000) is half
    // a second before the epoch.
    return TimePoint(duration_cast<system_clock::duration>(std::chrono::seconds(seconds) +
                                                           std::chrono::nanoseconds(nanoseconds)));
}

const long long DEC_15_2026_061359Z = 1797315239;
const long long JUL_01_2026_013000Z = 1782869400;

TEST(Timestamps, AllFormatsOfOneInstant) {
    ScopedTimeZone zone(zone_or("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"));
    // Berlin is one hour ahead in December, so 06:13:59 UTC reads 07:13:59. The 789 nanoseconds
    // beyond the last full microsecond are dropped, leaving .123456.
    TimePoint tp = at(DEC_15_2026_061359Z, 123456789);
    EXPECT_EQ(iso_local_seconds_offset(tp), "2026-12-15T07:13:59+01:00");
    EXPECT_EQ(iso_local_seconds(tp), "2026-12-15T07:13:59");
    EXPECT_EQ(iso_local_microseconds_offset(tp), "2026-12-15T07:13:59.123456+01:00");
    EXPECT_EQ(iso_utc_seconds(tp), "2026-12-15T06:13:59+00:00");
    EXPECT_EQ(history_timestamp(tp), "2026-12-15 07:13:59");
    EXPECT_EQ(backup_stamp(tp), "20261215-071359-123456");
}

struct ZoneCase {
    std::string name;
    std::string zone;
    TimePoint tp;
    std::string local_with_offset;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter by
// its zone.
void PrintTo(const ZoneCase& c, std::ostream* os) { *os << "TZ=" << c.zone; }

class LocalOffset : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalOffset, FollowsTheProcessTimeZone) {
    const ZoneCase& c = GetParam();
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(iso_local_seconds_offset(c.tp), c.local_with_offset);
}

// The half-hour cases catch offsets handled as whole hours: 01:30 UTC less 9:30 is 16:00 on the
// day before. The name field becomes part of the test name, so it must be unique and hold no
// spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Zones, LocalOffset,
    ::testing::Values(
        ZoneCase{"Utc", "UTC0", at(DEC_15_2026_061359Z), "2026-12-15T06:13:59+00:00"},
        ZoneCase{"BerlinSummer", zone_or("Europe/Berlin", "CET-1CEST,M3.5.0,M10.5.0/3"),
                 at(JUL_01_2026_013000Z), "2026-07-01T03:30:00+02:00"},
        ZoneCase{"HalfHourEast", zone_or("Asia/Kolkata", "IST-5:30"), at(DEC_15_2026_061359Z),
                 "2026-12-15T11:43:59+05:30"},
        // West of Greenwich the local date can still be the day before.
        ZoneCase{"WestDayBefore", zone_or("America/Sao_Paulo", "<-03>3"), at(JUL_01_2026_013000Z),
                 "2026-06-30T22:30:00-03:00"},
        ZoneCase{"PosixWest", "<-03>3", at(DEC_15_2026_061359Z), "2026-12-15T03:13:59-03:00"},
        ZoneCase{"HalfHourWest", "<-0930>9:30", at(JUL_01_2026_013000Z),
                 "2026-06-30T16:00:00-09:30"}),
    [](const ::testing::TestParamInfo<ZoneCase>& info) { return info.param.name; });

TEST(Timestamps, UtcIgnoresTheLocalZone) {
    ScopedTimeZone zone(zone_or("Asia/Kolkata", "IST-5:30"));
    // A local time here would read 11:43:59, and rounding the fraction up would give 06:14:00; the
    // expected text rules out both.
    EXPECT_EQ(iso_utc_seconds(at(DEC_15_2026_061359Z, 999999999)), "2026-12-15T06:13:59+00:00");
}

TEST(Timestamps, FractionsAreFlooredNotRounded) {
    ScopedTimeZone zone("UTC0");
    // The last nanoseconds of a second stay in that second.
    TimePoint late = at(DEC_15_2026_061359Z, 999999999);
    EXPECT_EQ(iso_local_microseconds_offset(late), "2026-12-15T06:13:59.999999+00:00");
    EXPECT_EQ(backup_stamp(late), "20261215-061359-999999");
    EXPECT_EQ(iso_local_seconds(late), "2026-12-15T06:13:59");
    // Half a second before the epoch belongs to the last second of 1969.
    TimePoint before_epoch = at(0, -500000000);
    // Flooring -0.5 s gives second -1 and a remainder of .500000. Truncating toward zero would
    // give second 0 and so a text in 1970.
    EXPECT_EQ(iso_local_microseconds_offset(before_epoch), "1969-12-31T23:59:59.500000+00:00");
    EXPECT_EQ(history_timestamp(before_epoch), "1969-12-31 23:59:59");
    EXPECT_EQ(iso_utc_seconds(before_epoch), "1969-12-31T23:59:59+00:00");
}

TEST(Timestamps, DefaultIsNow) {
    ScopedTimeZone zone("UTC0");
    // ISO texts of one zone sort like the instants they name.
    std::string before = iso_utc_seconds(system_clock::now());
    // With UTC as the local zone this text also ends in +00:00 and can be compared with the UTC
    // ones. The bounds are inclusive because all three calls usually fall within one second.
    std::string now = iso_local_seconds_offset();
    std::string after = iso_utc_seconds(system_clock::now());
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(Timestamps, SameTextAsPythonDatetime) {
    // The POSIX zones need no zone data and so run everywhere; named zones are added only where
    // their file exists.
    std::vector<std::string> zones = {"UTC0", "<-03>3", "<-0930>9:30", "IST-5:30"};
    for (const char* name :
         {"Europe/Berlin", "Asia/Kolkata", "America/Sao_Paulo", "America/St_Johns"}) {
        if (std::filesystem::exists(std::string("/usr/share/zoneinfo/") + name)) {
            zones.push_back(name);
        }
    }
    // 1900 is in the era of local mean times, whose offsets have seconds (-03:06:28 in Sao
    // Paulo, +05:21:10 in Madras).
    const std::vector<long long> instants_ns = {
        DEC_15_2026_061359Z * 1000000000LL + 123456789, JUL_01_2026_013000Z * 1000000000LL,
        -500000000, -2208988800LL * 1000000000LL + 1000};
    // One script serves every zone, as the instants go in as plain nanosecond totals. The 1900 one
    // carries 1000 extra nanoseconds, a single microsecond, to test leading zeros in the fraction.
    std::string script = "import datetime\nutc = datetime.timezone.utc\nfor total in [";
    for (long long ns : instants_ns) script += fmt::format("{}, ", ns);
    // Python's divmod floors: -500000000 becomes second -1 with 500000000 ns left, matching the
    // flooring expected of the C++ side. astimezone() without an argument converts to the zone of
    // the Python process.
    script += R"(]:
    secs, ns = divmod(total, 10**9)
    u = datetime.datetime.fromtimestamp(secs, utc).replace(microsecond=ns // 1000)
    d = u.astimezone()
    print(d.isoformat(timespec="seconds"), d.replace(tzinfo=None).isoformat(timespec="seconds"),
          d.isoformat(timespec="microseconds"), u.isoformat(timespec="seconds"),
          d.strftime("%Y-%m-%d_%H:%M:%S"), d.strftime("%Y%m%d-%H%M%S-%f"))
)";
    for (const std::string& name : zones) {
        ScopedTimeZone zone(name);
        std::string ours;
        for (long long ns : instants_ns) {
            TimePoint tp = TimePoint(duration_cast<system_clock::duration>(nanoseconds(ns)));
            std::string history = history_timestamp(tp);
            // Index 10 is the space after the ten-character date; the script's strftime pattern
            // puts an underscore there too.
            history[10] = '_';  // keeps one line of space-separated fields
            ours += fmt::format("{} {} {} {} {} {}\n", iso_local_seconds_offset(tp),
                                iso_local_seconds(tp), iso_local_microseconds_offset(tp),
                                iso_utc_seconds(tp), history, backup_stamp(tp));
        }
        // Python runs with the same TZ as the guard set here, so both sides format in one zone.
        EXPECT_EQ(ours, oracle::run_python(script, fmt::format("TZ='{}'", name)))
            << "TZ=" << name;
    }
}

}  // namespace
}  // namespace quorrin

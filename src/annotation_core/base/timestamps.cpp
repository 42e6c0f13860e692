/*
 * Turns a time point into fixed-layout text in two steps. break_down splits it into calendar
 * fields, in local time or UTC, and a microsecond remainder; date_time and utc_offset then format
 * those fields. The public functions choose the clock and the separator and decide whether the
 * fraction and offset are added. No state is kept between calls, and a time the C library cannot
 * convert raises runtime_error.
 */
#include "annotation_core/base/timestamps.h"

#include <ctime>
#include <stdexcept>

#include <fmt/format.h>

namespace quorrin {

namespace {

struct Broken {
    std::tm tm{};
    long long microseconds = 0;  // 0..999999
};

// Splits at whole seconds rounding toward the past, so times before 1970 keep their
// calendar second and a non-negative fraction.
Broken break_down(TimePoint tp, bool local) {
    using namespace std::chrono;
    auto us = floor<microseconds>(tp);
    // For 0.25 s before 1970, us is -250000: floor gives second -1 and leaves 750000, where
    // truncation would give second 0 and -250000.
    auto seconds = floor<std::chrono::seconds>(us);
    Broken out;
    out.microseconds = (us - seconds).count();
    std::time_t t = static_cast<std::time_t>(seconds.time_since_epoch().count());
    std::tm* ok = local ? localtime_r(&t, &out.tm) : gmtime_r(&t, &out.tm);
    if (ok == nullptr) throw std::runtime_error("time outside the calendar range");
    return out;
}

std::string date_time(const std::tm& tm, char separator) {
    return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, separator, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::string utc_offset(const std::tm& tm) {
    long offset = tm.tm_gmtoff;
    char sign = offset < 0 ? '-' : '+';
    // Division truncates toward zero, so the sign comes off first: -12600 becomes 12600, giving 3
    // and 30, hence "-03:30".
    if (offset < 0) offset = -offset;
    std::string out = fmt::format("{}{:02d}:{:02d}", sign, offset / 3600, offset / 60 % 60);
    // Historical local mean times have offsets with seconds.
    if (offset % 60 != 0) out += fmt::format(":{:02d}", offset % 60);
    return out;
}

}  // namespace

std::string iso_local_seconds_offset(TimePoint tp) {
    Broken b = break_down(tp, true);
    return date_time(b.tm, 'T') + utc_offset(b.tm);
}

std::string iso_local_seconds(TimePoint tp) { return date_time(break_down(tp, true).tm, 'T'); }

std::string iso_local_microseconds_offset(TimePoint tp) {
    Broken b = break_down(tp, true);
    return fmt::format("{}.{:06d}{}", date_time(b.tm, 'T'), b.microseconds, utc_offset(b.tm));
}

std::string iso_utc_seconds(TimePoint tp) {
    return date_time(break_down(tp, false).tm, 'T') + "+00:00";
}

std::string history_timestamp(TimePoint tp) { return date_time(break_down(tp, true).tm, ' '); }

std::string backup_stamp(TimePoint tp) {
    Broken b = break_down(tp, true);
    const std::tm& tm = b.tm;
    return fmt::format("{:04d}{:02d}{:02d}-{:02d}{:02d}{:02d}-{:06d}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                       b.microseconds);
}

}  // namespace quorrin

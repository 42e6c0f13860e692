// The timestamp texts the program writes (files, history, backups, logs). All are built
// digit by digit, so they do not change with the user's locale. Local time follows the
// process time zone (TZ or /etc/localtime) as the C library reports it.
#pragma once

#include <chrono>
#include <string>

namespace quorrin {

using TimePoint = std::chrono::system_clock::time_point;

// Local time to the second with the zone's UTC offset: "2026-12-15T07:13:59+01:00"; an
// offset with seconds adds ":SS". Sub-second parts are dropped (floored).
std::string iso_local_seconds_offset(TimePoint tp = std::chrono::system_clock::now());
// Local time to the second without offset: "2026-12-15T07:13:59".
std::string iso_local_seconds(TimePoint tp = std::chrono::system_clock::now());
// Local time with six microsecond digits (floored) and the offset:
// "2026-12-15T07:13:59.123456+01:00".
std::string iso_local_microseconds_offset(TimePoint tp = std::chrono::system_clock::now());
// UTC to the second: "2026-12-15T06:13:59+00:00".
std::string iso_utc_seconds(TimePoint tp = std::chrono::system_clock::now());
// Local time for history entries: "2026-12-15 07:13:59".
std::string history_timestamp(TimePoint tp = std::chrono::system_clock::now());
// Local time for backup file names, sortable as text: "20261215-071359-123456".
std::string backup_stamp(TimePoint tp = std::chrono::system_clock::now());

}  // namespace quorrin

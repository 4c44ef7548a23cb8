// Date and DateTime: calendar values as the tables store them. A Date is a
// Julian day number (0 = the empty date, which D fields hold as 8 blanks);
// a DateTime adds milliseconds since midnight, exactly the two int32 of a
// T field, so stored values compare and round-trip without loss.
//
// Text forms: parse() accepts "YYYYMMDD", "YYYY-MM-DD" and the day/month/year
// form "DD/MM/YYYY" or "DD/MM/YY" (also with '-' or '.'). A two-digit year
// from 90 to 99 is 19xx, from 00 to 89 is 20xx. Malformed or impossible dates
// throw XbaseError(InvalidArgument).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace kova::xbase {

class Date {
 public:
  Date() = default;
  static Date fromJulian(std::int32_t jd) { Date d; d.jd_ = jd; return d; }
  // Gregorian calendar; InvalidArgument for an impossible day.
  static Date fromYmd(int year, int month, int day);
  static Date parse(std::string_view text);  // blank text is the empty date
  // The 8 bytes of a D field; blanks are the empty date.
  static Date fromDtos(std::string_view yyyymmdd);

  bool isEmpty() const { return jd_ == 0; }
  std::int32_t julian() const { return jd_; }
  void toYmd(int& year, int& month, int& day) const;
  std::string dtos() const;  // "YYYYMMDD", 8 blanks when empty
  std::string iso() const;   // "YYYY-MM-DD", "" when empty

  Date plusDays(std::int32_t n) const { return fromJulian(jd_ + n); }
  auto operator<=>(const Date&) const = default;

 private:
  std::int32_t jd_ = 0;
};

class DateTime {
 public:
  static constexpr std::int32_t kMsPerDay = 86'400'000;
  DateTime() = default;
  DateTime(Date d, std::int32_t ms) : jd_(d.julian()), ms_(ms) {}
  static DateTime fromRaw(std::int32_t jd, std::int32_t ms) { DateTime t; t.jd_ = jd; t.ms_ = ms; return t; }
  // A date form as Date::parse, optionally followed by 'T' or ' ' and
  // "HH:MM[:SS[.mmm]]" (24-hour) with an optional AM/PM.
  static DateTime parse(std::string_view text);

  bool isEmpty() const { return jd_ == 0 && ms_ == 0; }
  Date date() const { return Date::fromJulian(jd_); }
  std::int32_t julian() const { return jd_; }
  std::int32_t millis() const { return ms_; }
  // "YYYY-MM-DDTHH:MM:SS", rounded to the nearest second; "" when empty.
  std::string iso() const;
  // "YYYY-MM-DDTHH:MM:SS.mmm" as stored, the ".mmm" left out when it is
  // zero; "" when empty.
  std::string isoExact() const;
  auto operator<=>(const DateTime&) const = default;

 private:
  std::int32_t jd_ = 0;
  std::int32_t ms_ = 0;
};

// Applies the two-digit year rule to a year written with one or two digits.
int expandTwoDigitYear(int yy);

}  // namespace kova::xbase

#include "hostdata/LocalZone.h"

#include <unicode/simpletz.h>
#include <unicode/timezone.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace sl {
namespace {

// A reader of POSIX TZ rules: std offset [dst [offset] [,start[/time],end[/time]]].
class Rule {
public:
    explicit Rule(std::string_view text) : text_(text) {}

    std::unique_ptr<icu::TimeZone> zone() {
        if (!name())
            return nullptr;
        const auto standard = offset();
        if (!standard)
            return nullptr;
        // POSIX offsets are west of Greenwich; ICU's are east.
        const int raw = -*standard;
        if (atEnd())
            return std::make_unique<icu::SimpleTimeZone>(raw * 1000,
                                                         icu::UnicodeString::fromUTF8(std::string(text_)));
        if (!name())
            return nullptr;
        int saving = 3600;
        if (!atEnd() && peek() != ',') {
            const auto summer = offset();
            if (!summer)
                return nullptr;
            saving = -*summer - raw;
        }
        // Without a rule, the rule that glibc assumes.
        Transition start{3, 2, 0, 7200};
        Transition end{11, 1, 0, 7200};
        if (!atEnd()) {
            if (!take(',') || !transition(start) || !take(',') || !transition(end) || !atEnd())
                return nullptr;
        }
        UErrorCode status = U_ZERO_ERROR;
        auto zone = std::make_unique<icu::SimpleTimeZone>(
            raw * 1000, icu::UnicodeString::fromUTF8(std::string(text_)), start.month - 1, start.icuWeek(),
            start.icuDay(), start.seconds * 1000, end.month - 1, end.icuWeek(), end.icuDay(),
            end.seconds * 1000, saving * 1000, status);
        return U_SUCCESS(status) ? std::move(zone) : nullptr;
    }

private:
    struct Transition {
        int month, week, day, seconds;
        std::int8_t icuWeek() const { return static_cast<std::int8_t>(week == 5 ? -1 : week); }
        std::int8_t icuDay() const { return static_cast<std::int8_t>(day + 1); }
    };

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    bool take(char c) {
        if (peek() != c)
            return false;
        ++at_;
        return true;
    }

    bool name() {
        if (take('<')) {
            const std::size_t close = text_.find('>', at_);
            if (close == std::string_view::npos || close - at_ < 3)
                return false;
            at_ = close + 1;
            return true;
        }
        const std::size_t begin = at_;
        while (std::isalpha(static_cast<unsigned char>(peek())))
            ++at_;
        return at_ - begin >= 3;
    }

    std::optional<int> number(int max) {
        const std::size_t begin = at_;
        int value = 0;
        while (std::isdigit(static_cast<unsigned char>(peek())) && at_ - begin < 3)
            value = value * 10 + (text_[at_++] - '0');
        if (at_ == begin || value > max)
            return std::nullopt;
        return value;
    }

    // [+-]hh[:mm[:ss]] in seconds.
    std::optional<int> offset() {
        int sign = 1;
        if (take('-'))
            sign = -1;
        else
            take('+');
        const auto hours = number(167);
        if (!hours)
            return std::nullopt;
        int seconds = *hours * 3600;
        for (int unit : {60, 1}) {
            if (!take(':'))
                break;
            const auto part = number(59);
            if (!part)
                return std::nullopt;
            seconds += *part * unit;
        }
        return sign * seconds;
    }

    // Mm.w.d[/time]; the Julian forms are not read.
    bool transition(Transition& out) {
        if (!take('M'))
            return false;
        const auto month = number(12);
        if (!month || *month < 1 || !take('.'))
            return false;
        const auto week = number(5);
        if (!week || *week < 1 || !take('.'))
            return false;
        const auto day = number(6);
        if (!day)
            return false;
        out = Transition{*month, *week, *day, 7200};
        if (take('/')) {
            const auto time = offset();
            if (!time)
                return false;
            out.seconds = *time;
        }
        return true;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool isKnown(const icu::TimeZone& zone) {
    icu::UnicodeString id;
    zone.getID(id);
    return id != icu::UnicodeString("Etc/Unknown");
}

} // namespace

std::unique_ptr<icu::TimeZone> LocalZone::fromTZ(std::string_view value) {
    if (!value.empty() && value.front() == ':')
        value.remove_prefix(1);
    if (value.empty())
        return nullptr;
    std::unique_ptr<icu::TimeZone> named(
        icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(std::string(value))));
    if (named && isKnown(*named))
        return named;
    return Rule(value).zone();
}

LocalZone::LocalZone() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr)
        zone_ = fromTZ(tz);
    if (!zone_) {
        zone_.reset(icu::TimeZone::detectHostTimeZone());
        if (!zone_ || !isKnown(*zone_))
            zone_.reset(icu::TimeZone::getGMT()->clone());
    }
}

LocalZone::~LocalZone() = default;

bool LocalZone::localTime(TimeStamp when, std::tm& parts) const {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when.time_since_epoch()).count();
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t raw = 0;
    std::int32_t saving = 0;
    zone_->getOffset(static_cast<UDate>(seconds) * 1000.0, false, raw, saving, status);
    if (U_FAILURE(status))
        raw = saving = 0;
    const auto local = static_cast<std::time_t>(seconds + (raw + saving) / 1000);
    return ::gmtime_r(&local, &parts) != nullptr;
}

} // namespace sl

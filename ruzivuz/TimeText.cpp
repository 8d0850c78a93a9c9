/*
 * Rebuilds the cached text that Put copies: date and time only when the second changes,
 * milliseconds on every call.
 */
#include "TimeText.h"

#include "Platform.h"

namespace ruzivuz {

void TimeText::Make(std::chrono::system_clock::time_point now) {
    const std::chrono::milliseconds inMs =
        std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch());
    const int64_t ms = inMs.count();
    // Floored, not truncated: 0.5 s before 1970 is 23:59:59.500 of the day before.
    const int64_t second = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const auto seconds = static_cast<std::time_t>(second);
    // The flag is needed because the initial second_, -1, is itself a real second.
    if (!haveSecond_ || seconds != second_) {
        std::tm local{};
        size_t n = 0;
        if (ToLocalTime(seconds, local)) {
            n = std::strftime(text_, kDateRoom, "%Y-%m-%d %H:%M:%S", &local);
        }
        // 0 when the conversion fails: the text is then only ".mmm" for that whole second.
        dateSize_ = n;
        second_ = seconds;
        haveSecond_ = true;
    }
    const int64_t milli = ms - second * 1000;
    char* p = text_ + dateSize_;
    *p++ = '.';
    *p++ = static_cast<char>('0' + milli / 100);
    *p++ = static_cast<char>('0' + milli / 10 % 10);
    *p++ = static_cast<char>('0' + milli % 10);
    size_ = static_cast<size_t>(p - text_);
    // With the floored start, a clock set back gives Put a negative difference, huge as unsigned,
    // so the text is remade.
    msStart_ = std::chrono::duration_cast<Ticks>(inMs);
}

}  // namespace ruzivuz

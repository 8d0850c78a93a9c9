// TimeText.h - the local time at the head of every line, "YYYY-MM-DD HH:MM:SS.mmm". The text
// is made once a millisecond, its date and time to the second once a second, so that a burst
// of lines within one millisecond copies one text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <type_traits>

namespace ruzivuz {

class TimeText {
  public:
    // What Put writes at most, whatever the length of the text.
    static constexpr size_t kCopySize = 40;

    // Writes the text of now at out, which has room for kCopySize bytes, and returns the end
    // of the text. A time before 1970 keeps its own second and millisecond.
    char* Put(char* out, std::chrono::system_clock::time_point now) {
        // Within the millisecond of the last text, told by one subtraction in the clock's own
        // unit: no division for a line that comes in the same millisecond as the one before.
        const auto sinceText = now.time_since_epoch() - msStart_;
        if (static_cast<std::make_unsigned_t<Ticks::rep>>(sinceText.count()) >= kTicksPerMs ||
            size_ == 0) {
            Make(now);
        }
        // The whole array in one fixed copy; only its text counts.
        std::memcpy(out, text_, sizeof text_);
        return out + size_;
    }

  private:
    using Ticks = std::chrono::system_clock::duration;
    static constexpr auto kTicksPerMs = static_cast<std::make_unsigned_t<Ticks::rep>>(
        std::chrono::duration_cast<Ticks>(std::chrono::milliseconds(1)).count());

    void Make(std::chrono::system_clock::time_point now);

    static constexpr size_t kDateRoom = kCopySize - 8;

    Ticks msStart_{};  // where the millisecond of the text begins
    std::time_t second_ = -1;
    bool haveSecond_ = false;
    size_t dateSize_ = 0;
    size_t size_ = 0;
    char text_[kCopySize] = {};
};

}  // namespace ruzivuz

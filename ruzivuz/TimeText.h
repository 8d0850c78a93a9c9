// TimeText.h - the local time at the head of every line, "YYYY-MM-DD HH:MM:SS.mmm". The text
// is made once a millisecond, its date and time to the second once a second, so that a burst
// of lines within one millisecond copies one text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace ruzivuz {

class TimeText {
  public:
    // What Put writes at most, whatever the length of the text.
    static constexpr size_t kCopySize = 40;

    // Writes the text of now at out, which has room for kCopySize bytes, and returns the end
    // of the text. A time before 1970 keeps its own second and millisecond.
    char* Put(char* out, std::chrono::system_clock::time_point now) {
        const int64_t ms =
            std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
        if (ms != ms_ || size_ == 0) {
            Make(ms);
        }
        // The whole array in one fixed copy; only its text counts.
        std::memcpy(out, text_, sizeof text_);
        return out + size_;
    }

  private:
    void Make(int64_t ms);

    static constexpr size_t kDateRoom = kCopySize - 8;

    int64_t ms_ = 0;
    std::time_t second_ = -1;
    bool haveSecond_ = false;
    size_t dateSize_ = 0;
    size_t size_ = 0;
    char text_[kCopySize] = {};
};

}  // namespace ruzivuz

// BitReader.h - the bits of a byte span, most significant bit first, as the WMA decoders read
// them. Every read is checked against the end it was given: a read past it fails and moves
// nothing, so a parser of untrusted packets never reads outside them.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

namespace vivuruv::mf {

class BitReader {
  public:
    BitReader() = default;
    // The first bits of data (all of them when bits is larger or negative).
    explicit BitReader(std::span<const uint8_t> data, int64_t bits = -1)
        : data_(data.data()),
          bytes_(int64_t(data.size())),
          size_(bits >= 0 && bits < bytes_ * 8 ? bits : bytes_ * 8) {}

    int64_t size() const { return size_; }
    int64_t position() const { return position_; }
    int64_t left() const { return size_ - position_; }

    // count bits (at most 32) at at, without moving; false past the end.
    bool Peek(int64_t at, int count, uint32_t& value) const {
        if (at < 0 || count < 0 || count > 32 || at > size_ - count) {
            return false;
        }
        if (count == 0) {
            value = 0;
            return true;
        }
        // The bytes that hold the bits, at most five, gathered into one word: eight at once
        // where the data goes on that far.
        const int64_t first = at >> 3;
        uint64_t gathered = 0;
        int64_t gatheredBits = 64;
        if (first + 8 <= bytes_) {
            std::memcpy(&gathered, data_ + first, 8);
            if constexpr (std::endian::native == std::endian::little) {
                gathered = __builtin_bswap64(gathered);
            }
        } else {
            const int64_t last = (at + count - 1) >> 3;
            for (int64_t byte = first; byte <= last; ++byte) {
                gathered = gathered << 8 | data_[byte];
            }
            gatheredBits = (last - first + 1) * 8;
        }
        const int64_t unused = gatheredBits - (at & 7) - count;
        value = static_cast<uint32_t>((gathered >> unused) & ((uint64_t{1} << count) - 1));
        return true;
    }
    bool Read(int count, uint32_t& value) {
        if (!Peek(position_, count, value)) {
            return false;
        }
        position_ += count;
        return true;
    }
    bool ReadBit(bool& bit) {
        if (position_ >= size_) {
            return false;
        }
        bit = ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1) != 0;
        ++position_;
        return true;
    }
    bool Skip(int64_t count) {
        if (count < 0 || count > left()) {
            return false;
        }
        position_ += count;
        return true;
    }

  private:
    const uint8_t* data_ = nullptr;
    int64_t bytes_ = 0;
    int64_t size_ = 0;
    int64_t position_ = 0;
};

}  // namespace vivuruv::mf

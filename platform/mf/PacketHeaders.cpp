#include "PacketHeaders.h"

namespace vivuruv::mf {
namespace {

// Most significant bit first, as the decoders read; a read past the end fails.
class Bits {
  public:
    explicit Bits(std::span<const uint8_t> data) : data_(data) {}
    int64_t left() const { return int64_t(data_.size()) * 8 - position_; }
    int64_t position() const { return position_; }
    void Skip(int64_t count) { position_ += count; }
    // count bits (at most 32) at position, without moving; false past the end.
    bool Peek(int64_t at, int count, uint32_t& value) const {
        if (at < 0 || count < 0 || count > 32 || at + count > int64_t(data_.size()) * 8) {
            return false;
        }
        uint64_t gathered = 0;
        for (int i = 0; i < count; ++i) {
            const int64_t bit = at + i;
            gathered = gathered << 1 | ((data_[size_t(bit >> 3)] >> (7 - (bit & 7))) & 1);
        }
        value = static_cast<uint32_t>(gathered);
        return true;
    }
    bool Read(int count, uint32_t& value) {
        if (!Peek(position_, count, value)) {
            return false;
        }
        position_ += count;
        return true;
    }

  private:
    std::span<const uint8_t> data_;
    int64_t position_ = 0;
};

}  // namespace

int VoiceSpilloverBits(int blockAlign) {
    int ceilLog2 = 0;
    while (ceilLog2 < 31 && (int64_t{1} << ceilLog2) < blockAlign) {
        ++ceilLog2;
    }
    return 3 + ceilLog2;
}

int VoiceSuperframesIn(std::span<const uint8_t> block, int spilloverBits) {
    Bits bits(block);
    uint32_t field = 0;
    if (!bits.Read(5, field)) {
        return -1;
    }
    int64_t superframes = 0;
    do {
        if (!bits.Read(6, field)) {
            return -1;
        }
        superframes += field;
    } while (field == 0x3F && superframes < (int64_t{1} << 24));
    return bits.Read(spilloverBits, field) ? static_cast<int>(superframes) : -1;
}

}  // namespace vivuruv::mf

/*
 * Packets are kept as a stream of bytes that is only appended to and can be read from the start of
 * any group. Append turns each packet into its change from the last, Encode writes that change,
 * and a Cursor loads a group's anchor and replays the changes through Decode. Writer and reader
 * each hold a Recent, which both clear at an anchor and push to after every step; a byte decodes
 * rightly only while the two agree. Lookups search the anchors by halves, then walk on with a
 * Cursor.
 */
#include "PacketTable.h"

#include <algorithm>

namespace vivuruv::mf {
namespace {

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 becomes 0xAC
// 0x02.
void PutVarint(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

// Leaves at just past the value. No end is passed in, so at must stand on the first byte of a
// value PutVarint wrote.
uint64_t GetVarint(const uint8_t*& at) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = *at++;
        value |= uint64_t(byte & 0x7F) << shift;
        // The tenth byte, at shift 63, completes 64 bits; a further shift would be undefined.
        if ((byte & 0x80) == 0 || shift >= 63) {
            return value;
        }
    }
}

// Puts the sign in the lowest bit, so that small changes either way stay short: -3 becomes 5, one
// byte.
uint64_t Zigzag(int64_t value) {
    return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
int64_t Unzigzag(uint64_t value) {
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

// The flags byte of a packet: how its time moved against the packet before's move (the same,
// a millisecond more or less, or written out, with its sign), whether its length and size
// repeat the packet before's, and the unit its length is written in: frame lengths are
// multiples of 512 (WMA v1/v2, Pro, Lossless), of 480 (Voice superframes) or of 32 (MPEG).
constexpr uint8_t kPtsMask = 3;
constexpr uint8_t kPtsSame = 0;
constexpr uint8_t kPtsOneMore = 1;
constexpr uint8_t kPtsOneLess = 2;
constexpr uint8_t kPtsWritten = 3;
constexpr uint8_t kSameSamples = 4;
constexpr uint8_t kUnitShift = 3;
constexpr uint8_t kUnitMask = 3 << kUnitShift;
constexpr uint8_t kSameSize = 32;
constexpr uint8_t kPtsBackwards = 64;
// Or, alone: the step repeats the one 2 + (flags & 3) packets before in full.
constexpr uint8_t kRepeat = 128;
// Two bits of the flags hold the distance less 2, so 5 is the furthest they reach; Recent must
// keep at least as many steps.
constexpr int kRepeatBackMost = 5;
constexpr int64_t kUnits[] = {1, 32, 480, 512};

// Largest unit first, for the smallest number to write: 2048 is written as 4 units of 512, 1152 as
// 36 of 32. Zero divides by 512 and is written as 0.
uint8_t UnitOf(int64_t samples) {
    for (uint8_t unit = 3; unit > 0; --unit) {
        if (samples % kUnits[unit] == 0) {
            return unit;
        }
    }
    return 0;
}

}  // namespace

void PacketTable::Encode(const Step& step) {
    for (int back = 2; back <= std::min(recent_.count(), kRepeatBackMost); ++back) {
        // A step equal to the latest is left to the flags below, which also say it in one byte.
        if (step == recent_.back(back) && !(step == recent_.back(1))) {
            bytes_.push_back(static_cast<uint8_t>(kRepeat | (back - 2)));
            return;
        }
    }
    // Right after an anchor there is no step yet, and both sides start from zeros. A first step of
    // 46 ms, 2048 samples and no change in size then takes the bytes 59, 46, 4.
    const Step lastStep = recent_.count() > 0 ? recent_.back(1) : Step{};
    uint8_t flags = kPtsWritten;
    if (step.pts == lastStep.pts) {
        flags = kPtsSame;
    } else if (step.pts == lastStep.pts + 1) {
        flags = kPtsOneMore;
    } else if (step.pts == lastStep.pts - 1) {
        flags = kPtsOneLess;
    } else if (step.pts < 0) {
        flags |= kPtsBackwards;
    }
    const bool sameSamples = step.samples == lastStep.samples;
    const uint8_t unit = sameSamples ? 0 : UnitOf(step.samples);
    flags |= sameSamples ? kSameSamples : 0;
    flags |= static_cast<uint8_t>(unit << kUnitShift);
    flags |= step.size == lastStep.size ? kSameSize : 0;
    bytes_.push_back(flags);
    if ((flags & kPtsMask) == kPtsWritten) {
        // The magnitude: a time that runs backwards is damage, and rare.
        PutVarint(bytes_, step.pts < 0 ? 0 - static_cast<uint64_t>(step.pts)
                                       : static_cast<uint64_t>(step.pts));
    }
    if (!sameSamples) {
        // Never negative, since Append does not let an end fall.
        PutVarint(bytes_, static_cast<uint64_t>(step.samples / kUnits[unit]));
    }
    if ((flags & kSameSize) == 0) {
        PutVarint(bytes_, Zigzag(step.size));
    }
}

PacketTable::Step PacketTable::Decode(const uint8_t*& at, const Recent& recent) {
    const uint8_t flags = *at++;
    if ((flags & kRepeat) != 0) {
        return recent.back(2 + (flags & 3));
    }
    // Whatever the flags mark as the same is left as copied here; the rest is read in the order
    // Encode wrote it.
    Step step = recent.count() > 0 ? recent.back(1) : Step{};
    switch (flags & kPtsMask) {
        case kPtsOneMore:
            ++step.pts;
            break;
        case kPtsOneLess:
            --step.pts;
            break;
        case kPtsWritten: {
            const uint64_t magnitude = GetVarint(at);
            step.pts = (flags & kPtsBackwards) != 0 ? static_cast<int64_t>(0 - magnitude)
                                                    : static_cast<int64_t>(magnitude);
            break;
        }
        default:
            break;
    }
    if ((flags & kSameSamples) == 0) {
        const int64_t unit = kUnits[(flags & kUnitMask) >> kUnitShift];
        step.samples = static_cast<int64_t>(GetVarint(at)) * unit;
    }
    if ((flags & kSameSize) == 0) {
        step.size = Unzigzag(GetVarint(at));
    }
    return step;
}

void PacketTable::Append(const Entry& entry) {
    // The first time that falls lists all packets so far, once; equal times do not count as a
    // fall. This runs before count_ moves, so the new packet is added just below, under its own
    // number.
    if (ptsRise_ && count_ > 0 && entry.pts < last_.pts) {
        ptsRise_ = false;
        byPts_.reserve(count_ + 1);
        for (size_t k = 0; k < count_; ++k) {
            byPts_.emplace_back((*this)[k].pts, static_cast<uint32_t>(k));
        }
    }
    if (!ptsRise_) {
        byPts_.emplace_back(entry.pts, static_cast<uint32_t>(count_));
        byPtsSorted_ = false;
    }
    // Held at the last end or later, which keeps the anchors sorted by end for FirstEndingAfter.
    const int64_t end = std::max(entry.end, count_ > 0 ? last_.end : entry.end);
    if (count_ % kAnchorEvery == 0) {
        anchors_.push_back(
            Anchor{entry.pts, end, static_cast<uint32_t>(bytes_.size()), entry.size});
        recent_.Clear();
    } else {
        const Step step{entry.pts - last_.pts, end - last_.end, int64_t{entry.size} - last_.size};
        Encode(step);
        recent_.Push(step);
    }
    // Keeps the end as raised, not as given, because the next step must start from what a Cursor
    // will have rebuilt.
    last_ = Entry{entry.pts, entry.size, end};
    ++count_;
}

PacketTable::Cursor::Cursor(const PacketTable& table, size_t group) : table_(table) {
    Load(group);
}

void PacketTable::Cursor::Load(size_t group) {
    k_ = group * kAnchorEvery;
    // Past the last group only k_ moves, which is enough for done() to hold.
    if (group < table_.anchors_.size()) {
        const Anchor& anchor = table_.anchors_[group];
        entry_ = Entry{anchor.pts, anchor.size, anchor.end};
        // Points into bytes_, so a Cursor must not be used across an Append, which may move them.
        at_ = table_.bytes_.data() + anchor.offset;
        recent_.Clear();
    }
}

void PacketTable::Cursor::Next() {
    ++k_;
    // An anchor has no bytes of its own in bytes_; decoding here would eat the step of the packet
    // after it.
    if (k_ % kAnchorEvery == 0) {
        Load(k_ / kAnchorEvery);
        return;
    }
    if (k_ < table_.count_) {
        const Step step = Decode(at_, recent_);
        recent_.Push(step);
        entry_.pts += step.pts;
        entry_.end += step.samples;
        entry_.size += static_cast<int>(step.size);
    }
}

// k must be below size(). Takes at most 63 steps: packet 130 is two on from the anchor at 128.
PacketTable::Entry PacketTable::operator[](size_t k) const {
    Cursor cursor(*this, k / kAnchorEvery);
    while (cursor.number() < k) {
        cursor.Next();
    }
    return cursor.entry();
}

size_t PacketTable::FirstEndingAfter(int64_t position) const {
    // The last anchor that ends at or before position, then on through its group.
    const auto it = std::upper_bound(anchors_.begin(), anchors_.end(), position,
                                     [](int64_t p, const Anchor& a) { return p < a.end; });
    // Either the first packet already ends after position, or the table is empty and 0 equals
    // size().
    if (it == anchors_.begin()) {
        return 0;
    }
    for (Cursor cursor(*this, size_t(it - anchors_.begin() - 1)); !cursor.done(); cursor.Next()) {
        if (cursor.entry().end > position) {
            return cursor.number();
        }
    }
    return count_;
}

std::optional<size_t> PacketTable::Find(int64_t pts, int size) const {
    if (!ptsRise_) {
        if (!byPtsSorted_) {
            // Sorted only when a lookup needs it. Stable, so that packets with equal times stay in
            // their order and the first one is found first.
            std::stable_sort(byPts_.begin(), byPts_.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            byPtsSorted_ = true;
        }
        auto it = std::lower_bound(byPts_.begin(), byPts_.end(), pts,
                                   [](const auto& e, int64_t p) { return e.first < p; });
        for (; it != byPts_.end() && it->first == pts; ++it) {
            if ((*this)[it->second].size == size) {
                return it->second;
            }
        }
        return std::nullopt;
    }
    // The group whose anchor is the last one before pts; equal times may begin in the group
    // before it.
    auto it = std::lower_bound(anchors_.begin(), anchors_.end(), pts,
                               [](const Anchor& a, int64_t p) { return a.pts < p; });
    const size_t group = it == anchors_.begin() ? 0 : size_t(it - anchors_.begin() - 1);
    for (Cursor cursor(*this, group); !cursor.done(); cursor.Next()) {
        const Entry& entry = cursor.entry();
        // Times rise throughout on this path, so nothing further on can match.
        if (entry.pts > pts) {
            break;
        }
        if (entry.pts == pts && entry.size == size) {
            return cursor.number();
        }
    }
    return std::nullopt;
}

void PacketTable::ShrinkToFit() {
    anchors_.shrink_to_fit();
    bytes_.shrink_to_fit();
    byPts_.shrink_to_fit();
}

// Counts capacity, not use, so the effect of ShrinkToFit shows here.
size_t PacketTable::MemoryBytes() const {
    return anchors_.capacity() * sizeof(Anchor) + bytes_.capacity() +
           byPts_.capacity() * sizeof(byPts_[0]);
}

}  // namespace vivuruv::mf

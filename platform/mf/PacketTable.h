// PacketTable.h - the packets of a stream as the index keeps them: each packet's time, size
// and the sample frame where its output ends, in a few bytes each. Every 64th packet is an
// anchor held in full; the ones between are the changes from the packet before, and a change
// that repeats the one before (or a time that moves a millisecond more or less) costs a bit.
// A change that repeats one of the few before it in full costs one byte: packets that follow
// a pattern (a joined recording's seams, streams whose packets alternate in length) cost
// little more than steady ones. Steady streams take one to two bytes a packet.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace vivuruv::mf {

class PacketTable {
  public:
    struct Entry {
        int64_t pts = 0;
        int size = 0;
        int64_t end = 0;
    };

    // end never falls below the end before it: the index only ever places output later.
    void Append(const Entry& entry);
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    Entry operator[](size_t k) const;
    Entry back() const { return last_; }

    // The first packet whose output ends after position, or size() when none does.
    size_t FirstEndingAfter(int64_t position) const;
    // The packet with this time and size (several payloads can share a time); the first one
    // when times repeat.
    std::optional<size_t> Find(int64_t pts, int size) const;

    // Gives back what the lists hold beyond their packets, once no more will come.
    void ShrinkToFit();
    // Bytes held beside the object itself, for the index's cost per packet.
    size_t MemoryBytes() const;

  private:
    struct Anchor {
        int64_t pts;
        int64_t end;
        uint32_t offset;  // of the next packet's bytes
        int32_t size;
    };
    static constexpr size_t kAnchorEvery = 64;

    // What one encoded packet changes against the one before.
    struct Step {
        int64_t pts = 0;
        int64_t samples = 0;
        int64_t size = 0;
        bool operator==(const Step&) const = default;
    };
    // The last steps since the group's anchor, latest first, that a step may repeat.
    class Recent {
      public:
        static constexpr int kKept = 5;
        // The step n back, from 1 to count().
        const Step& back(int n) const { return steps_[(latest_ + kKept + 1 - n) % kKept]; }
        int count() const { return count_; }
        void Push(const Step& step) {
            latest_ = (latest_ + 1) % kKept;
            steps_[latest_] = step;
            count_ = count_ < kKept ? count_ + 1 : kKept;
        }
        void Clear() { count_ = 0; }

      private:
        Step steps_[kKept] = {};
        int latest_ = 0;
        int count_ = 0;
    };
    void Encode(const Step& step);
    static Step Decode(const uint8_t*& at, const Recent& recent);

    // Reads the packets in order from the start of a group on.
    class Cursor {
      public:
        Cursor(const PacketTable& table, size_t group);
        size_t number() const { return k_; }
        bool done() const { return k_ >= table_.count_; }
        const Entry& entry() const { return entry_; }
        void Next();

      private:
        void Load(size_t group);
        const PacketTable& table_;
        size_t k_ = 0;
        Entry entry_;
        Recent recent_;
        const uint8_t* at_ = nullptr;
    };

    std::vector<Anchor> anchors_;
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
    Entry last_;
    Recent recent_;
    // Times normally rise; when one falls, every packet is found through this list sorted by
    // time instead (damaged files only).
    bool ptsRise_ = true;
    mutable std::vector<std::pair<int64_t, uint32_t>> byPts_;
    mutable bool byPtsSorted_ = true;
};

}  // namespace vivuruv::mf

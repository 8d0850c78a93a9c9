// The packet index's compact table: every packet read back as it was appended, and the
// searches by position and by time and size, against a plain list of the same packets. The
// packets are what a demuxer hands out: times in milliseconds of 33 bits (ASF send times less
// the preroll), that mostly rise by a steady step, sizes of up to 32 bits, and output ends
// that mostly rise by whole frames.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "ParserTarget.h"
#include "platform/mf/PacketTable.h"

VIVURUV_PARSER_TARGET(input) {
    using vivuruv::mf::PacketTable;
    constexpr int64_t kTimes = int64_t{1} << 33;
    PacketTable table;
    std::vector<PacketTable::Entry> model;
    PacketTable::Entry last;
    int64_t step = 0;
    while (input.remaining_bytes() > 0 && model.size() < 4096) {
        PacketTable::Entry entry = last;
        switch (input.ConsumeIntegralInRange(0, 3)) {
            case 0:
                break;  // the same time as the packet before
            case 1:
                entry.pts = last.pts + step + input.ConsumeIntegralInRange(-1, 1);
                break;
            case 2:
                step = input.ConsumeIntegralInRange<int64_t>(-1000, 1000);
                entry.pts = last.pts + step;
                break;
            default:
                entry.pts = input.ConsumeIntegralInRange<int64_t>(-kTimes, kTimes);
                break;
        }
        entry.pts = std::clamp(entry.pts, -kTimes, kTimes);
        if (input.ConsumeBool()) {
            entry.size = static_cast<int>(input.ConsumeIntegral<uint32_t>() & 0x7FFFFFFF);
        }
        static constexpr int64_t kFrames[] = {0, 512, 480, 1152, 2048, 4096, 1};
        entry.end = last.end + kFrames[input.ConsumeIntegralInRange(0, 6)] *
                                   input.ConsumeIntegralInRange(0, 16);
        if (input.ConsumeBool()) {
            entry.end = last.end + input.ConsumeIntegralInRange<int64_t>(-4096, 1 << 20);
        }
        table.Append(entry);
        entry.end = std::max(entry.end, model.empty() ? entry.end : last.end);
        model.push_back(entry);
        last = entry;
    }
    table.ShrinkToFit();

    if (table.size() != model.size()) {
        __builtin_trap();
    }
    for (size_t k = 0; k < model.size(); ++k) {
        const PacketTable::Entry got = table[k];
        if (got.pts != model[k].pts || got.size != model[k].size || got.end != model[k].end) {
            __builtin_trap();
        }
    }
    if (!model.empty()) {
        const PacketTable::Entry back = table.back();
        if (back.pts != last.pts || back.size != last.size || back.end != last.end) {
            __builtin_trap();
        }
    }
    // A few searches, for packets that are there and for ones that are not.
    for (size_t k = 0; k < model.size(); k += 1 + model.size() / 16) {
        for (const int64_t position : {model[k].end - 1, model[k].end, model[k].end + 1}) {
            size_t first = 0;
            while (first < model.size() && model[first].end <= position) {
                ++first;
            }
            if (table.FirstEndingAfter(position) != first) {
                __builtin_trap();
            }
        }
        for (const int size : {model[k].size, model[k].size ^ 1}) {
            std::optional<size_t> first;
            for (size_t j = 0; j < model.size() && !first; ++j) {
                if (model[j].pts == model[k].pts && model[j].size == size) {
                    first = j;
                }
            }
            if (table.Find(model[k].pts, size) != first) {
                __builtin_trap();
            }
        }
    }
}

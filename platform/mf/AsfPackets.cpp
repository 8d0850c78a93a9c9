#include "AsfPackets.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cstring>
#include <memory>
#include <new>
#include <thread>

namespace vivuruv::mf {
namespace {

using Guid = std::array<uint8_t, 16>;

// The objects the packets' layout depends on, as their identifiers lie in the file.
constexpr Guid kHeaderObject = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kDataObject = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr Guid kFileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kStreamProperties = {0x91, 0x07, 0xDC, 0xB7, 0xB7, 0xA9, 0xCF, 0x11,
                                    0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kHeaderExtension = {0xB5, 0x03, 0xBF, 0x5F, 0x2E, 0xA9, 0xCF, 0x11,
                                   0x8E, 0xE3, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr Guid kExtendedStreamProperties = {0xCB, 0xA5, 0xE6, 0x14, 0x72, 0xC6, 0x32, 0x43,
                                            0x83, 0x99, 0xA9, 0x69, 0x52, 0x06, 0x5B, 0x5A};
constexpr Guid kAudioMedia = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                              0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};
// A payload extension whose identifier starts so carries the object's times.
constexpr uint8_t kTimingExtension = 0x2A;
// The demuxer refuses object sizes from this on.
constexpr uint32_t kLargestObject = 1u << 24;
// And packet lengths from this on.
constexpr uint32_t kLargestPacket = 1u << 29;
// Fewer bytes than this left in a packet hold no payload, for the demuxer.
constexpr uint32_t kSmallestPayload = 6;

// Little-endian fields, each checked against the end; a read past it leaves ok() false.
// The bytes may be only the first ones of what they stand for (end bytes): fields are read
// from what is there, and skips may go on to the end.
class Fields {
  public:
    explicit Fields(std::span<const uint8_t> bytes, size_t at = 0)
        : Fields(bytes, at, bytes.size()) {}
    Fields(std::span<const uint8_t> bytes, size_t at, size_t end)
        : bytes_(bytes), at_(at), end_(std::max(end, bytes.size())) {}
    bool ok() const { return ok_; }
    size_t at() const { return at_; }
    size_t left() const { return ok_ && at_ <= end_ ? end_ - at_ : 0; }
    uint64_t Take(int count) {
        if (!ok_ || at_ > bytes_.size() || bytes_.size() - at_ < size_t(count)) {
            ok_ = false;
            return 0;
        }
        uint64_t value = 0;
        for (int i = count - 1; i >= 0; --i) {
            value = value << 8 | bytes_[at_ + size_t(i)];
        }
        at_ += size_t(count);
        return value;
    }
    uint32_t U8() { return uint32_t(Take(1)); }
    uint32_t U16() { return uint32_t(Take(2)); }
    uint32_t U32() { return uint32_t(Take(4)); }
    uint64_t U64() { return Take(8); }
    // A field whose width a 2-bit code gives: none, 1, 2 or 4 bytes.
    uint32_t Coded(uint32_t code, uint32_t absent = 0) {
        static constexpr int kWidths[] = {0, 1, 2, 4};
        const int width = kWidths[code & 3];
        return width == 0 ? absent : uint32_t(Take(width));
    }
    // Bytes the coded field takes.
    static uint32_t Width(uint32_t code) { return (code & 3) == 3 ? 4 : (code & 3); }
    void Skip(uint64_t count) {
        if (count > left()) {
            ok_ = false;
            return;
        }
        at_ += size_t(count);
    }
    bool Is(const Guid& guid) {
        if (at_ > bytes_.size() || bytes_.size() - at_ < guid.size()) {
            ok_ = false;
            return false;
        }
        const bool same = std::equal(guid.begin(), guid.end(), bytes_.begin() + long(at_));
        return same;
    }
    uint8_t Peek() const { return at_ < bytes_.size() ? bytes_[at_] : 0; }

  private:
    std::span<const uint8_t> bytes_;
    size_t at_;
    size_t end_;
    bool ok_ = true;
};

bool ReadFileProperties(Fields f, AsfLayout& layout) {
    f.Skip(16 + 8 + 8 + 8 + 8 + 8);  // file id, size, date, packets, play and send durations
    layout.preroll = f.U32();        // the demuxer reads the low half of the field only
    f.Skip(4);
    layout.flags = f.U32();
    const uint32_t smallest = f.U32();
    const uint32_t largest = f.U32();
    if (!f.ok() || smallest != largest || smallest == 0 || smallest >= kLargestPacket) {
        return false;
    }
    layout.packetSize = smallest;
    return true;
}

// numbers: the stream numbers stated so far. Two streams of one number are declined: the
// demuxer gives that number's payloads to the last of them, which may not be the audio.
bool ReadStreamProperties(Fields f, uint64_t objectSize, AsfLayout& layout,
                          std::bitset<128>& numbers) {
    const bool audio = f.Is(kAudioMedia);
    f.Skip(16 + 16 + 8);  // stream type, error correction type, time offset
    const uint32_t typeSpecific = f.U32();
    f.U32();
    const int number = int(f.U16() & 0x7F);
    f.Skip(4);
    if (!f.ok() || numbers.test(size_t(number))) {
        return false;
    }
    numbers.set(size_t(number));
    if (audio && layout.audioStream < 0) {
        layout.audioStream = number;
    }
    // Audio payloads may be scrambled in spans, stated just after the format.
    if (audio && objectSize >= 86 + uint64_t{typeSpecific}) {
        f.Skip(typeSpecific);
        if (f.U8() > 1) {
            layout.scrambled.push_back(number);
        }
    }
    return f.ok();
}

// The extended stream properties; at ends where the next object is looked for (an embedded
// stream properties object may follow the fields).
bool ReadExtendedStreamProperties(Fields& f, AsfLayout& layout) {
    f.Skip(8 + 8 + 4 * 8 + 2 + 2 + 8);  // times, rates, buffers, flags, numbers, frame time
    const uint32_t names = f.U16();
    const uint32_t extensions = f.U16();
    for (uint32_t i = 0; i < names && f.ok(); ++i) {
        f.U16();
        f.Skip(f.U16());
    }
    for (uint32_t i = 0; i < extensions && f.ok(); ++i) {
        if (f.Peek() == kTimingExtension) {
            layout.timedByExtension = true;
        }
        f.Skip(16 + 2);
        f.Skip(f.U32());
    }
    return f.ok();
}

bool ReadDataObject(Fields f, int64_t at, uint64_t objectSize, AsfLayout& layout) {
    f.Skip(16);
    layout.packets = f.U64();
    f.Skip(2);
    // A broadcast's data object, or one of no stated length, ends only with the file; the
    // demuxer then reads on into whatever follows, which is not read here.
    constexpr uint32_t kBroadcast = 0x01;
    constexpr uint64_t kSmallestStated = 100;
    if (!f.ok() || layout.packetSize == 0 || (layout.flags & kBroadcast) != 0 ||
        objectSize < kSmallestStated || objectSize > uint64_t{INT64_MAX} - uint64_t(at)) {
        return false;
    }
    layout.dataStart = at + 50;
    layout.dataEnd = at + int64_t(objectSize);
    return true;
}

}  // namespace

int64_t AsfHeaderBytes(std::span<const uint8_t> start) {
    Fields f(start);
    if (!f.Is(kHeaderObject)) {
        return 0;
    }
    f.Skip(16);
    const uint64_t size = f.U64();
    // The data object's own header follows the header object.
    constexpr uint64_t kLargestHeader = 64u << 20;
    return f.ok() && size >= 30 && size <= kLargestHeader ? int64_t(size) + 50 : 0;
}

bool ParseAsfLayout(std::span<const uint8_t> bytes, AsfLayout& layout) {
    layout = AsfLayout();
    Fields f(bytes);
    if (!f.Is(kHeaderObject)) {
        return false;
    }
    f.Skip(30);
    std::bitset<128> numbers;
    // Object after object, as the demuxer walks them: into the header extension and on
    // after an extended stream properties object's fields, until the data object.
    while (f.ok()) {
        const size_t at = f.at();
        const Guid* kinds[] = {&kDataObject, &kFileProperties, &kStreamProperties,
                               &kHeaderExtension, &kExtendedStreamProperties};
        int kind = -1;
        for (int i = 0; i < 5 && kind < 0; ++i) {
            kind = f.Is(*kinds[i]) ? i : -1;
        }
        f.Skip(16);
        const uint64_t size = f.U64();
        if (!f.ok() || (kind != 0 && size < 24)) {
            return false;
        }
        bool ok = true;
        switch (kind) {
            case 0:
                return ReadDataObject(f, int64_t(at), size, layout);
            case 1:
                ok = ReadFileProperties(f, layout);
                break;
            case 2:
                ok = ReadStreamProperties(f, size, layout, numbers);
                break;
            case 3:
                f.Skip(16 + 6);
                continue;
            case 4:
                if (!ReadExtendedStreamProperties(f, layout)) {
                    return false;
                }
                continue;
            default:
                break;
        }
        if (!ok || size > uint64_t(bytes.size() - at)) {
            return false;
        }
        f = Fields(bytes, at + size_t(size));
    }
    return false;
}

namespace {

// The packet's own header: error correction, flags, lengths, times. False when damaged.
struct PacketHeader {
    uint32_t flags = 0;
    uint32_t properties = 0;
    uint32_t left = 0;  // payload bytes after the header, padding excluded
    int payloads = 1;
    uint32_t lengthCode = 2;  // of each payload's length, with several payloads
};

bool ReadErrorCorrection(Fields& f, AsfPacketRules& rules) {
    // The demuxer takes the first packet's kind for the file and, where it has error
    // correction, looks for exactly this one in every packet.
    const bool present = (f.Peek() & 0x80) != 0;
    if (rules.errorCorrection < 0) {
        rules.errorCorrection = present ? 1 : 0;
    }
    if (present != (rules.errorCorrection == 1)) {
        return false;
    }
    if (present) {
        return f.U8() == 0x82 && f.U16() == 0 && f.ok();
    }
    return true;
}

bool ReadPacketHeader(Fields& f, AsfPacketRules& rules, AsfPacket& packet, PacketHeader& h) {
    if (!ReadErrorCorrection(f, rules)) {
        return false;
    }
    h.flags = f.U8();
    h.properties = f.U8();
    const uint32_t length = f.Coded(h.flags >> 5, rules.packetSize);
    f.Coded(h.flags >> 1);  // the sequence, which nothing uses
    const uint32_t padding = f.Coded(h.flags >> 3);
    packet.sendTime = f.U32();
    packet.duration = uint16_t(f.U16());
    if ((h.flags & 0x01) != 0) {
        const uint32_t payloads = f.U8();
        h.payloads = int(payloads & 0x3F);
        h.lengthCode = payloads >> 6;
    }
    // The stream number is always one byte to the demuxer, whatever its code says.
    constexpr uint32_t kStreamNumberCode = 0x40;
    if (!f.ok() || length == 0 || length > rules.packetSize || padding >= length ||
        (h.properties & 0xC0) != kStreamNumberCode || f.at() > length - padding) {
        return false;
    }
    h.left = length - padding - uint32_t(f.at());
    packet.end = length - padding;
    return true;
}

// The replicated data of a payload: of 8 bytes or more, it begins with the object's size and
// time; of 1, the payload is compressed, its offset field holds the time, and one byte of
// the time between its objects follows.
bool ReadReplicated(Fields& f, uint32_t replicated, bool wanted, AsfPayload& p) {
    p.compressed = false;
    if (replicated >= 8) {
        p.objectSize = f.U32();
        p.time = f.U32();
        f.Skip(replicated - 8);
        // The demuxer refuses such a size whatever the stream.
        return f.ok() && p.objectSize < kLargestObject && (!wanted || p.objectSize > 0);
    }
    if (replicated == 1) {
        p.compressed = true;
        p.time = p.offset;
        p.offset = 0;
        p.delta = uint8_t(f.U8());
        return f.ok();
    }
    // A payload whose object the replicated data does not state is only passed over here,
    // for other streams.
    return !wanted && replicated == 0 && f.ok();
}

// One payload's header; false when damaged or, for the stream wanted, of a kind not read here.
bool ReadPayload(Fields& f, const PacketHeader& h, int wanted, bool several, AsfPayload& p) {
    const size_t start = f.at();
    const uint32_t number = f.U8();
    p.stream = uint8_t(number & 0x7F);
    p.object = f.Coded(h.properties >> 4);
    p.offset = f.Coded(h.properties >> 2);
    const uint32_t replicated = f.Coded(h.properties);
    const uint32_t taken = uint32_t(f.at() - start);
    if (!f.ok() || uint64_t{taken} + replicated > h.left ||
        !ReadReplicated(f, replicated, p.stream == wanted, p)) {
        return false;
    }
    if (several) {
        p.size = f.Coded(h.lengthCode);
    }
    const uint32_t header = uint32_t(f.at() - start);
    if (!f.ok() || header > h.left) {
        return false;
    }
    if (!several) {
        p.size = h.left - header;
    }
    // A payload that runs into the padding is taken from it by the demuxer; not here.
    if (p.size > h.left - header || (p.size == 0 && p.stream == wanted)) {
        return false;
    }
    p.at = uint32_t(f.at());
    f.Skip(p.size);
    return f.ok();
}

}  // namespace

namespace {

// A packet of rules.packetSize bytes, of which bytes are the first ones or all.
bool ParsePacket(std::span<const uint8_t> bytes, AsfPacketRules& rules, AsfPacket& packet) {
    packet.count = 0;
    if (bytes.size() > rules.packetSize) {
        return false;
    }
    Fields f(bytes, 0, rules.packetSize);
    PacketHeader h;
    if (!ReadPacketHeader(f, rules, packet, h)) {
        return false;
    }
    const bool several = (h.flags & 0x01) != 0;
    for (int k = 0; k < h.payloads && h.left >= kSmallestPayload; ++k) {
        const size_t start = f.at();
        AsfPayload& p = packet.payloads[size_t(packet.count)];
        if (!ReadPayload(f, h, rules.stream, several, p)) {
            return false;
        }
        h.left -= uint32_t(f.at() - start);
        if (p.stream == rules.stream) {
            ++packet.count;
        }
    }
    return true;
}

}  // namespace

bool ParseAsfPacket(std::span<const uint8_t> bytes, AsfPacketRules& rules, AsfPacket& packet) {
    packet.count = 0;
    return bytes.size() == rules.packetSize && ParsePacket(bytes, rules, packet);
}

bool ParseAsfPacketFront(std::span<const uint8_t> front, AsfPacketRules& rules, AsfPacket& packet) {
    // Every field is read from the bytes there are, and a skip over a payload's bytes is
    // checked against the whole packet, as for a whole one: where no field lies beyond them,
    // the outcome is the one the whole packet gives.
    return ParsePacket(front, rules, packet);
}

bool AsfObjectReader::Open(ReadAt read, int64_t fileSize, int stream) {
    read_ = std::move(read);
    fileSize_ = fileSize;
    std::array<uint8_t, 30> start{};
    if (read_(0, start.data(), int(start.size())) != int64_t(start.size())) {
        return false;
    }
    const int64_t headerBytes = AsfHeaderBytes(start);
    if (headerBytes == 0 || headerBytes > fileSize_) {
        return false;
    }
    std::vector<uint8_t> header(size_t(headerBytes), 0);
    if (read_(0, header.data(), int(headerBytes)) != headerBytes ||
        !ParseAsfLayout(header, layout_) || layout_.timedByExtension ||
        // A packet larger than the file holds none of it; its stated size would only set
        // aside a buffer that large.
        int64_t{layout_.packetSize} > fileSize_ - layout_.dataStart ||
        std::find(layout_.scrambled.begin(), layout_.scrambled.end(), stream) !=
            layout_.scrambled.end()) {
        return false;
    }
    rules_.packetSize = layout_.packetSize;
    rules_.stream = stream;
    // Large reads, of whole packets: a scan costs little more than the parsing.
    constexpr size_t kChunkBytes = 128 * 1024;
    chunk_.resize(std::max<size_t>(1, kChunkBytes / layout_.packetSize) * layout_.packetSize);
    readAhead_ = DefaultReadAhead(layout_.packetSize);
    chunkStart_ = layout_.dataStart;
    chunkPackets_ = 0;
    nextPos_ = layout_.dataStart;
    return true;
}

void AsfObjectReader::KeepFronts(uint32_t bytes, uint32_t readFrontsFrom) {
    fronts_ = std::max<uint32_t>(bytes, 1);
    readFrontsFrom_ = readFrontsFrom;
    // Enough for the headers of a packet of one payload with a few dozen bytes of replicated
    // data, and the bytes kept; a read of a few hundred bytes costs no more than one of a few.
    constexpr uint32_t kHeaders = 256;
    frontBytes_ = std::min<size_t>(layout_.packetSize, kHeaders + fronts_);
    for (std::vector<uint8_t>& front : front_) {
        front.resize(1 + frontBytes_);
    }
    frontPos_ = -1;
}

bool AsfObjectReader::InChunk(int64_t at) const {
    return at >= chunkStart_ &&
           at + layout_.packetSize <= chunkStart_ + int64_t(chunkPackets_) * layout_.packetSize;
}

bool AsfObjectReader::LoadChunk(int64_t at) {
    chunkStart_ = at;
    chunkPackets_ = 0;
    const int64_t wanted = std::min<int64_t>(int64_t(chunk_.size()), layout_.dataEnd - at);
    const int64_t got = read_(at, chunk_.data(), int(wanted));
    readFailed_ = got < 0;
    if (got < 0) {
        return false;
    }
    chunkPackets_ = size_t(got) / layout_.packetSize;
    // The data stops inside a packet (the file was cut short): the demuxer hands out what is
    // left of it, which is not done here.
    return chunkPackets_ > 0;
}

bool AsfObjectReader::FrontHolds(size_t read) const {
    // What TakePayload takes of each payload: the bytes kept of an object (conservatively, as
    // if each payload began one), all of a compressed one.
    for (int i = 0; i < packet_.count; ++i) {
        const AsfPayload& p = packet_.payloads[size_t(i)];
        const uint32_t taken = p.compressed ? p.size : std::min(p.size, fronts_);
        if (uint64_t{p.at} + taken > read) {
            return false;
        }
    }
    return true;
}

bool AsfObjectReader::ReadFront() {
    // The first bytes of the packet at packetPos_, from the read before where it got them, and
    // the last byte of it with the first bytes of the next packet in one read: where the file
    // no longer holds all of the packet, the whole read finds that out, as for any packet.
    const size_t size = frontBytes_;
    std::vector<uint8_t>& front = front_[current_];
    if (layout_.dataEnd - packetPos_ < layout_.packetSize) {
        return false;  // the data ends inside the packet
    }
    if (frontPos_ != packetPos_ &&
        read_(packetPos_, front.data() + 1, int(size)) != int64_t(size)) {
        return false;
    }
    frontPos_ = -1;
    if (!ParseAsfPacketFront({front.data() + 1, size}, rules_, packet_) || !FrontHolds(size)) {
        return false;
    }
    const int64_t next = packetPos_ + layout_.packetSize;
    const int64_t wanted = layout_.dataEnd - next >= layout_.packetSize ? int64_t(size) : 0;
    std::vector<uint8_t>& after = front_[1 - current_];
    const int64_t got = read_(next - 1, after.data(), int(1 + wanted));
    if (got < 1) {
        return false;
    }
    if (got == 1 + wanted && wanted > 0) {
        frontPos_ = next;
    }
    packetBytes_ = front.data() + 1;
    packetHeld_ = size;
    current_ = 1 - current_;
    return true;
}

AsfObjectReader::ReadAhead AsfObjectReader::DefaultReadAhead(uint32_t packetSize) {
    // Copying the file's bytes out of the page cache is most of a far scan, and it is shared
    // out among threads nearly evenly up to a few of them. Before 16 MiB (the first minutes of
    // the densest recordings) a scan costs about a millisecond here, less than the threads.
    constexpr unsigned kMostThreads = 4;
    constexpr int64_t kFrom = 16 << 20;
    constexpr uint32_t kPartBytes = 1 << 20;
    const unsigned cores = std::thread::hardware_concurrency();
    ReadAhead how;
    how.threads = cores >= 2 ? int(std::min(cores, kMostThreads)) : 0;
    how.from = kFrom;
    how.partPackets = std::max<uint32_t>(1, kPartBytes / std::max<uint32_t>(packetSize, 1));
    return how;
}

bool AsfObjectReader::ReadsAhead() const {
    // Only a few bytes of each object are kept from the parts: a compressed payload, held
    // whole, ends them. The kind of error correction is the first packet's, known by now.
    constexpr uint32_t kMostKept = 64;
    return readAhead_.threads > 0 && !aheadOff_ && fronts_ > 0 && fronts_ <= kMostKept &&
           layout_.packetSize < readFrontsFrom_ && rules_.errorCorrection >= 0 &&
           packetPos_ - layout_.dataStart >= readAhead_.from;
}

bool AsfObjectReader::KeepPart(const AsfPacket& packet, const uint8_t* bytes, Part& part) const {
    for (int i = 0; i < packet.count; ++i) {
        if (packet.payloads[size_t(i)].compressed) {
            return false;
        }
    }
    for (int i = 0; i < packet.count; ++i) {
        AsfPayload p = packet.payloads[size_t(i)];
        const uint32_t kept = std::min(p.size, fronts_);
        part.kept.insert(part.kept.end(), bytes + p.at, bytes + p.at + kept);
        part.kept.resize(part.kept.size() + (fronts_ - kept));
        p.at = uint32_t(i) * fronts_;
        part.payloads.push_back(p);
    }
    part.counts.push_back(uint8_t(packet.count));  // last: what is counted is whole
    return true;
}

void AsfObjectReader::ParsePart(Part& part, uint8_t* bytes) const noexcept {
    // Runs on a thread of its own: reads only its own part into its own bytes (a load of
    // packets), writes nothing else, and stops at anything it cannot be sure of, which is then
    // read again by the caller.
    try {
        const uint32_t size = layout_.packetSize;
        AsfPacketRules rules = rules_;
        AsfPacket packet;
        const size_t perRead = chunk_.size() / size;
        for (size_t done = 0; done < part.wanted;) {
            const size_t packets = std::min(perRead, part.wanted - done);
            const int64_t got =
                read_(part.start + int64_t(done) * size, bytes, int(packets * size));
            if (got < 0) {
                part.failed = true;
                return;
            }
            const size_t whole = size_t(got) / size;
            for (size_t k = 0; k < whole; ++k) {
                const uint8_t* at = bytes + k * size;
                if (!ParseAsfPacket({at, size}, rules, packet) || !KeepPart(packet, at, part)) {
                    return;
                }
            }
            if (whole < packets) {
                return;
            }
            done += whole;
        }
    } catch (...) {
        // Out of memory: the part ends where it got to.
    }
}

bool AsfObjectReader::ParseAhead() {
    // Several parts a thread, taken one at a time: 32 MiB at a time with 4 threads, for which
    // a scan to the end of an hour of WMA Lossless waits a dozen times for the last part.
    constexpr uint64_t kPartsEach = 8;
    const uint64_t left = uint64_t(layout_.dataEnd - packetPos_) / layout_.packetSize;
    const uint64_t per = readAhead_.partPackets;
    const size_t count = size_t(
        std::min<uint64_t>(uint64_t(readAhead_.threads) * kPartsEach, (left + per - 1) / per));
    // Room for a payload a packet, which most hold; the parts are let go once taken.
    parts_.assign(count, Part{});
    for (size_t i = 0; i < count; ++i) {
        Part& part = parts_[i];
        part.start = packetPos_ + int64_t(i * per) * layout_.packetSize;
        part.wanted = size_t(std::min<uint64_t>(per, left - i * per));
        part.counts.reserve(part.wanted);
        part.payloads.reserve(part.wanted);
        part.kept.reserve(part.wanted * fronts_);
    }
    part_ = 0;
    partPacket_ = 0;
    partPayload_ = 0;
    // The parts go to whichever thread asks next, this one included, so that a thread the
    // system does not run soon holds up at most the part it took. All are joined before this
    // returns, whatever happened.
    std::atomic<size_t> next{0};
    const auto parse = [this, &next] {
        // Without room for its reads, a thread takes no part: the others do them, or they are
        // read here as before.
        const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[chunk_.size()]);
        for (size_t i = next++; bytes && i < parts_.size(); i = next++) {
            ParsePart(parts_[i], bytes.get());
        }
    };
    std::vector<std::thread> threads;
    threads.reserve(size_t(readAhead_.threads));
    for (int i = 1; i < readAhead_.threads && size_t(i) < count; ++i) {
        try {
            threads.emplace_back(parse);
        } catch (...) {
            break;  // no more threads to be had: those there are do it
        }
    }
    parse();
    for (std::thread& thread : threads) {
        thread.join();
    }
    return count > 0;
}

AsfObjectReader::Ahead AsfObjectReader::NextAhead() {
    while (part_ < parts_.size()) {
        const Part& part = parts_[part_];
        if (partPacket_ < part.counts.size()) {
            const bool there = part.start + int64_t(partPacket_) * layout_.packetSize == packetPos_;
            return there ? Ahead::Packet : Ahead::None;
        }
        if (part.counts.size() < part.wanted) {
            // The parts stop here: the packet is read as it always was. A failed read is
            // answered as such, and the next call reads there again, ahead; anything else
            // ends the reading ahead.
            const bool failed = part.failed;
            aheadOff_ = aheadOff_ || !failed;
            parts_.clear();
            return failed ? Ahead::Failed : Ahead::None;
        }
        ++part_;
        partPacket_ = 0;
        partPayload_ = 0;
    }
    parts_.clear();
    return Ahead::None;
}

void AsfObjectReader::SkimAhead() {
    // Most packets of an object larger than a packet hold only its next fragment, which
    // TakePayload would only count: such packets of the parts are counted here, with the same
    // checks, and any other packet is left to NextPacket and TakePayload.
    if (partialSize_ == 0 || part_ >= parts_.size() || pieces_.size() < Kept(partialSize_)) {
        return;
    }
    const Part& part = parts_[part_];
    while (partPacket_ < part.counts.size() && part.counts[partPacket_] == 1 &&
           part.start + int64_t(partPacket_) * layout_.packetSize == nextPos_) {
        const AsfPayload& p = part.payloads[partPayload_];
        if (p.object != partialNumber_ || p.objectSize != partialSize_ ||
            p.offset != partialTaken_ || p.size >= partialSize_ - partialTaken_) {
            return;
        }
        partialTaken_ += p.size;
        packetPos_ = nextPos_;
        nextPos_ += layout_.packetSize;
        ++packetNumber_;
        ++partPacket_;
        ++partPayload_;
    }
}

void AsfObjectReader::TakeAhead() {
    const Part& part = parts_[part_];
    const int count = part.counts[partPacket_];
    payloads_ = part.payloads.data() + partPayload_;
    packet_.count = count;
    packetBytes_ = part.kept.data() + partPayload_ * fronts_;
    packetHeld_ = size_t(count) * fronts_;
    ++partPacket_;
    partPayload_ += size_t(count);
    ++packetNumber_;
    nextPos_ += layout_.packetSize;
}

AsfObjectReader::Result AsfObjectReader::NextPacket() {
    packetPos_ = nextPos_;
    if (packetPos_ >= layout_.dataEnd) {
        return Result::End;
    }
    nextPayload_ = 0;
    payloads_ = packet_.payloads.data();
    // Parsing ahead may begin inside a load of packets, which it reads again.
    Ahead ahead = NextAhead();
    if (ahead == Ahead::None && ReadsAhead() && ParseAhead()) {
        ahead = NextAhead();
    }
    if (ahead == Ahead::Packet) {
        TakeAhead();
        return Result::Object;
    }
    if (ahead == Ahead::Failed) {
        packet_.count = 0;  // none taken: the next call reads the packet again
        return Result::Failed;
    }
    if (!InChunk(packetPos_)) {
        if (fronts_ > 0 && layout_.packetSize >= readFrontsFrom_ && ReadFront()) {
            ++packetNumber_;
            nextPos_ += layout_.packetSize;
            return Result::Object;
        }
        // The data ends, or a part of a packet is all that is left of it.
        if (!LoadChunk(packetPos_)) {
            if (readFailed_) {
                packet_.count = 0;  // none taken: the next call reads the packet again
                return Result::Failed;
            }
            return Result::Unsure;
        }
    }
    packetBytes_ = chunk_.data() + (packetPos_ - chunkStart_);
    packetHeld_ = layout_.packetSize;
    ++packetNumber_;
    nextPos_ += layout_.packetSize;
    if (!ParseAsfPacket({packetBytes_, layout_.packetSize}, rules_, packet_)) {
        return Result::Unsure;
    }
    return Result::Object;
}

uint32_t AsfObjectReader::Kept(uint32_t size) const {
    return fronts_ > 0 ? std::min(size, fronts_) : size;
}

AsfObjectReader::Taken AsfObjectReader::TakePayload(const AsfPayload& p, AsfObject& object) {
    // The payload's bytes that are held (all, or those a front read got).
    const std::span<const uint8_t> bytes(packetBytes_ + p.at,
                                         std::min<size_t>(p.size, packetHeld_ - p.at));
    if (p.compressed) {
        // Never inside an object being put together. The demuxer knows a compressed payload
        // by a time that is not 0, and reads one of time 0 whose objects keep that time as
        // payload headers.
        if (partialSize_ != 0 || (p.time == 0 && p.delta == 0)) {
            return Taken::Unsure;
        }
        compressed_ = &p;
        compressedAt_ = 0;
        compressedTaken_ = 0;
        return TakeCompressed(object);
    }
    if (partialSize_ == 0) {
        // A fragment whose object began where it was not seen is not read here.
        if (p.offset != 0 || p.size > p.objectSize) {
            return Taken::Unsure;
        }
        partial_.pts = int64_t{p.time} - layout_.preroll;
        partial_.pos = packetPos_;
        if (p.size == p.objectSize) {
            object = partial_;
            object.size = p.size;
            object.bytes = bytes.first(Kept(p.size));
            return Taken::Whole;
        }
        partialSize_ = p.objectSize;
        partialNumber_ = p.object;
        partialTaken_ = p.size;
        pieces_.assign(bytes.begin(), bytes.begin() + Kept(p.size));
        return Taken::Part;
    }
    // The next fragment of the same object, where the last one ended; anything else (an
    // object left unfinished, fragments out of order) is not read here.
    if (p.object != partialNumber_ || p.objectSize != partialSize_ || p.offset != partialTaken_ ||
        p.size > partialSize_ - partialTaken_) {
        return Taken::Unsure;
    }
    const size_t kept = Kept(partialSize_);
    if (pieces_.size() < kept) {
        const size_t more = std::min<size_t>(p.size, kept - pieces_.size());
        pieces_.insert(pieces_.end(), bytes.begin(), bytes.begin() + long(more));
    }
    partialTaken_ += p.size;
    if (partialTaken_ < partialSize_) {
        return Taken::Part;
    }
    partialSize_ = 0;
    object = partial_;
    object.size = partialTaken_;
    object.bytes = pieces_;
    return Taken::Whole;
}

AsfObjectReader::Taken AsfObjectReader::TakeCompressed(AsfObject& object) {
    const AsfPayload& p = *compressed_;
    if (compressedAt_ >= p.size) {
        compressed_ = nullptr;
        return Taken::Part;
    }
    const uint8_t* at = packetBytes_ + p.at + compressedAt_;
    const uint32_t size = at[0];
    // An object that does not fit makes the demuxer drop the rest; one of no bytes it never
    // hands out. After the first, the demuxer leaves the packet where fewer bytes are left in
    // it than a payload's header takes, with the objects still in them.
    if (size == 0 || size > p.size - compressedAt_ - 1 ||
        (compressedTaken_ > 0 && packet_.end - p.at - compressedAt_ < kSmallestPayload)) {
        return Taken::Unsure;
    }
    object.pts = int64_t{p.time} + int64_t{compressedTaken_} * p.delta - layout_.preroll;
    object.pos = packetPos_;
    object.size = size;
    object.bytes = {at + 1, size};
    compressedAt_ += 1 + size;
    ++compressedTaken_;
    return Taken::Whole;
}

bool AsfObjectReader::Wrapped(int64_t pts) {
    // FFmpeg's demuxing layer takes the first time it hands out (32 bits of it) for a stream
    // that began about a minute before it, and moves every later time that lies before that
    // minute by 2^32, as one that wrapped round (or, where the first time lies within a minute
    // of the top of the range, every time from there on back by 2^32). An object it moves is
    // not read here.
    constexpr int64_t kRange = int64_t{1} << 32;
    constexpr int64_t kMinute = 60 * 1000;
    if (!wrapKnown_) {
        const int64_t first = pts & (kRange - 1);
        wrapReference_ = first - kMinute;
        wrapAdds_ = first < kRange - kMinute;
        wrapKnown_ = true;
    }
    return wrapAdds_ ? pts < wrapReference_ : pts >= wrapReference_;
}

AsfObjectReader::Result AsfObjectReader::Next(AsfObject& object) {
    const Result result = NextObject(object);
    if (result == Result::Object && Wrapped(object.pts)) {
        unsure_ = true;
        return Result::Unsure;
    }
    return result;
}

AsfObjectReader::Result AsfObjectReader::NextObject(AsfObject& object) {
    while (!unsure_) {
        if (compressed_ != nullptr) {
            const Taken taken = TakeCompressed(object);
            if (taken == Taken::Whole) {
                return Result::Object;
            }
            unsure_ = taken == Taken::Unsure;
            continue;
        }
        if (nextPayload_ >= packet_.count || packetBytes_ == nullptr) {
            SkimAhead();
            const Result loaded = NextPacket();
            if (loaded == Result::End || loaded == Result::Failed) {
                return loaded;  // at the end, an unfinished object is dropped
            }
            unsure_ = loaded == Result::Unsure;
            continue;
        }
        const Taken taken = TakePayload(payloads_[nextPayload_++], object);
        if (taken == Taken::Whole) {
            return Result::Object;
        }
        unsure_ = taken == Taken::Unsure;
    }
    return Result::Unsure;
}

}  // namespace vivuruv::mf

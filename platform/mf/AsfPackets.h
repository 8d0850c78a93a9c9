// AsfPackets.h - the data packets of an ASF recording read straight from the file, for the
// packet index's scans: the header objects that say where the packets lie and how large they
// are, the packet and payload headers, and the media objects of one stream put together from
// their fragments. It yields exactly the objects the reader's demuxer yields (the same times,
// sizes and bytes) wherever it can be sure of that, and says so where it cannot (packets of
// varying size, compressed or scrambled payloads, a damaged packet), so that the caller reads
// through the demuxer instead. Nothing in the file is trusted: every length is checked against
// the bytes that hold it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vivuruv::mf {

// What the header objects say about the data packets.
struct AsfLayout {
    int64_t dataStart = 0;          // where the first data packet lies
    int64_t dataEnd = 0;            // where the data object ends
    uint32_t packetSize = 0;        // of every data packet: the smallest and the largest agree
    uint64_t packets = 0;           // as the data object counts them
    int64_t preroll = 0;            // milliseconds, taken off every presentation time
    uint32_t flags = 0;             // of the file properties
    int audioStream = -1;           // the number of the first audio stream, or -1
    bool timedByExtension = false;  // a payload extension carries the times instead
    std::vector<int> scrambled;     // streams whose objects are interleaved in spans
};

// Reads the header objects from bytes, which begin at the start of the file and reach at
// least to the first data packet. False when they are cut short or damaged, or when the
// packets cannot be addressed directly (sizes that vary, a data object of unknown length).
bool ParseAsfLayout(std::span<const uint8_t> bytes, AsfLayout& layout);
// How many bytes from the start of the file ParseAsfLayout needs, given at least the first 30;
// 0 when they are not the start of an ASF header.
int64_t AsfHeaderBytes(std::span<const uint8_t> start);

// One payload of a data packet: a fragment of a media object of one stream.
struct AsfPayload {
    uint8_t stream = 0;
    uint32_t object = 0;      // media object number
    uint32_t offset = 0;      // of the fragment in its object
    uint32_t objectSize = 0;  // the whole object's
    uint32_t time = 0;        // presentation time of the object, milliseconds
    uint32_t at = 0;          // where the fragment's bytes begin in the packet
    uint32_t size = 0;        // the fragment's
    // A compressed payload: whole small objects, each after a byte of its size; time is the
    // first one's, and each next one is delta later.
    bool compressed = false;
    uint8_t delta = 0;
};

struct AsfPacket {
    uint32_t sendTime = 0;
    uint16_t duration = 0;
    uint32_t end = 0;  // where its payloads end: its length less its padding
    int count = 0;     // payloads of the stream asked for
    std::array<AsfPayload, 64> payloads;
};

// How a data packet is read: as the first one of the file was.
struct AsfPacketRules {
    uint32_t packetSize = 0;
    int stream = 0;            // whose payloads are listed; the others are checked and passed
    int errorCorrection = -1;  // 1: every packet starts with it, 0: none does, -1: as the first
};

// Parses one data packet (exactly packetSize bytes) and lists the payloads of rules.stream.
// False when anything in it is damaged or of a kind that is not read here (payloads without
// their object's size and time, for that stream).
bool ParseAsfPacket(std::span<const uint8_t> bytes, AsfPacketRules& rules, AsfPacket& packet);
// The same from the packet's first bytes only (at most packetSize): true only where they hold
// every header the packet has, so that the packet parses exactly as it does whole (the payloads'
// own bytes may lie beyond them). False also where the whole packet would parse: it must then be
// read whole.
bool ParseAsfPacketFront(std::span<const uint8_t> front, AsfPacketRules& rules, AsfPacket& packet);

// A media object of the stream, whole.
struct AsfObject {
    int64_t pts = 0;                 // presentation time less the preroll, milliseconds
    int64_t pos = 0;                 // the data packet of its first fragment
    uint32_t size = 0;               // the whole object's
    std::span<const uint8_t> bytes;  // all of it, or its first bytes (KeepFronts); valid until
                                     // the next call to Next
};

// Reads the media objects of one stream in file order, in large reads.
class AsfObjectReader {
  public:
    // Reads up to size bytes at offset into data; the count, 0 at the end, negative on failure.
    using ReadAt = std::function<int64_t(int64_t offset, uint8_t* data, int size)>;
    enum class Result { Object, End, Unsure, Failed };

    // False when the header does not let the stream's objects be read directly (see
    // ParseAsfLayout), when it cannot be read, or when the stream is scrambled.
    bool Open(ReadAt read, int64_t fileSize, int stream);
    // From the next packet on, each object's bytes are only its first bytes (all of a smaller
    // one), for a caller that reads nothing else of them: the fragments of an object are still
    // checked one by one, but not put together. Packets of readFrontsFrom bytes or more are then
    // read by their first bytes only, each as a whole packet where those do not hold every
    // header and the bytes asked for; smaller packets are read whole, many at a time, which
    // costs less than a read for each (measured: the reads of a packet's first bytes cost more
    // than reading it whole up to about 14 KiB a packet).
    static constexpr uint32_t kReadFrontsFrom = 16 * 1024;
    void KeepFronts(uint32_t bytes, uint32_t readFrontsFrom = kReadFrontsFrom);
    bool keepsFronts() const { return fronts_ > 0; }
    // Far into the data, while only a few first bytes of each object are kept and packets are
    // read many at a time, the packets ahead are read and parsed in parts of partPackets, a few
    // parts for each of threads at a time (this one and threads of their own, all joined before
    // Next returns); only what the parts found is then put together here, in file order,
    // exactly as from packets read one load at a time. A part that meets a packet it cannot
    // parse, or a failed read, ends the parts there: that packet is read again here, as it
    // always was. Threads 0 reads everything here; 1 parses the parts here too, one after the
    // other.
    struct ReadAhead {
        int threads = 0;
        int64_t from = 0;  // bytes of data read before
        uint32_t partPackets = 1;
    };
    // What Open sets: as many threads as the machine has cores, up to 4, from 16 MiB on, in
    // parts of about 1 MiB.
    static ReadAhead DefaultReadAhead(uint32_t packetSize);
    void SetReadAhead(const ReadAhead& how) { readAhead_ = how; }
    // The next object; End after the last (an object the data ends inside is dropped, as the
    // demuxer drops it); Unsure from the first packet that cannot be read with certainty on,
    // and for every call after it; Failed where a read of the file failed, and the next call
    // reads there again.
    Result Next(AsfObject& object);

    const AsfLayout& layout() const { return layout_; }
    // Data packets read so far.
    uint64_t packetsRead() const { return packetNumber_; }

  private:
    Result NextObject(AsfObject& object);
    bool LoadChunk(int64_t at);
    bool InChunk(int64_t at) const;
    bool ReadFront();
    bool FrontHolds(size_t read) const;
    Result NextPacket();
    // The packets parsed ahead by several threads at once.
    struct Part {
        int64_t start = 0;                 // where its first packet lies
        size_t wanted = 0;                 // packets from there
        bool failed = false;               // a read of the file failed where its packets stop
        std::vector<uint8_t> counts;       // of each packet parsed: the stream's payloads
        std::vector<AsfPayload> payloads;  // theirs in order, each at its kept bytes
        std::vector<uint8_t> kept;         // fronts_ bytes for each payload, its first ones
    };
    bool ReadsAhead() const;
    bool ParseAhead();
    void ParsePart(Part& part, uint8_t* bytes) const noexcept;
    bool KeepPart(const AsfPacket& packet, const uint8_t* bytes, Part& part) const;
    enum class Ahead { Packet, Failed, None };
    Ahead NextAhead();
    void TakeAhead();
    void SkimAhead();
    // A fragment completes its object, is a part of one, or cannot be placed with certainty.
    enum class Taken { Whole, Part, Unsure };
    Taken TakePayload(const AsfPayload& payload, AsfObject& object);
    Taken TakeCompressed(AsfObject& object);
    uint32_t Kept(uint32_t size) const;
    bool Wrapped(int64_t pts);

    ReadAt read_;
    int64_t fileSize_ = 0;
    AsfLayout layout_;
    AsfPacketRules rules_;
    std::vector<uint8_t> chunk_;
    int64_t chunkStart_ = 0;     // file offset of chunk_[0]
    size_t chunkPackets_ = 0;    // whole packets in chunk_
    int64_t nextPos_ = 0;        // of the next packet
    uint64_t packetNumber_ = 0;  // packets parsed
    // With KeepFronts: the bytes kept of each object, and the packet size from which packets
    // are read by their first bytes.
    uint32_t fronts_ = 0;
    uint32_t readFrontsFrom_ = 0;
    size_t frontBytes_ = 0;  // read of a packet's first bytes
    // Two: the packet at hand's, and the next one's read with the last byte of the packet at
    // hand before them.
    std::array<std::vector<uint8_t>, 2> front_;
    size_t current_ = 0;
    int64_t frontPos_ = -1;  // the packet whose first bytes front_[current_] holds, from [1]
    AsfPacket packet_;
    const AsfPayload* payloads_ = nullptr;  // of the packet at hand: packet_'s, or a part's
    const uint8_t* packetBytes_ = nullptr;
    size_t packetHeld_ = 0;  // of its bytes: all, or the first ones
    int64_t packetPos_ = 0;
    int nextPayload_ = 0;
    // The compressed payload being taken apart, and where its next object lies.
    const AsfPayload* compressed_ = nullptr;
    uint32_t compressedAt_ = 0;
    uint32_t compressedTaken_ = 0;
    // The object being put together from fragments.
    std::vector<uint8_t> pieces_;
    AsfObject partial_;
    uint32_t partialNumber_ = 0;
    uint32_t partialSize_ = 0;
    uint32_t partialTaken_ = 0;  // bytes of it seen so far; pieces_ holds all or its front
    bool unsure_ = false;
    bool readFailed_ = false;  // the last load of packets failed to read the file
    // Where FFmpeg takes a time to have wrapped round 32 bits, from the first object's time on:
    // times below the reference (or, near the top of the range, from it on) are moved by 2^32.
    int64_t wrapReference_ = 0;
    bool wrapKnown_ = false;
    bool wrapAdds_ = true;
    // Parsing ahead: how, the parts of the last time, the packet and payload at hand in them,
    // and whether it stopped for good.
    ReadAhead readAhead_;
    std::vector<Part> parts_;
    size_t part_ = 0;
    size_t partPacket_ = 0;
    size_t partPayload_ = 0;
    bool aheadOff_ = false;
};

}  // namespace vivuruv::mf

// Damaged and short files: the reader keeps time aligned over data the decoder rejects, ends
// the stream where a file ends early, and refuses a stream that changes its format.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ReaderSupport.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

// Positions of the container packets that carry audio, from ffprobe.
std::vector<int64_t> PacketPositions(const TempDir& dir, const std::filesystem::path& file) {
    const auto listing = dir / "packets.txt";
    EXPECT_EQ(
        RunCommand("ffprobe -v error -select_streams a:0 -show_entries packet=pos -of csv=p=0 '" +
                   file.string() + "' > '" + listing.string() + "'"),
        0);
    std::set<int64_t> positions;
    std::ifstream in(listing);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line != "N/A") {
            positions.insert(std::stoll(line));
        }
    }
    return {positions.begin(), positions.end()};
}

class Damage : public ::testing::Test {
  protected:
    PlatformStarted platform_;
    TempDir dir_;
};

TEST_F(Damage, CorruptPacketsKeepTheLengthAndTheAudioAround) {
    VIVURUV_REQUIRE_FFMPEG();
    EncodeSpec spec;
    spec.seconds = 6.0;
    const auto file = MakeEncodedFile(dir_, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<int16_t> intact = FfmpegDecode(file, true);
    const std::vector<int64_t> packets = PacketPositions(dir_, file);
    ASSERT_GE(packets.size(), 8u);

    struct Case {
        const char* what;
        int64_t from;    // first damaged byte in each damaged container packet
        int64_t length;  // damaged bytes; 0: up to the packet's last 8
        size_t packets;
    };
    // Bytes the decoder meets (it rejects the block), and garbage over two whole container
    // packets, whose payload headers the demuxer then cannot read, so it drops the payloads.
    const Case cases[] = {{"decoder data", 60, 340, 1}, {"two whole packets", 40, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = ReadFileBytes(file);
        const size_t middle = packets.size() / 2;
        const int64_t packetSize = packets[middle + 1] - packets[middle];
        for (size_t k = middle; k < middle + c.packets; ++k) {
            const int64_t end = c.length > 0 ? c.from + c.length : packetSize - 8;
            for (int64_t i = c.from; i < end; ++i) {
                bytes[size_t(packets[k] + i)] = uint8_t(0xA5 ^ (i * 37));
            }
        }
        const auto damaged = dir_ / "damaged.wma";
        WriteFileBytes(damaged, bytes);

        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(damaged, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1);
        EXPECT_EQ(got.status, S_OK);
        EXPECT_EQ(got.pcm.size(), intact.size());
        // Before the damage the audio is untouched.
        const size_t before = intact.size() * (middle - 1) / packets.size();
        ASSERT_GE(got.pcm.size(), before);
        EXPECT_TRUE(std::equal(intact.begin(), intact.begin() + long(before), got.pcm.begin()));
        // Well after it, the decoder has recovered and the audio is where it belongs.
        const size_t after = intact.size() * (middle + 4) / packets.size();
        ASSERT_LT(after, got.pcm.size());
        EXPECT_GT(SnrDb(std::span(intact).subspan(after), std::span(got.pcm).subspan(after)), 30.0);

        // Seeking over the damaged area lands where the linear decode placed everything.
        const size_t target = intact.size() * (middle + 3) / packets.size();
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), 16000)), S_OK);
        const Delivered sought = ReadAll(*reader.get(), 1, 2048);
        ASSERT_FALSE(sought.times.empty());
        EXPECT_EQ(sought.times.front(), TimeOf(int64_t(target), 16000));
        EXPECT_GT(
            SnrDb(std::span(got.pcm).subspan(target, 2048), std::span(sought.pcm).first(2048)),
            30.0);
    }
}

// Where the decoder rejects part of the packets of a long recording, a seek gives what the
// linear read gives at that position: both place the packets by their headers (WMA Voice), or
// by the frames' headers as far as they can be followed and then by decoding (WMA Pro).
TEST_F(Damage, ASeekIntoADamagedRecordingLandsWhereTheLinearReadPutsTheAudio) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    struct Case {
        const char* recording;
        int rate;
        std::vector<size_t> shifts;  // a frame or superframe and a few more
    };
    const Case cases[] = {
        {"audioscan_wma92-voice_22k.wma", 22050, {160, 480, 960}},
        {"audioscan_wma92-48k-pro_lbr.wma", 44100, {1024, 2048, 4096}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recording);
        const auto looped = MakePacketLoop(dir_, WmaDir() / c.recording, 120);
        ASSERT_FALSE(looped.empty());
        const std::vector<int64_t> packets = PacketPositions(dir_, looped);
        ASSERT_GT(packets.size(), 100u);
        std::vector<uint8_t> bytes = ReadFileBytes(looped);
        // Bytes the decoder meets in every seventh packet.
        for (size_t k = 5; k + 1 < packets.size(); k += 7) {
            for (int64_t i = 70; i < 200; ++i) {
                bytes[size_t(packets[k] + i)] = uint8_t(0x5A ^ (i * 29));
            }
        }
        const auto damaged = dir_ / "damaged.wma";
        WriteFileBytes(damaged, bytes);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(damaged, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
        ASSERT_GT(linear.size(), size_t(c.rate) * 100);
        // Placed right, the sought audio matches the linear read at least as well where it is
        // as one frame or superframe away. Over its first 512 samples only: further on, a
        // damaged packet may decode otherwise after a seek than in the linear read.
        constexpr size_t kCompared = 512;
        const auto error = [&](const std::vector<int16_t>& got, size_t at) {
            double e = 0;
            for (size_t i = 0; i < kCompared; ++i) {
                const double d = double(got[i]) - double(linear[at + i]);
                e += d * d;
            }
            return e;
        };
        int misplaced = 0;
        for (int i = 0; i < 40; ++i) {
            const size_t rate = size_t(c.rate);
            const size_t target = rate * 40 + size_t(i) * rate * 3 / 2 + size_t(i * 337);
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), UINT32(c.rate))), S_OK);
            const std::vector<int16_t> got = ReadAll(*reader.get(), 1, kCompared).pcm;
            ASSERT_GE(got.size(), kCompared);
            const double here = error(got, target);
            for (const size_t shift : c.shifts) {
                if (error(got, target + shift) < here || error(got, target - shift) < here) {
                    ++misplaced;
                    break;
                }
            }
        }
        EXPECT_EQ(misplaced, 0);
    }
}

TEST_F(Damage, TruncatedFileEndsTheStreamEarly) {
    VIVURUV_REQUIRE_FFMPEG();
    EncodeSpec spec;
    spec.seconds = 5.0;
    spec.channels = 2;
    const auto file = MakeEncodedFile(dir_, spec);
    ASSERT_FALSE(file.empty());
    const std::vector<int16_t> intact = FfmpegDecode(file, true);
    std::vector<uint8_t> bytes = ReadFileBytes(file);
    bytes.resize(bytes.size() * 3 / 5 + 17);  // inside a packet
    const auto cut = dir_ / "cut.wma";
    WriteFileBytes(cut, bytes);

    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(cut, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const Delivered got = ReadAll(*reader.get(), 1);
    EXPECT_EQ(got.status, S_OK);
    EXPECT_GT(got.pcm.size(), intact.size() / 2);
    EXPECT_LT(got.pcm.size(), intact.size() * 3 / 4);
    // What FFmpeg makes of the cut file, and up to the frame the decoder completes at the cut
    // without its successor, what the whole file holds.
    EXPECT_EQ(got.pcm, FfmpegDecode(cut, true));
    ASSERT_GT(got.pcm.size(), 1024u);
    EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end() - 1024, intact.begin()));

    // A seek past the cut finds the end; one before it reads on normally.
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(intact.size()) - 100, 16000)), S_OK);
    EXPECT_TRUE(ReadAll(*reader.get(), 1).pcm.empty());
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(1000, 16000)), S_OK);
    const Delivered again = ReadAll(*reader.get(), 1);
    EXPECT_EQ(again.status, S_OK);
    EXPECT_EQ(again.pcm.size(), got.pcm.size() - 1000);
}

TEST_F(Damage, AFileReplacedDeletedOrCutWhileOpenReadsAsTheFileOpened) {
    VIVURUV_REQUIRE_FFMPEG();
    EncodeSpec spec;
    spec.seconds = 4.0;
    const auto file = MakeEncodedFile(dir_, spec);
    ASSERT_FALSE(file.empty());
    spec.rate = 22050;
    TempDir other;
    const auto replacement = MakeEncodedFile(other, spec);
    ASSERT_FALSE(replacement.empty());
    wil::com_ptr<IMFSourceReader> whole;
    ASSERT_EQ(OpenReader(file, whole), S_OK);
    const Delivered linear = ReadAll(*whole.get(), 1);
    ASSERT_EQ(linear.status, S_OK);

    enum class Change { Replace, Delete, Truncate };
    struct Case {
        const char* what;
        Change change;
    };
    for (const Case& c : {Case{"replaced", Change::Replace}, Case{"deleted", Change::Delete},
                          Case{"cut to nothing", Change::Truncate}}) {
        SCOPED_TRACE(c.what);
        const auto copy = dir_ / "copy.wma";
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(copy, reader), S_OK);
        ASSERT_EQ(ReadAll(*reader.get(), 1, 1000).status, S_OK);
        switch (c.change) {
            case Change::Replace:
                std::filesystem::copy_file(replacement, dir_ / "new.wma");
                std::filesystem::rename(dir_ / "new.wma", copy);
                break;
            case Change::Delete:
                std::filesystem::remove(copy);
                break;
            case Change::Truncate:
                std::filesystem::resize_file(copy, 0);
                break;
        }
        // The seek back builds the index from the file that is open: the same audio as
        // before, or, for a file cut short, an early end; never another recording's audio.
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(100, 16000)), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1);
        EXPECT_EQ(got.status, S_OK);
        if (c.change == Change::Truncate) {
            EXPECT_LT(got.pcm.size(), linear.pcm.size());
        } else {
            ASSERT_EQ(got.pcm.size(), linear.pcm.size() - 100);
            EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.end(), linear.pcm.begin() + 100));
        }
    }
}

TEST_F(Damage, FormatChangeMidStreamIsRefused) {
    VIVURUV_REQUIRE_FFMPEG();
    // Two MPEG audio streams one after the other; the first long enough that probing the file
    // sees only its format. FFmpeg's parser rewrites the stream's parameters to each frame's
    // own, so a change is told by the format at open, not by what the stream says by then.
    struct Case {
        const char* name;
        int secondRate;
        int secondChannels;
    } const cases[] = {
        {"rate and channels", 22050, 2},
        {"channels only", 16000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto first = dir_ / "first.mp3";
        const auto second = dir_ / "second.mp3";
        const std::string common = " -c:a libmp3lame -id3v2_version 0 -write_xing 0 -f mp3 ";
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=8:r=16000 "
                             "-ac 1" +
                             common + "'" + first.string() + "'"),
                  0);
        ASSERT_EQ(
            RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=1:r=" +
                       std::to_string(c.secondRate) + " -ac " + std::to_string(c.secondChannels) +
                       common + "'" + second.string() + "'"),
            0);
        std::vector<uint8_t> joined = ReadFileBytes(first);
        const std::vector<uint8_t> tail = ReadFileBytes(second);
        joined.insert(joined.end(), tail.begin(), tail.end());
        const auto file = dir_ / "joined.mp3";
        WriteFileBytes(file, joined);

        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1);
        EXPECT_EQ(got.status, MF_E_FORMAT_CHANGE_NOT_SUPPORTED);
        // The first stream came through before the refusal; the refusal stays.
        EXPECT_GE(got.pcm.size(), 8u * 16000);
        EXPECT_LE(got.pcm.size(), 8u * 16000 + 2000);
        EXPECT_EQ(ReadAll(*reader.get(), 1).status, MF_E_FORMAT_CHANGE_NOT_SUPPORTED);
    }
}

TEST_F(Damage, FramesAlternatingChannelCountsAreRefused) {
    VIVURUV_REQUIRE_FFMPEG();
    // MPEG audio in ASF, whose header states mono, with every other frame header saying
    // stereo: FFmpeg's parser sets the stream to each frame's count as it reads ahead, so only
    // the count at open tells a change. Once a resampler made for a stereo frame was handed a
    // mono one and read a channel that was not there.
    const auto mono = dir_ / "mono.wma";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=d=0.3:r=16000 "
                         "-ac 1 -c:a libmp3lame -b:a 16k -f asf '" +
                         mono.string() + "'"),
              0);
    std::vector<uint8_t> bytes = ReadFileBytes(mono);
    int frames = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
        // An MPEG-2 layer III header (16 kHz) in mono mode; the channel mode does not change
        // the frame's length, so the container stays whole.
        if (bytes[i] == 0xFF && (bytes[i + 1] & 0xFE) == 0xF2 && (bytes[i + 3] >> 6) == 3) {
            if (frames++ % 2 == 0) {
                bytes[i + 3] &= 0x3F;  // joint stereo
            }
        }
    }
    ASSERT_GE(frames, 4);
    const auto file = dir_ / "alternating.wma";
    WriteFileBytes(file, bytes);

    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    EXPECT_EQ(ReadAll(*reader.get(), 1).status, MF_E_FORMAT_CHANGE_NOT_SUPPORTED);
}

}  // namespace
}  // namespace vivuruv::test

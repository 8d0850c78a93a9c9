// Seeking lands on the exact sample frame of a decode from the start, with the same bytes
// wherever the decoder's state after a flush allows it; for each codec it prints the share
// of random seeks that land exactly and that are bit-identical.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <span>

#include "PacketIndex.h"
#include "ReaderSupport.h"
#include "platform/mf_testing.h"
#include "support/fixtures.h"

namespace vivuruv::test {
namespace {

constexpr size_t kCompared = 4096;  // sample frames compared after each seek

struct SeekStats {
    int seeks = 0;
    int landed = 0;     // the first sample's time is the target's, and the content aligned
    int identical = 0;  // bit-identical to the decode from the start
    double signal = 0;  // energies over the seeks that differ, for their SNR
    double noise = 0;
    int worst = 0;  // largest sample difference
};

double Energy(const int16_t* a, const int16_t* b, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b ? b[i] : 0);
        e += d * d;
    }
    return e;
}

// Whether got matches linear at position better than at any nearby shift: a misplaced seek
// matches a shifted copy instead.
bool AlignedAt(const std::vector<int16_t>& linear, size_t position,
               const std::vector<int16_t>& got) {
    const size_t n = std::min(got.size(), size_t(2048));
    const auto errorAt = [&](long shift) {
        const long from = long(position) + shift;
        if (from < 0 || size_t(from) + n > linear.size()) {
            return double(INFINITY);
        }
        return double(Energy(linear.data() + from, got.data(), n));
    };
    const double here = errorAt(0);
    const double signal = Energy(got.data(), nullptr, n);
    if (here == 0 || signal == 0) {
        return here == 0;
    }
    for (long shift : {1L, 2L, 3L, 32L, 64L, 128L, 240L, 256L, 480L, 512L, 1024L, 2048L, 4096L}) {
        for (long s : {shift, -shift}) {
            if (errorAt(s) <= here) {
                return false;
            }
        }
    }
    return true;
}

SeekStats MeasureSeeks(const std::filesystem::path& file, int randomSeeks, unsigned seed) {
    SeekStats stats;
    wil::com_ptr<IMFSourceReader> reader;
    if (OpenReader(file, reader) != S_OK || SetPcmOutput(*reader.get(), 1) != S_OK) {
        ADD_FAILURE() << "cannot open " << file;
        return stats;
    }
    const UINT32 rate = GetNative(*reader.get()).rate;
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    if (linear.size() < 2 * kCompared) {
        ADD_FAILURE() << "too short: " << file;
        return stats;
    }
    // The seeks go to a reader that has read nothing yet, so that they also meet what it has
    // not learnt about the file.
    reader = nullptr;
    if (OpenReader(file, reader) != S_OK || SetPcmOutput(*reader.get(), 1) != S_OK) {
        ADD_FAILURE() << "cannot open " << file << " again";
        return stats;
    }
    std::vector<size_t> targets = {
        linear.size() / 2,        0, 1, 7, 100, linear.size() - 1, linear.size() - 100,
        linear.size() - kCompared};
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> anywhere(0, linear.size() - 1);
    for (int i = 0; i < randomSeeks; ++i) {
        targets.push_back(anywhere(random));
    }
    for (size_t target : targets) {
        ++stats.seeks;
        EXPECT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), rate)), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1, kCompared);
        EXPECT_EQ(got.status, S_OK);
        if (got.times.empty()) {
            ADD_FAILURE() << "nothing after a seek to " << target << " in " << file;
            continue;
        }
        const size_t n = std::min({got.pcm.size(), kCompared, linear.size() - target});
        const bool sameLength = got.pcm.size() >= n && (n == kCompared || got.pcm.size() == n);
        std::vector<int16_t> head(got.pcm.begin(), got.pcm.begin() + n);
        const bool identical =
            sameLength && std::equal(head.begin(), head.end(), linear.begin() + target);
        const bool landed = got.times.front() == TimeOf(int64_t(target), rate) && sameLength &&
                            (identical || AlignedAt(linear, target, head));
        stats.landed += landed;
        stats.identical += identical;
        if (!identical) {
            stats.signal += Energy(linear.data() + target, nullptr, n);
            stats.noise += Energy(linear.data() + target, head.data(), n);
            for (size_t i = 0; i < n; ++i) {
                stats.worst = std::max(stats.worst, std::abs(int(head[i]) - linear[target + i]));
            }
        }
    }
    // Past the end there is nothing more.
    EXPECT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(linear.size()) + 10, rate)), S_OK);
    EXPECT_TRUE(ReadAll(*reader.get(), 1).pcm.empty());
    return stats;
}

void Print(const char* what, const SeekStats& s) {
    std::printf("[ figures  ] %-34s %3d seeks: %5.1f %% land exactly, %5.1f %% bit-identical", what,
                s.seeks, 100.0 * s.landed / s.seeks, 100.0 * s.identical / s.seeks);
    if (s.identical < s.seeks) {
        std::printf("; differing seeks: SNR %.1f dB, max |diff| %d",
                    s.noise > 0 ? 10 * std::log10(s.signal / s.noise) : INFINITY, s.worst);
    }
    std::printf("\n");
}

struct SeekCase {
    const char* label;
    EncodeSpec spec;        // a file made at run time, or
    const char* recording;  // one of the real recordings
    bool bitExact;          // promised bit-identical after every seek
    int loopSeconds = 0;    // read as a packet-level loop of this length, as long recordings
    const char* cut = "";   // seconds cut from the recording's front before it is looped
};

EncodeSpec Spec(const char* codec, int rate, int channels, const char* bitrate,
                double seconds = 20) {
    EncodeSpec spec;
    spec.codec = codec;
    spec.rate = rate;
    spec.channels = channels;
    spec.bitrate = bitrate;
    spec.seconds = seconds;
    return spec;
}

EncodeSpec Container(const char* codec, const char* container, const char* extension) {
    EncodeSpec spec = Spec(codec, 22050, 1, "");
    spec.container = container;
    spec.extension = extension;
    return spec;
}

const SeekCase kSeekCases[] = {
    // Noise-coded files run past the half minute that a seek replays from the start, so that
    // both ways of seeking are measured.
    {"wmav1 16k mono (noise-coded)", Spec("wmav1", 16000, 1, "32k", 90), nullptr, false},
    {"wmav1 44.1k mono 64k", Spec("wmav1", 44100, 1, "64k"), nullptr, true},
    // Noise-coded at any bit rate: v1 takes no rate class, and v2 has none below 8 kHz. Short
    // enough that every seek replays them from the start.
    {"wmav1 32k mono 64k (noise-coded)", Spec("wmav1", 32000, 1, "64k"), nullptr, true},
    {"wmav2 6k mono 32k (noise-coded)", Spec("wmav2", 6000, 1, "32k"), nullptr, true},
    {"wmav2 16k mono (noise-coded)", Spec("wmav2", 16000, 1, "32k", 90), nullptr, false},
    {"wmav2 22.05k mono 32k", Spec("wmav2", 22050, 1, "32k"), nullptr, true},
    {"wmav2 44.1k stereo 128k", Spec("wmav2", 44100, 2, "128k"), nullptr, true},
    {"wmav2 8k mono (real, v7)", {}, "ms_bee_wmav2-v7_8k_mono.wmv", true},
    {"wmav2 superframes (real, 48k)", {}, "mutagen_silence-1_wma91_48k_stereo.wma", true},
    {"wmav2 superframes (real, 44.1k)", {}, "mutagen_issue_29_truncated.wma", true},
    {"wmapro (real)", {}, "audioscan_wma92-48k-pro_lbr.wma", true},
    {"wmapro 24-bit (real)", {}, "mutagen_silence-2_wmapro_24bit.wma", true},
    {"wmalossless (real)", {}, "audioscan_wma92-lossless.wma", true},
    {"wmavoice (real)", {}, "audioscan_wma92-voice_22k.wma", false},
    {"mp3 in asf (real)", {}, "audioscan_jfif_mp3-in-asf.wma", false},
    {"mp3 file", Container("libmp3lame", "mp3", ".mp3"), nullptr, false},
    {"pcm in wav", Container("pcm_s16le", "wav", ".wav"), nullptr, true},
    // Minutes long, where the packets run into the thousands and every loop's seam is a place
    // where the decoder drops or trims frames.
    {"wmav2 16k mono loop", Spec("wmav2", 16000, 1, "32k", 20), nullptr, false, 180},
    {"wmav2 superframes loop (real)", {}, "mutagen_silence-1_wma91_48k_stereo.wma", true, 180},
    {"wmapro loop (real)", {}, "audioscan_wma92-48k-pro_lbr.wma", true, 180},
    // Past its first 16 MiB, the index parses the packets ahead on several threads.
    {"wmalossless loop (real)", {}, "audioscan_wma92-lossless.wma", true, 180},
    // Every seam runs into a packet whose frames need the frames before: its headers cannot
    // place the packets, and only a decode from the start does.
    {"wmalossless loop cut mid-stream (real)", {}, "audioscan_wma92-lossless.wma", true, 60, "0.2"},
    {"wmavoice loop (real)", {}, "audioscan_wma92-voice_22k.wma", false, 300},
};

class Seeking : public ::testing::TestWithParam<SeekCase> {
  protected:
    PlatformStarted platform_;
};

TEST_P(Seeking, LandsExactlyAndMatchesTheLinearDecode) {
    const SeekCase& c = GetParam();
    TempDir dir;
    std::filesystem::path file;
    if (c.recording != nullptr) {
        VIVURUV_REQUIRE_WMA_DIR();
        file = WmaDir() / c.recording;
    } else {
        VIVURUV_REQUIRE_FFMPEG();
        file = MakeEncodedFile(dir, c.spec);
        ASSERT_FALSE(file.empty());
    }
    int randomSeeks = 200;
    if (c.loopSeconds > 0) {
        VIVURUV_REQUIRE_FFMPEG();
        if (*c.cut != 0) {
            const auto cut = dir / "cut.wma";
            ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -ss " +
                                 std::string(c.cut) + " -i '" + file.string() +
                                 "' -map 0:a:0 -c copy '" + cut.string() + "'"),
                      0);
            file = cut;
        }
        file = MakePacketLoop(dir, file, c.loopSeconds);
        ASSERT_FALSE(file.empty());
        randomSeeks = 60;
    }
    const SeekStats stats = MeasureSeeks(file, randomSeeks, 20261222);
    Print(c.label, stats);
    EXPECT_EQ(stats.landed, stats.seeks);
    if (c.bitExact) {
        EXPECT_EQ(stats.identical, stats.seeks);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, Seeking, ::testing::ValuesIn(kSeekCases),
                         [](const auto& info) { return CaseName(info.param.label); });

// Seeks reader to each target in turn: each lands on the samples that the linear read has
// there, for kCompared sample frames or to the end.
void ExpectSeeksLandOnTheLinearRead(IMFSourceReader& reader, std::span<const int16_t> linear,
                                    std::span<const size_t> targets, int rate) {
    for (size_t target : targets) {
        SCOPED_TRACE(target);
        ASSERT_EQ(SeekTo(reader, TimeOf(int64_t(target), rate)), S_OK);
        const Delivered got = ReadAll(reader, 1, kCompared);
        ASSERT_EQ(got.status, S_OK);
        const size_t count = std::min(kCompared, linear.size() - target);
        ASSERT_GE(got.pcm.size(), count);
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + long(count),
                               linear.begin() + long(target)));
    }
}

// Where only a decode tells where packets end, a seek beyond what is known after a seek back
// decodes on from the packets known, not from the start, and what it learns there places
// every later seek exactly.
TEST(SeekingBeyondWhatIsKnown, AfterASeekBackLearnsOnFromThePacketsKnown) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    for (const char* recording :
         {"audioscan_wma92-48k-pro_lbr.wma", "audioscan_wma92-lossless.wma"}) {
        SCOPED_TRACE(recording);
        TempDir dir;
        const auto looped = MakePacketLoop(dir, WmaDir() / recording, 60);
        ASSERT_FALSE(looped.empty());
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(looped, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
        ASSERT_GT(linear.size(), 44100u * 50);
        reader = nullptr;
        ASSERT_EQ(OpenReader(looped, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        const size_t n = linear.size();
        // Learnt to a third by reading on, back to a sixth, then far beyond, then
        // everywhere in between and after.
        std::vector<size_t> targets = {n / 3,         n / 6, n - 5000,        n - 1,
                                       n / 3 + 12345, n / 2, 2 * n / 3 + 777, n - 30000};
        std::mt19937 random(7);
        std::uniform_int_distribution<size_t> later(n / 3, n - 1);
        for (int i = 0; i < 20; ++i) {
            targets.push_back(later(random));
        }
        ExpectSeeksLandOnTheLinearRead(*reader.get(), linear, targets, 44100);
    }
}

// A WMA Lossless recording whose headers place its packets for its first half and then stop
// (a loop joined to a loop that begins in a frame): what the index read from the headers
// stays, the rest is learnt by decoding, and every seek lands on the linear read's audio.
TEST(SeekingBeyondWhatIsKnown, WhereLosslessHeadersStopTellingLearnsByDecoding) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    const std::string from = (WmaDir() / "audioscan_wma92-lossless.wma").string();
    const std::string loop = "ffmpeg -nostdin -hide_banner -loglevel error -y -stream_loop -1 ";
    const auto joined = dir / "joined.wma";
    {
        std::ofstream list(dir / "list.txt");
        list << "file '" << (dir / "a.wma").string() << "'\nfile '" << (dir / "b.wma").string()
             << "'\n";
    }
    ASSERT_EQ(RunCommand(loop + "-i '" + from + "' -map 0:a:0 -t 20 -c copy '" +
                         (dir / "a.wma").string() + "'"),
              0);
    ASSERT_EQ(RunCommand(loop + "-ss 0.2 -i '" + from + "' -map 0:a:0 -t 20 -c copy '" +
                         (dir / "b.wma").string() + "'"),
              0);
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -f concat -safe 0 -i '" +
                         (dir / "list.txt").string() + "' -c copy '" + joined.string() + "'"),
              0);
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(joined, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    ASSERT_GT(linear.size(), 44100u * 35);
    reader = nullptr;
    ASSERT_EQ(OpenReader(joined, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const size_t n = linear.size();
    // In the first half (placed by the headers), across the join, in the second half, back.
    const size_t targets[] = {n / 4, n / 2 - 3000, n / 2 + 5000, 3 * n / 4, n / 8, n - 2000, n / 3};
    ExpectSeeksLandOnTheLinearRead(*reader.get(), linear, targets, 44100);
}

// The packets of the file's audio stream, as FFmpeg's demuxer reads them.
uint64_t CountPackets(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.string().c_str(), nullptr, nullptr) < 0) {
        return 0;
    }
    uint64_t count = 0;
    AVPacket* packet = av_packet_alloc();
    while (packet != nullptr && av_read_frame(format, packet) >= 0) {
        count += format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return count;
}

struct FarSeekCase {
    const char* label;
    EncodeSpec spec;        // a file made at run time, or
    const char* recording;  // one of the real recordings
    bool bitExact;          // bit-identical after a seek, not only in place
    bool readsFromStart;    // a far seek still reads every packet before its target
};

// Packets of one length, a fixed number to each container packet: where a packet lies tells
// where its audio starts. Packets of varying length only tell it read in order from the start.
const FarSeekCase kFarSeekCases[] = {
    {"wmav2 16k mono (noise-coded)", Spec("wmav2", 16000, 1, "32k"), nullptr, false, false},
    {"wmav2 44.1k stereo 128k", Spec("wmav2", 44100, 2, "128k"), nullptr, true, false},
    {"wmav1 44.1k mono 64k", Spec("wmav1", 44100, 1, "64k"), nullptr, true, false},
    {"wmav2 superframes (real, 48k)", {}, "mutagen_silence-1_wma91_48k_stereo.wma", true, true},
    {"wmavoice (real)", {}, "audioscan_wma92-voice_22k.wma", false, true},
    // Placed by the frames' headers, read in order from the start.
    {"wmapro (real)", {}, "audioscan_wma92-48k-pro_lbr.wma", true, true},
    {"wmapro 24-bit (real)", {}, "mutagen_silence-2_wmapro_24bit.wma", true, true},
};

class SeekingFar : public ::testing::TestWithParam<FarSeekCase> {
  protected:
    // A four-minute packet loop of the case's file and its linear read.
    void SetUp() override {
        const FarSeekCase& c = GetParam();
        VIVURUV_REQUIRE_FFMPEG();
        std::filesystem::path file;
        if (c.recording != nullptr) {
            VIVURUV_REQUIRE_WMA_DIR();
            file = WmaDir() / c.recording;
        } else {
            file = MakeEncodedFile(dir_, c.spec);
            ASSERT_FALSE(file.empty());
        }
        file_ = MakePacketLoop(dir_, file, 240);
        ASSERT_FALSE(file_.empty());
        wil::com_ptr<IMFSourceReader> reader = Open();
        ASSERT_TRUE(reader);
        rate_ = GetNative(*reader.get()).rate;
        linear_ = ReadAll(*reader.get(), 1);
        ASSERT_GT(linear_.pcm.size(), size_t(rate_) * 200);
    }
    wil::com_ptr<IMFSourceReader> Open() const {
        wil::com_ptr<IMFSourceReader> reader;
        EXPECT_EQ(OpenReader(file_, reader), S_OK);
        EXPECT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
        return reader;
    }
    // A seek to target lands on the samples of the linear read.
    void Check(IMFSourceReader& seeking, size_t target) const {
        SCOPED_TRACE(target);
        const std::vector<int16_t>& linear = linear_.pcm;
        ASSERT_EQ(SeekTo(seeking, TimeOf(int64_t(target), rate_)), S_OK);
        const Delivered got = ReadAll(seeking, 1, kCompared);
        ASSERT_EQ(got.status, S_OK);
        ASSERT_FALSE(got.times.empty());
        EXPECT_EQ(got.times.front(), TimeOf(int64_t(target), rate_));
        const size_t count = std::min(kCompared, linear.size() - target);
        ASSERT_GE(got.pcm.size(), count);
        const std::vector<int16_t> head(got.pcm.begin(), got.pcm.begin() + long(count));
        if (GetParam().bitExact) {
            EXPECT_TRUE(std::equal(head.begin(), head.end(), linear.begin() + long(target)));
        } else {
            EXPECT_TRUE(AlignedAt(linear, target, head));
        }
    }
    // Where each delivered sample of the linear read starts: one decoded frame each.
    std::vector<size_t> FrameStarts() const {
        std::vector<size_t> starts;
        size_t at = 0;
        for (const size_t frames : linear_.frames) {
            starts.push_back(at);
            at += frames;
        }
        return starts;
    }

    PlatformStarted platform_;
    TempDir dir_;
    std::filesystem::path file_;
    UINT32 rate_ = 0;
    Delivered linear_;
};

// Far seeks into a four-minute packet loop, each the first of a freshly opened reader and
// then one after another on one reader (ahead, back before where it landed, ahead again),
// land on the samples of the linear read, and read a small part of the packets before them
// where the layout allows it, or only those near the target once the reader has learnt it.
TEST_P(SeekingFar, LandsAsTheLinearReadAndReadsOnlyNearTheTarget) {
    const FarSeekCase& c = GetParam();
    const uint64_t packets = CountPackets(file_);
    const size_t n = linear_.pcm.size();
    const size_t targets[] = {n - 1, n - kCompared, 3 * n / 4 + 777, n / 2, size_t(rate_) * 40};
    for (const size_t target : targets) {
        wil::com_ptr<IMFSourceReader> reader = Open();
        const uint64_t before = mf::PacketIndex::PacketsRead();
        Check(*reader.get(), target);
        const uint64_t read = mf::PacketIndex::PacketsRead() - before;
        const uint64_t upToTarget = packets * target / n;
        if (c.readsFromStart) {
            EXPECT_GE(read, upToTarget) << "of " << packets << " packets";
        } else {
            EXPECT_LT(read, packets / 10) << "of " << packets << " packets";
        }
    }
    // Once the layout is learnt, each far seek reads a few container packets, also twenty
    // seconds ahead of where the last one landed, and after a seek near the start (which
    // reads from the start).
    wil::com_ptr<IMFSourceReader> reader = Open();
    Check(*reader.get(), n / 2);
    for (const size_t target :
         {n / 5, n - 100, 3 * n / 4, 3 * n / 4 - size_t(rate_) / 16, 3 * n / 4 + size_t(rate_) * 20,
          size_t(rate_) * 10, n / 3, size_t(rate_) * 20, n / 4}) {
        const uint64_t before = mf::PacketIndex::PacketsRead();
        Check(*reader.get(), target);
        if (!c.readsFromStart && target > size_t(rate_) * 40) {
            EXPECT_LT(mf::PacketIndex::PacketsRead() - before, 64u) << target;
        }
    }
}

// A far seek starts its decode a preroll before its target, from the first packet of a
// container packet. Targets at every frame's first sample and just before it, over more
// frames than a container packet holds, each the first seek of a fresh reader, meet every
// place of that start; so do the frames at the end, with what the decoder gives when
// drained, and the places past the end. On one reader, seeks back from a target by a frame more
// each time reach before the packets its seek read, and one by one need a seek of their own.
TEST_P(SeekingFar, LandsAsTheLinearReadFromEveryFrameEdge) {
    const std::vector<size_t> starts = FrameStarts();
    ASSERT_GT(starts.size(), 64u);
    std::vector<size_t> targets;
    const size_t middle = starts.size() * 3 / 5;
    for (size_t k = middle; k < middle + 24; ++k) {
        targets.insert(targets.end(), {starts[k] - 1, starts[k]});
    }
    for (size_t k = starts.size() - 3; k < starts.size(); ++k) {
        targets.insert(targets.end(), {starts[k] - 1, starts[k], starts[k] + 1});
    }
    targets.push_back(linear_.pcm.size() - 1);
    const uint64_t packets = CountPackets(file_);
    for (const size_t target : targets) {
        const uint64_t before = mf::PacketIndex::PacketsRead();
        Check(*Open().get(), target);
        if (!GetParam().readsFromStart) {
            EXPECT_LT(mf::PacketIndex::PacketsRead() - before, packets / 10) << target;
        }
    }
    // Past the end nothing follows, and finding that out reads only the packets at the end.
    const size_t n = linear_.pcm.size();
    for (const size_t target : {n, n + 1, n + 3000, n + size_t(rate_) * 600}) {
        SCOPED_TRACE(target);
        const uint64_t before = mf::PacketIndex::PacketsRead();
        wil::com_ptr<IMFSourceReader> reader = Open();
        ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), rate_)), S_OK);
        const Delivered got = ReadAll(*reader.get(), 1);
        EXPECT_EQ(got.status, S_OK);
        EXPECT_TRUE(got.pcm.empty());
        if (!GetParam().readsFromStart) {
            EXPECT_LT(mf::PacketIndex::PacketsRead() - before, packets / 10);
        }
    }
    wil::com_ptr<IMFSourceReader> reader = Open();
    const size_t far = starts[middle] + 100;
    for (size_t back = 1; back <= 24; ++back) {
        Check(*reader.get(), far);
        Check(*reader.get(), starts[middle - back] + 100);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, SeekingFar, ::testing::ValuesIn(kFarSeekCases),
                         [](const auto& info) { return CaseName(info.param.label); });

// A WMA Pro seek decodes from the last packet that starts two frames before its target: a
// flushed decoder cannot finish the frame its first packet completes and does not deliver
// the next. From there the output is the linear read's bit for bit, in every channel, on the
// first try; a start any later gives output that begins after the target, and the seek
// decodes again from further back, which shows in the packets it reads. Targets at frame
// edges and inside frames, over more packets than a seek spans, at the seams of the loop,
// where the stream starts again, and at the last frames.
TEST(SeekingPro, FromTwoFramesBeforeIsBitExactInOneDecode) {
    VIVURUV_REQUIRE_WMA_DIR();
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    for (const char* recording :
         {"audioscan_wma92-48k-pro_lbr.wma", "mutagen_silence-2_wmapro_24bit.wma"}) {
        SCOPED_TRACE(recording);
        TempDir dir;
        const auto once = WmaDir() / recording;
        const auto looped = MakePacketLoop(dir, once, 130);
        ASSERT_FALSE(looped.empty());
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(once, reader), S_OK);
        const NativeFormat native = GetNative(*reader.get());
        ASSERT_EQ(SetPcmOutput(*reader.get(), native.channels), S_OK);
        const size_t onceLength = ReadAll(*reader.get(), native.channels).pcm.size();
        ASSERT_EQ(OpenReader(looped, reader), S_OK);
        ASSERT_EQ(SetPcmOutput(*reader.get(), native.channels), S_OK);
        const Delivered linear = ReadAll(*reader.get(), native.channels);
        const size_t channels = native.channels;
        const size_t n = linear.pcm.size() / channels;
        ASSERT_GT(n, size_t(native.rate) * 120);
        // One delivered sample for each decoded frame.
        std::vector<size_t> starts;
        for (size_t at = 0; const size_t frames : linear.frames) {
            starts.push_back(at);
            at += frames;
        }
        const size_t frame = linear.frames[linear.frames.size() / 2];
        std::vector<size_t> targets;
        const auto aroundFrames = [&](size_t from, size_t count) {
            for (size_t k = from; k < std::min(from + count, starts.size()); ++k) {
                targets.insert(targets.end(), {starts[k] - 1, starts[k], starts[k] + frame / 2});
            }
        };
        aroundFrames(starts.size() / 3, 40);
        for (size_t seam = onceLength / channels; seam < n; seam += onceLength / channels) {
            const size_t k =
                size_t(std::lower_bound(starts.begin(), starts.end(), seam) - starts.begin());
            aroundFrames(k - 4, 8);
        }
        aroundFrames(starts.size() - 3, 3);
        targets.push_back(n - 1);
        // A decode from two frames before the target and on past the samples read: the packets
        // that span, and the packet either side where neither edge falls on a packet's.
        const uint64_t packets = CountPackets(looped);
        const uint64_t mostRead = 2 + (2 * frame + kCompared + n / packets - 1) / (n / packets);
        for (const size_t target : targets) {
            SCOPED_TRACE(target);
            const uint64_t before = vivuruv::testing::PacketReads();
            ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), native.rate)), S_OK);
            const Delivered got = ReadAll(*reader.get(), native.channels, kCompared);
            ASSERT_EQ(got.status, S_OK);
            EXPECT_LE(vivuruv::testing::PacketReads() - before, mostRead);
            ASSERT_FALSE(got.times.empty());
            EXPECT_EQ(got.times.front(), TimeOf(int64_t(target), native.rate));
            const size_t count = std::min(kCompared, n - target) * channels;
            ASSERT_GE(got.pcm.size(), count);
            EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + long(count),
                                   linear.pcm.begin() + long(target * channels)));
        }
    }
}

// A far seek a little ahead of a decode from the start of a noise-coded stream reads on to
// its target, which alone reproduces the noise of the linear read: the index near the target
// must leave the reader's own demuxer where the decode stands.
TEST(SeekingFarAhead, OfADecodeFromTheStartReadsOnBitForBit) {
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    std::filesystem::path file = MakeEncodedFile(dir, Spec("wmav2", 16000, 1, "32k"));
    ASSERT_FALSE(file.empty());
    file = MakePacketLoop(dir, file, 60);
    ASSERT_FALSE(file.empty());
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const UINT32 rate = GetNative(*reader.get()).rate;
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    reader = nullptr;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    ASSERT_EQ(ReadAll(*reader.get(), 1, size_t(rate) * 10).status, S_OK);
    const size_t target = size_t(rate) * 35 + 123;  // beyond a far seek, within reading on
    ASSERT_GT(linear.size(), target + kCompared);
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), rate)), S_OK);
    const Delivered got = ReadAll(*reader.get(), 1, kCompared);
    ASSERT_EQ(got.status, S_OK);
    ASSERT_GE(got.pcm.size(), kCompared);
    EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + long(kCompared),
                           linear.begin() + long(target)));
}

// A far seek whose reading near its target fails reports the failure; the same seek made
// again then lands as the linear read, for the packets read near the target before the
// failure no longer stand in for the reader's own stream, which lost a packet there.
TEST(SeekingFarFails, AndTheSameSeekAgainReadsAsTheLinearRead) {
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    const std::filesystem::path file =
        MakeEncodedFile(dir, Spec("wmav2", 44100, 2, "128k", 45));  // four packets to each
    ASSERT_FALSE(file.empty());
    wil::com_ptr<IMFSourceReader> reader;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    reader = nullptr;
    ASSERT_EQ(OpenReader(file, reader), S_OK);
    ASSERT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    constexpr UINT32 kRate = 44100;
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(kRate) * 40, kRate)), S_OK);
    ASSERT_EQ(ReadAll(*reader.get(), 1, kCompared).status, S_OK);
    // Far back: the index moves there, landing on a container packet and reading at most the
    // four packets it holds and the next one's first; the sixth read is one of those that
    // follow, through the reader's demuxer.
    const size_t target = size_t(kRate) * 33 + 123;
    vivuruv::testing::FailPacketRead(6);
    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
    EXPECT_EQ(ReadAll(*reader.get(), 1, kCompared).status, HRESULT_FROM_WIN32(ERROR_READ_FAULT));
    vivuruv::testing::FailPacketRead(0);

    ASSERT_EQ(SeekTo(*reader.get(), TimeOf(int64_t(target), kRate)), S_OK);
    const Delivered got = ReadAll(*reader.get(), 1, kRate);
    ASSERT_EQ(got.status, S_OK);
    ASSERT_GE(got.pcm.size(), size_t(kRate));
    ASSERT_GT(linear.size(), target + kRate);
    EXPECT_TRUE(
        std::equal(got.pcm.begin(), got.pcm.begin() + long(kRate), linear.begin() + long(target)));
}

// A mono 16-bit WAV of frames ramp samples that states rate as its sample rate.
std::filesystem::path WriteRampWav(const TempDir& dir, const char* name, uint32_t rate,
                                   size_t frames) {
    std::vector<uint8_t> bytes(44 + frames * 2);
    const auto put = [&](size_t at, uint32_t value, size_t width) {
        std::memcpy(&bytes[at], &value, width);  // little-endian, as the format is
    };
    std::memcpy(&bytes[0], "RIFF", 4);
    put(4, uint32_t(bytes.size() - 8), 4);
    std::memcpy(&bytes[8], "WAVEfmt ", 8);
    put(16, 16, 4);
    put(20, WAVE_FORMAT_PCM, 2);
    put(22, 1, 2);
    put(24, rate, 4);
    put(28, rate * 2, 4);  // wraps for an absurd rate, as a crafted header may
    put(32, 2, 2);
    put(34, 16, 2);
    std::memcpy(&bytes[36], "data", 4);
    put(40, uint32_t(frames * 2), 4);
    for (size_t i = 0; i < frames; ++i) {
        put(44 + i * 2, uint32_t(i), 2);
    }
    const auto file = dir / name;
    WriteFileBytes(file, bytes);
    return file;
}

// Every time of 0 or more is a position: the latest one ends the stream and a seek back to the
// start reads it all again, also when the file states a rate so high that late times are huge
// counts of sample frames.
TEST(SeekingFarAhead, LatestTimeEndsTheStreamAndTheStartReadsAgain) {
    PlatformStarted platform;
    TempDir dir;
    constexpr size_t kFrames = 2000;
    for (const uint32_t rate : {8000u, 2'000'000'000u}) {
        SCOPED_TRACE(rate);
        const auto file = WriteRampWav(dir, "ramp.wav", rate, kFrames);
        wil::com_ptr<IMFSourceReader> reader;
        ASSERT_EQ(OpenReader(file, reader), S_OK);
        ASSERT_EQ(SeekTo(*reader.get(), std::numeric_limits<LONGLONG>::max()), S_OK);
        const Delivered late = ReadAll(*reader.get(), 1);
        EXPECT_EQ(late.status, S_OK);
        EXPECT_TRUE(late.pcm.empty());

        ASSERT_EQ(SeekTo(*reader.get(), 0), S_OK);
        const Delivered all = ReadAll(*reader.get(), 1);
        EXPECT_EQ(all.status, S_OK);
        ASSERT_EQ(all.pcm.size(), kFrames);
        EXPECT_EQ(all.pcm.back(), int16_t(kFrames - 1));
        ASSERT_FALSE(all.times.empty());
        EXPECT_EQ(all.times.front(), 0);
    }
}

// A recording whose packet times leap ahead (a pause in the recording, packets lost on the way):
// what the linear read gives there, and what a seek into and after the gap gives.
struct GapCase {
    const char* label;
    EncodeSpec spec;        // encoded, or
    const char* recording;  // a packet loop of a real recording, 40 s long
    int gapAtMs;            // where the times leap
    const char* filter;     // the bitstream filter that makes the gap, with %d for gapAtMs
    int silenceMs;          // the silence the linear read gives there (0: none)
    double lastSeconds;     // the latest target: seeks after it need not be bit-exact
};

const GapCase kGapCases[] = {
    {"wmav2, times 5 s ahead", Spec("wmav2", 44100, 2, "128k", 60), nullptr, 40000,
     "setts=ts='if(gte(PTS,%d),PTS+5000,PTS)'", 5000, 60},
    {"wmav2, times 0.3 s ahead", Spec("wmav2", 44100, 2, "128k", 60), nullptr, 40000,
     "setts=ts='if(gte(PTS,%d),PTS+300,PTS)'", 300, 60},
    {"wmav2, times 29 s ahead", Spec("wmav2", 44100, 2, "128k", 60), nullptr, 40000,
     "setts=ts='if(gte(PTS,%d),PTS+29000,PTS)'", 29000, 90},
    // A leap beyond reason is damage, not a gap: nothing is filled.
    {"wmav2, times 45 s ahead", Spec("wmav2", 44100, 2, "128k", 60), nullptr, 40000,
     "setts=ts='if(gte(PTS,%d),PTS+45000,PTS)'", 0, 60},
    {"wmav2, 3 s of packets lost", Spec("wmav2", 44100, 2, "128k", 60), nullptr, 40000,
     "noise=drop='between(pts,%d,%d+3000)'", 3000, 60},
    {"wmav1, times 5 s ahead", Spec("wmav1", 44100, 1, "64k", 60), nullptr, 40000,
     "setts=ts='if(gte(PTS,%d),PTS+5000,PTS)'", 5000, 60},
    // Decoded from the start up to 30 s in, and bit-exact there.
    {"wmavoice (real), times 3 s ahead",
     {},
     "audioscan_wma92-voice_22k.wma",
     20000,
     "setts=ts='if(gte(PTS,%d),PTS+3000,PTS)'",
     3000,
     29},
    // Placed by the frames' own headers, which no time moves.
    {"wmapro (real), times 3 s ahead",
     {},
     "audioscan_wma92-48k-pro_lbr.wma",
     20000,
     "setts=ts='if(gte(PTS,%d),PTS+3000,PTS)'",
     0,
     40},
    {"wmapro (real), 2 s of packets lost",
     {},
     "audioscan_wma92-48k-pro_lbr.wma",
     20000,
     "noise=drop='between(pts,%d,%d+2000)'",
     0,
     40},
};

// The longest run of zero samples: where it starts and how long it is.
std::pair<size_t, size_t> LongestSilence(const std::vector<int16_t>& pcm) {
    std::pair<size_t, size_t> longest{0, 0};
    size_t run = 0;
    for (size_t i = 0; i <= pcm.size(); ++i) {
        if (i < pcm.size() && pcm[i] == 0) {
            ++run;
            continue;
        }
        if (run > longest.second) {
            longest = {i - run, run};
        }
        run = 0;
    }
    return longest;
}

class SeekingOverAGap : public ::testing::TestWithParam<GapCase> {};

// The linear read fills a gap in the times with silence as long as the gap, and a seek
// anywhere (before, into and after the gap, each the first of a fresh reader, then one after
// another on one reader) gives what the linear read gives there, sample for sample; also where
// a far seek is served by an index near its target, which a place in the file cannot tell
// about the gap before it. Codecs whose frames place themselves fill nothing, and agree too.
TEST_P(SeekingOverAGap, SeeksGiveWhatTheLinearReadGivesThere) {
    const GapCase& c = GetParam();
    VIVURUV_REQUIRE_FFMPEG();
    PlatformStarted platform;
    TempDir dir;
    std::filesystem::path from;
    if (c.recording != nullptr) {
        VIVURUV_REQUIRE_WMA_DIR();
        from = MakePacketLoop(dir, WmaDir() / c.recording, 40);
    } else {
        from = MakeEncodedFile(dir, c.spec);
    }
    ASSERT_FALSE(from.empty());
    char filter[160];
    std::snprintf(filter, sizeof filter, c.filter, c.gapAtMs, c.gapAtMs);
    std::string escaped;
    for (const char ch : std::string(filter)) {
        escaped += ch == ',' ? std::string("\\,") : std::string(1, ch);
    }
    const std::filesystem::path file = dir / "gap.wma";
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + from.string() +
                         "' -map 0:a:0 -c copy -bsf:a \"" + escaped + "\" '" + file.string() + "'"),
              0);
    const auto read = [](const std::filesystem::path& path, wil::com_ptr<IMFSourceReader>& reader) {
        EXPECT_EQ(OpenReader(path, reader), S_OK);
        EXPECT_EQ(SetPcmOutput(*reader.get(), 1), S_OK);
    };
    wil::com_ptr<IMFSourceReader> reader;
    read(from, reader);
    const UINT32 rate = GetNative(*reader.get()).rate;
    const std::vector<int16_t> original = ReadAll(*reader.get(), 1).pcm;
    read(file, reader);
    const std::vector<int16_t> linear = ReadAll(*reader.get(), 1).pcm;
    const auto [silenceAt, silence] = LongestSilence(linear);
    if (c.silenceMs > 0) {
        // Within a frame of the gap, a frame being at most 2048 samples.
        EXPECT_NEAR(double(silence), double(c.silenceMs) * rate / 1000, 2048) << silenceAt;
        EXPECT_LE(silenceAt, size_t(int64_t(c.gapAtMs + 4000) * rate / 1000));
    }
    // Where the times were moved, the silence comes on top; where packets were lost, it stands
    // in their place. A leap beyond reason adds nothing.
    const bool lost = std::string(c.filter).starts_with("noise");
    if (!lost || c.silenceMs > 0) {
        const size_t added = lost ? 0 : size_t(int64_t(c.silenceMs) * rate / 1000);
        EXPECT_NEAR(double(linear.size()), double(original.size() + added), 2048);
    }
    const size_t hole = c.silenceMs > 0 ? silence : 0;
    const size_t gap = hole > 0 ? silenceAt : size_t(int64_t(c.gapAtMs) * rate / 1000);
    const size_t after = gap + hole;
    const size_t last = std::min(size_t(c.lastSeconds * rate), linear.size() - kCompared);
    std::vector<size_t> targets = {gap - rate / 2, gap + hole / 2,    after,
                                   after + 123,    after + rate + 77, last};
    std::erase_if(targets, [&](size_t t) { return t > last; });
    const auto check = [&](IMFSourceReader& seeking, size_t target) {
        SCOPED_TRACE(target);
        ASSERT_EQ(SeekTo(seeking, TimeOf(int64_t(target), rate)), S_OK);
        const Delivered got = ReadAll(seeking, 1, kCompared);
        ASSERT_EQ(got.status, S_OK);
        ASSERT_FALSE(got.times.empty());
        EXPECT_EQ(got.times.front(), TimeOf(int64_t(target), rate));
        ASSERT_GE(got.pcm.size(), kCompared);
        EXPECT_TRUE(std::equal(got.pcm.begin(), got.pcm.begin() + long(kCompared),
                               linear.begin() + long(target)));
    };
    for (const size_t target : targets) {
        wil::com_ptr<IMFSourceReader> fresh;
        read(file, fresh);
        check(*fresh.get(), target);
    }
    wil::com_ptr<IMFSourceReader> one;
    read(file, one);
    for (auto it = targets.rbegin(); it != targets.rend(); ++it) {
        check(*one.get(), *it);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeekingOverAGap, ::testing::ValuesIn(kGapCases),
                         [](const auto& info) { return CaseName(info.param.label); });

}  // namespace
}  // namespace vivuruv::test

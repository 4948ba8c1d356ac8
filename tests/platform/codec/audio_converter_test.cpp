/*
 * Drives the AAC encoder behind AudioConverter the way a recorder would, by pulling packets
 * through an input procedure. Source plays the recorder: a test sets how many frames it may give,
 * and its Proc hands them to fillComplexBuffer until that allowance or the sound runs out. Pull
 * repeats the call and collects the packets in an Out, and WriteAdts turns them into a playable
 * file for an independent probe. A test must set Source::allowed before a pull, and Source::end
 * before the last one, or the encoder keeps back what it still holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "platform/codec/AudioConverter.h"
#include "support/MediaProbe.h"
#include "support/TempDir.h"

using namespace platform::codec;

namespace {

// Interleaved 16-bit PCM: a packet is a single frame, so both byte counts are 2 bytes times the
// channels, for example 4 for stereo.
AudioStreamFormat Pcm(double rate, uint32_t channels) {
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.formatId = kAudioFormatLinearPCM;
    f.formatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.bitsPerChannel = 16;
    f.channelsPerFrame = channels;
    f.framesPerPacket = 1;
    f.bytesPerFrame = f.bytesPerPacket = 2 * channels;
    return f;
}

// An AAC packet stands for 1024 frames whatever its size in bytes, so the byte and bit fields are
// left at their defaults.
AudioStreamFormat Aac(double rate, uint32_t channels) {
    AudioStreamFormat f;
    f.sampleRate = rate;
    f.formatId = kAudioFormatMPEG4AAC;
    f.framesPerPacket = 1024;
    f.channelsPerFrame = channels;
    return f;
}

// Feeds a tone in pieces of `chunk` frames; says "nothing more for now" once a piece is handed
// over, and ends the stream when `end` is set.
struct Source {
    // Holds frames times channels values, so Proc divides by channels to get a frame count and
    // multiplies by it to get an offset.
    std::vector<int16_t> samples;  // interleaved
    uint32_t channels = 1;
    size_t pos = 0;       // frames handed over
    size_t allowed = 0;   // frames the current call may hand over
    bool end = false;
    int calls = 0;

    static int32_t Proc(AudioConverter*, uint32_t* ioPackets, AudioBufferList* io, AudioPacketDescription**, void* user) {
        auto* s = static_cast<Source*>(user);
        ++s->calls;
        const size_t total = s->samples.size() / s->channels;
        if (s->allowed == 0 || s->pos >= total) {
            *ioPackets = 0;
            // Zero packets with kCodecNoErr means the end of the stream; zero packets with
            // kCodecInputExhausted means that more may come in a later call.
            return s->end ? kCodecNoErr : kCodecInputExhausted;
        }
        // The smallest of what the converter wants, what the test allows and what is left. With
        // 44100 frames in pieces of 1024, the 44th piece is cut to 44100 - 43 * 1024 = 68 frames.
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>({*ioPackets, s->allowed, total - s->pos}));
        // Points straight into samples without a copy, so the vector must not be resized while a
        // pull is running.
        io->buffers[0].data = s->samples.data() + s->pos * s->channels;
        io->buffers[0].dataByteSize = n * 2 * s->channels;
        io->buffers[0].numberChannels = s->channels;
        *ioPackets = n;
        s->pos += n;
        s->allowed -= n;
        return kCodecNoErr;
    }
};

struct Out {
    std::vector<std::vector<uint8_t>> packets;
};

// Asks for up to one packet at a time until the call gives none.
int32_t Pull(AudioConverter& conv, Source& src, Out& out) {
    for (;;) {
        // The list is set up afresh on each round, because fillComplexBuffer overwrites
        // dataByteSize with the size it produced.
        std::vector<uint8_t> buf(4096);
        AudioBufferList list;
        list.numberBuffers = 1;
        list.buffers[0].data = buf.data();
        list.buffers[0].dataByteSize = static_cast<uint32_t>(buf.size());
        AudioPacketDescription desc[2];
        // The packet count goes in as the room available and comes back as the number delivered,
        // so it must not exceed the entries in desc.
        uint32_t n = 2;
        const int32_t st = conv.fillComplexBuffer(&Source::Proc, &src, &n, &list, desc);
        // Packets are stored before the status is looked at, so those that arrive together with
        // kCodecInputExhausted are not lost.
        for (uint32_t i = 0; i < n; ++i)
            out.packets.emplace_back(buf.begin() + desc[i].startOffset,
                                     buf.begin() + desc[i].startOffset + desc[i].dataByteSize);
        if (st != kCodecNoErr || n == 0) return st;
    }
}

// Puts a 7-byte ADTS header before each packet, since raw AAC packets carry neither their length
// nor their format. freqIndex is the standard's index of the sample rate, 4 for 44100 Hz.
void WriteAdts(const std::vector<std::vector<uint8_t>>& packets, int freqIndex, int channels,
               const std::filesystem::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    for (auto& p : packets) {
        // The 13-bit length field counts the header too and is spread over three bytes as 2, 8 and
        // 3 bits. A 200-byte packet gives 207: 0, then 25, then 7 in the top bits of the next
        // byte, which makes it 0xFF.
        const size_t len = p.size() + 7;
        const uint8_t h[7] = {0xFF, 0xF1, static_cast<uint8_t>((1 << 6) | (freqIndex << 2) | (channels >> 2)),
                              static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
                              static_cast<uint8_t>((len >> 3) & 0xFF), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
        std::fwrite(h, 1, 7, f);
        std::fwrite(p.data(), 1, p.size(), f);
    }
    std::fclose(f);
}

}  // namespace

TEST(AudioConverter, TakesOnlySigned16BitPcmToAacOfTheSameShape) {
    struct Case {
        const char* name;
        AudioStreamFormat in, out;
        int32_t expected;
    };
    AudioStreamFormat floatIn = Pcm(44100, 1);
    floatIn.formatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked;
    floatIn.bitsPerChannel = 32;
    AudioStreamFormat badFrame = Pcm(44100, 2);
    // Both byte counts change together, so the format agrees with itself and is wrong just for its
    // channel count.
    badFrame.bytesPerFrame = badFrame.bytesPerPacket = 2;  // a stereo frame is 4 bytes
    const Case cases[] = {
        {"mono 44100", Pcm(44100, 1), Aac(44100, 1), kCodecNoErr},
        {"stereo 48000", Pcm(48000, 2), Aac(48000, 2), kCodecNoErr},
        {"float input", floatIn, Aac(44100, 1), kCodecErrFormatNotSupported},
        {"stereo frame of 2 bytes", badFrame, Aac(44100, 2), kCodecErrFormatNotSupported},
        {"channels differ", Pcm(44100, 1), Aac(44100, 2), kCodecErrFormatNotSupported},
        {"rates differ", Pcm(44100, 1), Aac(48000, 1), kCodecErrFormatNotSupported},
        {"three channels", Pcm(44100, 3), Aac(44100, 3), kCodecErrFormatNotSupported},
        {"PCM out", Pcm(44100, 1), Pcm(44100, 1), kCodecErrFormatNotSupported},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<AudioConverter> conv;
        EXPECT_EQ(AudioConverter::Create(c.in, c.out, &conv), c.expected);
        // A refused format must leave the pointer null, so callers can test either the status or
        // the pointer.
        EXPECT_EQ(conv != nullptr, c.expected == kCodecNoErr);
    }
}

// The first two bytes hold 5 bits of object type, 4 of rate index and 4 of channel count. For
// 44100 Hz mono that is 00010 0100 0001 and three zero bits, or 0x12 0x08; 48000 Hz has index 3,
// which gives 0x11 0x88.
TEST(AudioConverter, MagicCookieIsTheAudioSpecificConfig) {
    struct Case {
        double rate;
        uint32_t channels;
        uint8_t asc[2];
    };
    const Case cases[] = {{44100, 1, {0x12, 0x08}}, {44100, 2, {0x12, 0x10}}, {48000, 1, {0x11, 0x88}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        std::unique_ptr<AudioConverter> conv;
        ASSERT_EQ(AudioConverter::Create(Pcm(c.rate, c.channels), Aac(c.rate, c.channels), &conv), kCodecNoErr);
        const uint8_t* data = nullptr;
        size_t size = 0;
        ASSERT_EQ(conv->magicCookie(&data, &size), kCodecNoErr);
        // A minimum, not an exact size: an encoder may append extension data after these two
        // bytes.
        ASSERT_GE(size, 2u);
        EXPECT_EQ(data[0], c.asc[0]);
        EXPECT_EQ(data[1], c.asc[1]);
        EXPECT_EQ(conv->primingFrames(), 1024u);
    }
}

TEST(AudioConverter, PullsOnlyWhatItNeedsAndDrainsAtTheEnd) {
    for (uint32_t channels : {1u, 2u}) {
        SCOPED_TRACE(channels);
        std::unique_ptr<AudioConverter> conv;
        ASSERT_EQ(AudioConverter::Create(Pcm(44100, channels), Aac(44100, channels), &conv), kCodecNoErr);
        Source src;
        src.channels = channels;
        constexpr size_t kFrames = 44100;  // one second
        // A 440 Hz tone, with the same value pushed once per channel to keep the samples
        // interleaved.
        for (size_t i = 0; i < kFrames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                src.samples.push_back(static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 44100.0)));
        Out out;
        // Hand the sound over in buffers of 1024 frames, one per pull, as a recorder does.
        src.allowed = 1024;
        EXPECT_EQ(Pull(*conv, src, out), kCodecInputExhausted);
        EXPECT_TRUE(out.packets.empty());  // the first buffer is the encoder's priming
        EXPECT_EQ(src.pos, 1024u);
        // The last round allows 1024 frames but finds 68, and pos then equals kFrames, which ends
        // the loop.
        while (src.pos < kFrames) {
            src.allowed = 1024;
            Pull(*conv, src, out);
        }
        // 43 whole buffers went in; the encoder holds the last one back and 68 frames are staged.
        EXPECT_EQ(out.packets.size(), kFrames / 1024 - 1);
        // From here Proc answers kCodecNoErr with no packets, which tells the converter to pad the
        // 68 staged frames and flush.
        src.end = true;
        EXPECT_EQ(Pull(*conv, src, out), kCodecNoErr);
        // ceil(44100 / 1024) frames of sound plus the priming frame.
        EXPECT_EQ(out.packets.size(), (kFrames + 1023) / 1024 + 1);
        for (auto& p : out.packets) EXPECT_LE(p.size(), conv->maximumOutputPacketSize());

        mivora::test::TempDir dir;
        WriteAdts(out.packets, 4, static_cast<int>(channels), dir / "out.aac");
        mivora::test::ProbeOptions opts;
        opts.countFrames = true;
        const auto probe = mivora::test::probe(dir / "out.aac", opts);
        ASSERT_NE(probe.audio(), nullptr);
        EXPECT_EQ(probe.audio()->codecName, "aac");
        EXPECT_EQ(probe.audio()->sampleRate, 44100);
        EXPECT_EQ(probe.audio()->channels, static_cast<int>(channels));
        // The probe decodes the file and counts frames, so a packet that is damaged or has a wrong
        // ADTS length shows up as a difference.
        EXPECT_EQ(probe.audio()->nbReadFrames, static_cast<int64_t>(out.packets.size()));
    }
}

TEST(AudioConverter, APacketThatDoesNotFitWaitsForTheNextCall) {
    std::unique_ptr<AudioConverter> conv;
    ASSERT_EQ(AudioConverter::Create(Pcm(44100, 1), Aac(44100, 1), &conv), kCodecNoErr);
    Source src;
    src.samples.assign(4096, 3000);
    src.allowed = 4096;
    // Four bytes are too few for a packet. The call must still succeed, report zero packets and
    // zero bytes, and keep the packet for later.
    uint8_t tiny[4];
    AudioBufferList list;
    list.numberBuffers = 1;
    list.buffers[0].data = tiny;
    list.buffers[0].dataByteSize = sizeof(tiny);
    uint32_t n = 1;
    EXPECT_EQ(conv->fillComplexBuffer(&Source::Proc, &src, &n, &list, nullptr), kCodecNoErr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(list.buffers[0].dataByteSize, 0u);
    Out out;
    src.end = true;
    Pull(*conv, src, out);
    EXPECT_EQ(out.packets.size(), 5u);  // 4 frames of sound + priming, nothing lost

    // A procedure that claims more frames than its buffer holds is read only as far as the buffer.
    std::unique_ptr<AudioConverter> conv2;
    ASSERT_EQ(AudioConverter::Create(Pcm(44100, 1), Aac(44100, 1), &conv2), kCodecNoErr);
    // Captures nothing and reaches its samples through the user pointer, as Source::Proc does.
    auto liar = [](AudioConverter*, uint32_t* ioPackets, AudioBufferList* io, AudioPacketDescription**, void* user) -> int32_t {
        auto* buf = static_cast<std::vector<int16_t>*>(user);
        io->buffers[0].data = buf->data();
        io->buffers[0].dataByteSize = static_cast<uint32_t>(buf->size() * 2);
        *ioPackets = 1024;  // more than the 10 samples there
        return buf->empty() ? kCodecInputExhausted : kCodecNoErr;
    };
    std::vector<int16_t> ten(10, 1);
    std::vector<uint8_t> big(4096);
    list.buffers[0].data = big.data();
    list.buffers[0].dataByteSize = static_cast<uint32_t>(big.size());
    // Reset because the earlier call set n to 0, which would now ask for no packets.
    n = 1;
    // Ten frames per call (never past the 20 bytes): two whole frames and a packet after 206 calls.
    EXPECT_EQ(conv2->fillComplexBuffer(liar, &ten, &n, &list, nullptr), kCodecNoErr);
    EXPECT_EQ(n, 1u);
}

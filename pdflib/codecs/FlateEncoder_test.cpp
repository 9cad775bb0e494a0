/*
 * Sends compressed or encrypted output into a RecordingSink and checks it in two ways: the sizes
 * of the pieces written, and that decoding all of them together gives the input back. Setting
 * failWrites makes the sink refuse, which shows how a failure travels from the sink through the
 * encoder to the caller. The sink is declared before its encoder, so that it is still there when
 * the encoder's destructor finishes the stream.
 */
#include "FlateEncoder.h"

#include "Ex.h"
#include "Filters.h"
#include "JpegCodec.h"
#include "PdfSecurityHandler.h"
#include "Rc4.h"
#include "testing/RecordingSink.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

using namespace qm::pdf;

namespace {

// Gives a visible text on failure, since an empty string is the right result for an empty stream.
std::string inflate(const std::string& z) {
    unsigned char* out = nullptr;
    long n = 0;
    if (!flateDecode((const unsigned char*)z.data(), long(z.size()), &out, &n)) return "<failed>";
    std::string s((const char*)out, size_t(n));
    std::free(out);
    return s;
}

std::string sample(size_t n) {
    std::mt19937 rng(1);
    std::string s(n, '\0');
    for (char& c : s) c = char('a' + rng() % 20);
    return s;
}

}  // namespace

// Writes of 777 bytes do not line up with the 1000-byte buffer, and the last one has 200000 - 257
// * 777 = 311. Every piece but the last must still be exactly one full buffer.
TEST(FlateEncoder, FullBuffersThenTheRestMakeOneZlibStream) {
    std::string text = sample(200000);
    RecordingSink sink;
    FlateEncoder enc(&sink, 1000);
    for (size_t i = 0; i < text.size(); i += 777) enc.writeBytes(text.data() + i, int(std::min<size_t>(777, text.size() - i)));
    EXPECT_TRUE(enc.finish());
    EXPECT_TRUE(enc.finish());  // a second finish adds nothing
    ASSERT_GT(sink.pieces.size(), 2u);
    for (size_t i = 0; i + 1 < sink.pieces.size(); ++i) EXPECT_EQ(sink.pieces[i].size(), 1000u);
    EXPECT_LE(sink.pieces.back().size(), 1000u);
    EXPECT_TRUE(inflate(sink.all) == text);
    EXPECT_THROW(enc.lastByteWritten(), Ex);
    EXPECT_THROW(enc.bytesWritten(), Ex);
}

TEST(FlateEncoder, DestroyedWithoutFinishStillCompletesTheStream) {
    RecordingSink sink;
    {
        FlateEncoder enc(&sink, 64);
        enc.writeString("no explicit finish");
    }
    EXPECT_EQ(inflate(sink.all), "no explicit finish");
    // Even an encoder that was given no data writes a complete zlib stream when destroyed.
    RecordingSink empty;
    { FlateEncoder enc(&empty, 64); }
    EXPECT_EQ(inflate(empty.all), "");
}

TEST(FlateEncoder, RefusedWriteOfTheSinkReachesTheCaller) {
    // The sink refuses from its n-th piece on. The bytes do not compress, so
    // they fill 1000-byte buffers many times over while being written.
    std::mt19937 rng(3);
    std::string text(100000, '\0');
    for (char& c : text) c = char(rng());
    struct Case { int refuseFrom; bool writesOk; };
    // Refusal from the first piece, from the second, and never: 1 << 20 is far more pieces than
    // 100000 bytes can fill.
    const Case cases[] = {{0, false}, {1, false}, {1 << 20, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refuseFrom);
        RecordingSink sink;
        FlateEncoder enc(&sink, 1000);
        bool ok = true;
        for (size_t i = 0; i < text.size() && ok; i += 500) {
            // Set before each call, so all pieces written during one call are accepted or refused
            // alike.
            sink.failWrites = int(sink.pieces.size()) >= c.refuseFrom;
            ok = enc.writeBytes(text.data() + i, 500);
        }
        EXPECT_EQ(ok, c.writesOk);
        // The sink counts refused pieces too, as the last check of this test shows, so an
        // unchanged count proves that finish did not even try to write.
        size_t pieces = sink.pieces.size();
        sink.failWrites = true;  // the rest, written by finish, is refused
        EXPECT_FALSE(enc.finish());
        // After a refusal nothing more goes to the sink.
        if (!ok) EXPECT_EQ(sink.pieces.size(), pieces);
        EXPECT_FALSE(enc.finish());
        EXPECT_FALSE(enc.writeBytes("more", 4));
    }
    // Only the last piece, written by finish, refused.
    RecordingSink sink;
    FlateEncoder enc(&sink, 1000);
    EXPECT_TRUE(enc.writeString("fits in one buffer"));
    sink.failWrites = true;
    EXPECT_FALSE(enc.finish());
    EXPECT_EQ(sink.pieces.size(), 1u);
}

TEST(JpegCompressor, RgbRowsRoundTripAtTheQualityAsked) {
    const int w = 64, h = 48;
    std::string rgb(size_t(w) * h * 3, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb[(y * w + x) * 3] = char(x * 4);
            rgb[(y * w + x) * 3 + 1] = char(y * 5);
            rgb[(y * w + x) * 3 + 2] = char(128);
        }
    size_t sizes[2];
    for (int q = 0; q < 2; ++q) {
        RecordingSink sink;
        JpegCompressor* c = jpegCompressBegin(&sink, w, h, q ? 95 : 20);
        ASSERT_NE(c, nullptr);
        for (int y = 0; y < h; ++y) ASSERT_TRUE(jpegWriteScanline(c, (const unsigned char*)rgb.data() + y * w * 3));
        ASSERT_TRUE(jpegCompressFinish(c));
        // 4096 is the size of the compressor's own buffer, which goes to the sink only when full
        // or at the end.
        for (size_t i = 0; i + 1 < sink.pieces.size(); ++i) EXPECT_EQ(sink.pieces[i].size(), 4096u);
        sizes[q] = sink.all.size();
        unsigned char* out = nullptr;
        long n = 0;
        ASSERT_TRUE(dctDecode((const unsigned char*)sink.all.data(), long(sink.all.size()), &out, &n));
        ASSERT_EQ(size_t(n), rgb.size());
        int worst = 0;
        for (size_t i = 0; i < rgb.size(); ++i)
            worst = std::max(worst, std::abs(int(out[i]) - int((unsigned char)rgb[i])));
        std::free(out);
        EXPECT_LT(worst, q ? 12 : 60);
    }
    EXPECT_GT(sizes[1], sizes[0]);
}

TEST(JpegCompressor, FailingSinkAndBadSizesGiveFalseNotACrash) {
    EXPECT_EQ(jpegCompressBegin(nullptr, 10, 10, 75), nullptr);
    RecordingSink sink;
    EXPECT_EQ(jpegCompressBegin(&sink, 0, 10, 75), nullptr);
    sink.failWrites = true;
    JpegCompressor* c = jpegCompressBegin(&sink, 300, 300, 100);
    // Starting succeeds although the sink refuses: the headers wait in the buffer, and the refusal
    // shows once it fills or at finish.
    ASSERT_NE(c, nullptr);
    std::string row(900, '\x7f');
    bool ok = true;
    for (int y = 0; y < 300 && ok; ++y) ok = jpegWriteScanline(c, (const unsigned char*)row.data());
    // Exactly one of the two may run, since both free the compressor; finish does so even when it
    // fails.
    if (ok) ok = jpegCompressFinish(c);
    else jpegCompressAbort(c);
    EXPECT_FALSE(ok);
}

TEST(PdfSecurityHandler, EncryptStreamWritesPiecesOf2000Bytes) {
    PdfSecurityHandler h;
    h.setup(u"", u"owner", -4, 16);
    h.objectNumber = 12;
    struct Case { size_t length; std::vector<size_t> pieces; };
    // Empty data still makes one write, of zero bytes.
    const Case cases[] = {{4000, {2000, 2000}}, {4500, {2000, 2000, 500}}, {0, {0}}, {10, {10}}};
    for (const Case& c : cases) {
        std::string data = sample(c.length);
        RecordingSink sink;
        ASSERT_TRUE(h.encryptStream((const unsigned char*)data.data(), data.size(), &sink));
        std::vector<size_t> sizes;
        for (const std::string& p : sink.pieces) sizes.push_back(p.size());
        EXPECT_EQ(sizes, c.pieces) << c.length;
        // One RC4 stream over the whole data, deciphered by the same call.
        std::string back = sink.all;
        // Deciphering the joined pieces in one go works only if the cipher's state ran on from
        // piece to piece; a restart after 2000 bytes would spoil the rest.
        h.cryptString((unsigned char*)&back[0], back.size());
        EXPECT_TRUE(back == data) << c.length;
    }
}

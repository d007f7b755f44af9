#ifndef VELMORA_TESTS_SUPPORT_SCANFLOOD_H
#define VELMORA_TESTS_SUPPORT_SCANFLOOD_H

// A progressive JPEG "scan flood": a large grey picture in few bytes whose
// luma is sent again in scan after scan, each a pass of the decoder over
// every block, so that decoding takes seconds and the decoder holds every
// coefficient of the image meanwhile. QtCore alone.

#include <QByteArray>

#include <algorithm>

namespace support {

namespace detail {

// Entropy-coded bits, a 0x00 after every 0xFF byte.
class JpegBits
{
public:
    void put(quint32 bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = quint8((byte_ << 1) | ((bits >> i) & 1));
            if (++filled_ == 8)
                flushByte();
        }
    }
    // Pads the last byte with ones.
    QByteArray finish()
    {
        while (filled_ != 0)
            put(1, 1);
        return std::move(out_);
    }

private:
    void flushByte()
    {
        out_.append(char(byte_));
        if (byte_ == 0xFF)
            out_.append('\0');
        byte_ = 0;
        filled_ = 0;
    }

    QByteArray out_;
    quint8 byte_ = 0;
    int filled_ = 0;
};

inline void appendSegment(QByteArray &out, quint8 marker, const QByteArray &body)
{
    const int length = int(body.size()) + 2;
    out.append(char(0xFF)).append(char(marker)).append(char(length >> 8)).append(char(length & 0xFF)).append(body);
}

} // namespace detail

// `width` × `height` (multiples of 16), YCbCr 4:2:0, every coefficient zero
// (an even grey), one DC scan and then `scans` AC scans of the luma, each
// all end-of-band runs (some 80 bytes a scan at 8192 × 8192).
inline QByteArray scanFloodJpeg(int width, int height, int scans)
{
    using detail::appendSegment;
    QByteArray out = QByteArray::fromHex("ffd8");
    appendSegment(out, 0xDB, QByteArray(1, '\0') + QByteArray(64, '\1'));
    QByteArray frame = QByteArray::fromHex("08");
    frame.append(char(height >> 8)).append(char(height & 0xFF)).append(char(width >> 8)).append(char(width & 0xFF));
    frame += QByteArray::fromHex("03" "012200" "021100" "031100");
    appendSegment(out, 0xC2, frame);
    // DC: one symbol, difference category 0, coded as the single bit 0.
    QByteArray dc = QByteArray::fromHex("00" "01" "000000000000000000000000000000" "00");
    appendSegment(out, 0xC4, dc);
    // AC: the fifteen end-of-band runs EOB0 ... EOB14, four bits each.
    QByteArray ac = QByteArray::fromHex("10" "0000000F000000000000000000000000");
    for (int r = 0; r <= 14; ++r)
        ac.append(char(r << 4));
    appendSegment(out, 0xC4, ac);

    // Every block's DC difference is zero.
    appendSegment(out, 0xDA, QByteArray::fromHex("03" "0100" "0200" "0300" "00" "00" "00"));
    {
        detail::JpegBits bits;
        const qint64 mcus = qint64(width / 16) * (height / 16);
        for (qint64 mcu = 0; mcu < mcus * 6; ++mcu)
            bits.put(0, 1);
        out += bits.finish();
    }
    // The luma's AC coefficients, all zero, as runs of at most 32767 blocks.
    QByteArray acScan;
    {
        detail::JpegBits bits;
        qint64 left = qint64(width / 8) * (height / 8);
        while (left > 0) {
            const int run = int(std::min<qint64>(left, 32767));
            int r = 0;
            while ((2 << r) <= run)
                ++r;
            bits.put(quint32(r), 4);
            bits.put(quint32(run - (1 << r)), r);
            left -= run;
        }
        acScan = bits.finish();
    }
    for (int scan = 0; scan < scans; ++scan) {
        appendSegment(out, 0xDA, QByteArray::fromHex("01" "0100" "01" "3f" "00"));
        out += acScan;
    }
    return out + QByteArray::fromHex("ffd9");
}

} // namespace support

#endif

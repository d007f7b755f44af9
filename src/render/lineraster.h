#ifndef VELMORA_LINERASTER_H
#define VELMORA_LINERASTER_H

#include <QPoint>
#include <QRect>

#include <algorithm>
#include <cstdint>

namespace lineraster {

// Floor and ceiling of a / b for b > 0, for either sign of a.
[[nodiscard]] constexpr __int128 floorDiv(__int128 a, __int128 b)
{
    const __int128 q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

[[nodiscard]] constexpr __int128 ceilDiv(__int128 a, __int128 b)
{
    const __int128 q = a / b;
    return (a % b != 0 && a > 0) ? q + 1 : q;
}

// The pixels of the segment from `from` to `to` (both ends included) that lie
// inside `clip`, visited in order from `from`.
//
// The major axis advances one pixel per step; at step t the minor offset is
// round(t * minorDelta / majorDelta), an exact half rounding away from `from`.
// That closed form lets the first and last steps inside `clip` and the error
// term at the first one be computed before the loop, so a clipped segment gives
// exactly the pixels of the unclipped one and a segment far outside costs O(1).
// The direction matters: the segment drawn from the other end can differ on
// halves, which is why callers always pass the beam's start first.
class ClippedLine
{
public:
    ClippedLine(QPoint from, QPoint to, const QRect &clip)
    {
        using lineraster::ceilDiv;

        if (clip.isEmpty())
            return;
        if (std::max(from.x(), to.x()) < clip.left() || std::min(from.x(), to.x()) > clip.right()
            || std::max(from.y(), to.y()) < clip.top() || std::min(from.y(), to.y()) > clip.bottom())
            return;

        const int64_t deltaX = int64_t(to.x()) - from.x();
        const int64_t deltaY = int64_t(to.y()) - from.y();
        xMajor_ = (deltaX < 0 ? -deltaX : deltaX) >= (deltaY < 0 ? -deltaY : deltaY);

        const int64_t majorStart = xMajor_ ? from.x() : from.y();
        const int64_t minorStart = xMajor_ ? from.y() : from.x();
        const int64_t majorSigned = xMajor_ ? deltaX : deltaY;
        const int64_t minorSigned = xMajor_ ? deltaY : deltaX;
        majorStep_ = majorSigned < 0 ? -1 : 1;
        minorStep_ = minorSigned < 0 ? -1 : 1;
        const int64_t majorDelta = majorSigned * majorStep_;
        const int64_t minorDelta = minorSigned * minorStep_;

        // Single point: the box test above already placed it inside.
        if (majorDelta == 0) {
            major_ = int(majorStart);
            minor_ = int(minorStart);
            lastMinor_ = minor_;
            count_ = 1;
            return;
        }

        const int64_t majorLow = xMajor_ ? clip.left() : clip.top();
        const int64_t majorHigh = xMajor_ ? clip.right() : clip.bottom();
        const int64_t minorLow = xMajor_ ? clip.top() : clip.left();
        const int64_t minorHigh = xMajor_ ? clip.bottom() : clip.right();

        // Steps whose major coordinate is inside the clip.
        int64_t firstStep = majorStep_ > 0 ? majorLow - majorStart : majorStart - majorHigh;
        int64_t lastStep = majorStep_ > 0 ? majorHigh - majorStart : majorStart - majorLow;
        firstStep = std::max<int64_t>(firstStep, 0);
        lastStep = std::min<int64_t>(lastStep, majorDelta);

        // Minor offsets m (counted along minorStep) whose coordinate is inside the clip.
        const int64_t offsetLow = minorStep_ > 0 ? minorLow - minorStart : minorStart - minorHigh;
        const int64_t offsetHigh = minorStep_ > 0 ? minorHigh - minorStart : minorStart - minorLow;
        if (minorDelta == 0) {
            if (offsetLow > 0 || offsetHigh < 0)
                return;
        } else {
            // m(t) >= k  <=>  2 * minorDelta * t + majorDelta >= 2 * majorDelta * k
            const __int128 twoMinor = __int128(2) * minorDelta;
            const __int128 enter = ceilDiv(__int128(2) * majorDelta * offsetLow - majorDelta, twoMinor);
            const __int128 leave =
                ceilDiv(__int128(2) * majorDelta * (__int128(offsetHigh) + 1) - majorDelta, twoMinor) - 1;
            if (enter > firstStep)
                firstStep = enter > lastStep ? lastStep + 1 : int64_t(enter);
            if (leave < lastStep)
                lastStep = leave < firstStep ? firstStep - 1 : int64_t(leave);
        }
        if (firstStep > lastStep)
            return;

        twoMajor_ = 2 * majorDelta;
        errorStep_ = 2 * minorDelta;
        const __int128 numerator = __int128(errorStep_) * firstStep + majorDelta;
        errorTerm_ = int64_t(numerator % twoMajor_);
        major_ = int(majorStart + majorStep_ * firstStep);
        minor_ = int(minorStart + minorStep_ * int64_t(numerator / twoMajor_));
        count_ = lastStep - firstStep + 1;
        const __int128 lastNumerator = __int128(errorStep_) * lastStep + majorDelta;
        lastMinor_ = int(minorStart + minorStep_ * int64_t(lastNumerator / twoMajor_));
    }

    [[nodiscard]] bool isEmpty() const { return count_ == 0; }
    [[nodiscard]] int64_t count() const { return count_; }

    // The first and last visited pixels; meaningless when none is visited.
    [[nodiscard]] QPoint first() const { return xMajor_ ? QPoint(major_, minor_) : QPoint(minor_, major_); }
    [[nodiscard]] QPoint last() const
    {
        const int lastMajor = int(major_ + majorStep_ * (count_ - 1));
        return xMajor_ ? QPoint(lastMajor, lastMinor_) : QPoint(lastMinor_, lastMajor);
    }

    // Bounding box of the visited pixels: the line is monotone in both axes.
    [[nodiscard]] QRect bounds() const
    {
        if (count_ == 0)
            return {};
        const QPoint a = first();
        const QPoint b = last();
        return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    }

    template <typename Plot>
    void forEach(Plot &&plot) const
    {
        // 64 bits: the step after the last pixel may leave int at a clip's
        // edge of the range.
        int64_t major = major_;
        int64_t minor = minor_;
        int64_t errorTerm = errorTerm_;
        for (int64_t remaining = count_; remaining > 0; --remaining) {
            if (xMajor_)
                plot(int(major), int(minor));
            else
                plot(int(minor), int(major));
            major += majorStep_;
            errorTerm += errorStep_;
            if (errorTerm >= twoMajor_) {
                errorTerm -= twoMajor_;
                minor += minorStep_;
            }
        }
    }

    // Writes `value` into every visited pixel of a 32-bit image. The same
    // pixels as forEach, faster: the minor offset comes from a fixed-point
    // slope rounded up, which is exact while its accumulated excess stays
    // below one step of the error term, so the loop has no branch to mispredict.
    void fill(quint32 *bits, qsizetype stride, quint32 value) const
    {
        if (count_ == 0)
            return;
        quint32 *const start = bits + qsizetype(xMajor_ ? minor_ : major_) * stride + (xMajor_ ? major_ : minor_);
        if (errorStep_ == 0) {
            fillStraight(start, xMajor_ ? majorStep_ : majorStep_ * stride, value);
            return;
        }
        constexpr int fraction = 40;
        if (twoMajor_ >= (int64_t(1) << 23) || (count_ + 1) * twoMajor_ >= (int64_t(1) << fraction)) {
            forEach([=](int x, int y) { bits[qsizetype(y) * stride + x] = value; });
            return;
        }
        const uint64_t slope = ((uint64_t(errorStep_) << fraction) + uint64_t(twoMajor_) - 1) / uint64_t(twoMajor_);
        uint64_t offset = ((uint64_t(errorTerm_) << fraction) + uint64_t(twoMajor_) - 1) / uint64_t(twoMajor_);
        const qsizetype majorStride = xMajor_ ? majorStep_ : majorStep_ * stride;
        const qsizetype minorStride = xMajor_ ? minorStep_ * stride : minorStep_;
        quint32 *pixel = start;
        for (int64_t remaining = count_; remaining > 0; --remaining) {
            pixel[qsizetype(offset >> fraction) * minorStride] = value;
            pixel += majorStride;
            offset += slope;
        }
    }

private:
    void fillStraight(quint32 *start, qsizetype step, quint32 value) const
    {
        if (step == 1) {
            std::fill(start, start + count_, value);
        } else if (step == -1) {
            std::fill(start - (count_ - 1), start + 1, value);
        } else {
            for (int64_t remaining = count_; remaining > 0; --remaining, start += step)
                *start = value;
        }
    }

    int64_t count_ = 0;
    int64_t errorTerm_ = 0;
    int64_t errorStep_ = 0;
    int64_t twoMajor_ = 1;
    int major_ = 0;
    int minor_ = 0;
    int lastMinor_ = 0;
    int majorStep_ = 1;
    int minorStep_ = 1;
    bool xMajor_ = true;
};

} // namespace lineraster

#endif

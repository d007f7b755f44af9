#ifndef VELMORA_LINERASTER_H
#define VELMORA_LINERASTER_H

#include <QPoint>
#include <QRect>
#include <QtAlgorithms>
#include <QtGlobal>

#include <algorithm>
#include <cstdint>

namespace lineraster {

namespace detail {

// Two quantities of the set-up outgrow 64 bits when the coordinates span the
// whole int range: (2k - 1) * majorDelta with |2k - 1| < 2^33, and
// 2 * minorDelta * t + majorDelta; both stay below 2^66. Each is divided by a
// number below 2^34 and the quotient always fits in 64 bits, so one
// operation, (a * b + add) / divisor with its remainder, is all the set-up
// needs wider than 64 bits.
struct Quotient
{
    uint64_t quotient;
    uint64_t remainder;
};

// The fallback where the compiler has no 128-bit integer; exact, and used
// by the tests next to the native one.
struct Uint128
{
    uint64_t high;
    uint64_t low;
};

[[nodiscard]] inline Uint128 portableMultiply(uint64_t a, uint64_t b)
{
    const uint64_t aLow = a & 0xFFFFFFFFu;
    const uint64_t aHigh = a >> 32;
    const uint64_t bLow = b & 0xFFFFFFFFu;
    const uint64_t bHigh = b >> 32;
    const uint64_t lowLow = aLow * bLow;
    const uint64_t highLow = aHigh * bLow;
    const uint64_t lowHigh = aLow * bHigh;
    // At most (2^32 - 1)^2 + 2 * (2^32 - 1) = 2^64 - 1: no carry is lost.
    const uint64_t middle = (lowLow >> 32) + (highLow & 0xFFFFFFFFu) + lowHigh;
    return { aHigh * bHigh + (highLow >> 32) + (middle >> 32), (middle << 32) | (lowLow & 0xFFFFFFFFu) };
}

[[nodiscard]] inline Uint128 portableAdd(Uint128 a, uint64_t b)
{
    const uint64_t low = a.low + b;
    return { a.high + (low < b ? 1 : 0), low };
}

// n / divisor for a quotient that fits in 64 bits (n.high < divisor): long
// division in 32-bit digits of the normalised divisor, each estimated
// quotient digit corrected at most twice (Knuth's algorithm D).
[[nodiscard]] inline Quotient portableDivide(Uint128 n, uint64_t divisor)
{
    Q_ASSERT(n.high < divisor);
    constexpr uint64_t digit = uint64_t(1) << 32;
    const int shift = int(qCountLeadingZeroBits(quint64(divisor)));
    const uint64_t v = divisor << shift;
    // The shift of 64 - shift would be undefined for shift 0.
    const uint64_t top = shift == 0 ? n.high : (n.high << shift) | (n.low >> (64 - shift));
    const uint64_t bottom = n.low << shift;
    const uint64_t vHigh = v >> 32;
    const uint64_t vLow = v & 0xFFFFFFFFu;
    const uint64_t nHigh = bottom >> 32;
    const uint64_t nLow = bottom & 0xFFFFFFFFu;

    uint64_t qHigh = top / vHigh;
    uint64_t rest = top - qHigh * vHigh;
    while (qHigh >= digit || qHigh * vLow > digit * rest + nHigh) {
        --qHigh;
        rest += vHigh;
        if (rest >= digit)
            break;
    }
    // Arithmetic modulo 2^64: the true value is below v.
    const uint64_t middle = top * digit + nHigh - qHigh * v;
    uint64_t qLow = middle / vHigh;
    rest = middle - qLow * vHigh;
    while (qLow >= digit || qLow * vLow > digit * rest + nLow) {
        --qLow;
        rest += vHigh;
        if (rest >= digit)
            break;
    }
    return { qHigh * digit + qLow, (middle * digit + nLow - qLow * v) >> shift };
}

struct PortableArithmetic
{
    [[nodiscard]] static Quotient multiplyDivide(uint64_t a, uint64_t b, uint64_t add, uint64_t divisor)
    {
        return portableDivide(portableAdd(portableMultiply(a, b), add), divisor);
    }
};

#if defined(__SIZEOF_INT128__)
struct NativeArithmetic
{
    [[nodiscard]] static Quotient multiplyDivide(uint64_t a, uint64_t b, uint64_t add, uint64_t divisor)
    {
        __extension__ using Wide = unsigned __int128;
        const Wide n = Wide(a) * b + add;
        Q_ASSERT(uint64_t(n >> 64) < divisor);
        return { uint64_t(n / divisor), uint64_t(n % divisor) };
    }
};
using WideArithmetic = NativeArithmetic;
#else
using WideArithmetic = PortableArithmetic;
#endif

// The segment and the clip seen along the major axis, the one the line
// advances a pixel per step, and the minor one. Deltas are counted along
// each axis's step, so both are >= 0 and minorDelta <= majorDelta.
struct Frame
{
    bool xMajor;
    int majorStep;
    int minorStep;
    int64_t majorStart;
    int64_t minorStart;
    int64_t majorDelta;
    int64_t minorDelta;
    int64_t majorLow;
    int64_t majorHigh;
    int64_t minorLow;
    int64_t minorHigh;
};

// Steps t, 0 at `from`, from first to last included; none when first > last.
struct Steps
{
    int64_t first;
    int64_t last;
};

// QRect::contains computes left - 1, which wraps for a clip at INT_MIN.
[[nodiscard]] inline bool inside(const QRect &clip, QPoint p)
{
    return p.x() >= clip.left() && p.x() <= clip.right() && p.y() >= clip.top() && p.y() <= clip.bottom();
}

// The line lies in the bounding box of its ends, so a clip outside that box
// sees none of it; every later step may assume the boxes meet.
[[nodiscard]] inline bool boxesMiss(QPoint from, QPoint to, const QRect &clip)
{
    return clip.isEmpty() || std::max(from.x(), to.x()) < clip.left() || std::min(from.x(), to.x()) > clip.right()
        || std::max(from.y(), to.y()) < clip.top() || std::min(from.y(), to.y()) > clip.bottom();
}

[[nodiscard]] inline Frame frameOf(QPoint from, QPoint to, const QRect &clip)
{
    const int64_t deltaX = int64_t(to.x()) - from.x();
    const int64_t deltaY = int64_t(to.y()) - from.y();
    Frame frame;
    frame.xMajor = (deltaX < 0 ? -deltaX : deltaX) >= (deltaY < 0 ? -deltaY : deltaY);
    const bool xMajor = frame.xMajor;
    frame.majorStart = xMajor ? from.x() : from.y();
    frame.minorStart = xMajor ? from.y() : from.x();
    const int64_t majorSigned = xMajor ? deltaX : deltaY;
    const int64_t minorSigned = xMajor ? deltaY : deltaX;
    frame.majorStep = majorSigned < 0 ? -1 : 1;
    frame.minorStep = minorSigned < 0 ? -1 : 1;
    frame.majorDelta = majorSigned * frame.majorStep;
    frame.minorDelta = minorSigned * frame.minorStep;
    frame.majorLow = xMajor ? clip.left() : clip.top();
    frame.majorHigh = xMajor ? clip.right() : clip.bottom();
    frame.minorLow = xMajor ? clip.top() : clip.left();
    frame.minorHigh = xMajor ? clip.bottom() : clip.right();
    return frame;
}

// The steps whose major coordinate lies inside the clip; never none, as the
// boxes meet.
[[nodiscard]] inline Steps majorSteps(const Frame &f)
{
    const int64_t first = f.majorStep > 0 ? f.majorLow - f.majorStart : f.majorStart - f.majorHigh;
    const int64_t last = f.majorStep > 0 ? f.majorHigh - f.majorStart : f.majorStart - f.majorLow;
    return { std::max<int64_t>(first, 0), std::min<int64_t>(last, f.majorDelta) };
}

// The first step whose minor offset round(t * minorDelta / majorDelta)
// reaches k: m(t) >= k <=> 2 * minorDelta * t + majorDelta >= 2 * majorDelta * k,
// so ceil((2k - 1) * majorDelta / (2 * minorDelta)). Clamped to
// [-1, majorDelta + 1], which minorSteps cannot tell from the exact value
// since the steps it compares with lie in [0, majorDelta + 1]; the clamp keeps
// the result in 64 bits. Needs minorDelta > 0.
template <typename Arithmetic>
[[nodiscard]] inline int64_t firstStepReaching(int64_t k, const Frame &f)
{
    const int64_t odd = 2 * k - 1;
    const Quotient q = Arithmetic::multiplyDivide(uint64_t(odd < 0 ? -odd : odd), uint64_t(f.majorDelta), 0,
                                                  uint64_t(2 * f.minorDelta));
    if (odd < 0)
        return q.quotient == 0 ? 0 : -1;
    const uint64_t ceiling = q.quotient + (q.remainder != 0 ? 1 : 0);
    return int64_t(std::min(ceiling, uint64_t(f.majorDelta) + 1));
}

// Narrows `steps` to those whose minor coordinate lies inside the clip too.
template <typename Arithmetic>
[[nodiscard]] inline Steps minorSteps(const Frame &f, Steps steps)
{
    // Minor offsets, counted along minorStep, whose coordinate is inside the clip.
    const int64_t offsetLow = f.minorStep > 0 ? f.minorLow - f.minorStart : f.minorStart - f.minorHigh;
    const int64_t offsetHigh = f.minorStep > 0 ? f.minorHigh - f.minorStart : f.minorStart - f.minorLow;
    if (f.minorDelta == 0) {
        if (offsetLow > 0 || offsetHigh < 0)
            return { 0, -1 };
        return steps;
    }
    const int64_t enter = firstStepReaching<Arithmetic>(offsetLow, f);
    const int64_t leave = firstStepReaching<Arithmetic>(offsetHigh + 1, f) - 1;
    if (enter > steps.first)
        steps.first = enter > steps.last ? steps.last + 1 : enter;
    if (leave < steps.last)
        steps.last = leave < steps.first ? steps.first - 1 : leave;
    return steps;
}

} // namespace detail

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
        : ClippedLine(from, to, clip, detail::WideArithmetic())
    {
    }

    // The same line with the set-up's wide arithmetic chosen by the caller,
    // so that the tests run the portable one where a native one exists.
    template <typename Arithmetic>
    ClippedLine(QPoint from, QPoint to, const QRect &clip, Arithmetic)
    {
        // Most beams of a picture larger than the board end here; kept small
        // so that callers inline it.
        if (!detail::boxesMiss(from, to, clip))
            setUp<Arithmetic>(from, to, clip);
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
        Q_ASSERT(bits != nullptr && stride != 0);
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
        // Two pixels a round: the loop's own bookkeeping costs about as much
        // as its stores.
        quint32 *pixel = start;
        int64_t remaining = count_;
        for (; remaining >= 2; remaining -= 2) {
            pixel[qsizetype(offset >> fraction) * minorStride] = value;
            pixel[majorStride + qsizetype((offset + slope) >> fraction) * minorStride] = value;
            pixel += 2 * majorStride;
            offset += 2 * slope;
        }
        if (remaining != 0) {
            pixel[qsizetype(offset >> fraction) * minorStride] = value;
            offset += slope;
        }
        // The excess is largest at the last pixel, which the set-up placed
        // in closed form.
        Q_ASSERT(int64_t((offset - slope) >> fraction) == (int64_t(lastMinor_) - minor_) * minorStep_);
    }

private:
    template <typename Arithmetic>
    void setUp(QPoint from, QPoint to, const QRect &clip)
    {
        const detail::Frame frame = detail::frameOf(from, to, clip);
        xMajor_ = frame.xMajor;
        majorStep_ = frame.majorStep;
        minorStep_ = frame.minorStep;
        if (frame.majorDelta == 0) {
            // Inside, as the boxes meet.
            startAtPoint(frame);
        } else {
            const detail::Steps steps = detail::minorSteps<Arithmetic>(frame, detail::majorSteps(frame));
            if (steps.first > steps.last)
                return;
            start<Arithmetic>(frame, steps);
        }
        Q_ASSERT(count_ > 0 && detail::inside(clip, first()) && detail::inside(clip, last()));
        Q_ASSERT(errorTerm_ >= 0 && errorTerm_ < twoMajor_ && errorStep_ <= twoMajor_);
    }

    void startAtPoint(const detail::Frame &f)
    {
        major_ = int(f.majorStart);
        minor_ = int(f.minorStart);
        lastMinor_ = minor_;
        count_ = 1;
    }

    // The walk's state at the first step and its minor coordinate at the
    // last, from the closed form: the minor offset at step t is
    // (2 * minorDelta * t + majorDelta) / (2 * majorDelta) and the error
    // term its remainder.
    template <typename Arithmetic>
    void start(const detail::Frame &f, detail::Steps steps)
    {
        twoMajor_ = 2 * f.majorDelta;
        errorStep_ = 2 * f.minorDelta;
        const detail::Quotient atFirst =
            Arithmetic::multiplyDivide(uint64_t(errorStep_), uint64_t(steps.first), uint64_t(f.majorDelta), uint64_t(twoMajor_));
        const detail::Quotient atLast =
            Arithmetic::multiplyDivide(uint64_t(errorStep_), uint64_t(steps.last), uint64_t(f.majorDelta), uint64_t(twoMajor_));
        errorTerm_ = int64_t(atFirst.remainder);
        major_ = int(f.majorStart + majorStep_ * steps.first);
        minor_ = int(f.minorStart + minorStep_ * int64_t(atFirst.quotient));
        count_ = steps.last - steps.first + 1;
        lastMinor_ = int(f.minorStart + minorStep_ * int64_t(atLast.quotient));
    }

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
